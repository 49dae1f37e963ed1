// Block coder of sample data for compressed banks: the exact inverse of Csmpdec.
#pragma once
#include <cstdint>
#include <vector>

struct Ccoded {
    uint32_t blksize = 0;       // frames per block; 0 = store the sample plain
    std::vector<uint8_t> data;  // coded bytes, not yet masked
};

// Codes len values: per block the predictor order and Rice parameter that give the fewest
// bits, constant blocks where the history predicts the whole block, and the block size that
// gives the smallest result. blksize 0 when coding would not beat plain storage
// (2 * len + 46 bytes).
Ccoded codesample(const int16_t* x, uint32_t len);

// Codes with a fixed block size (tests).
std::vector<uint8_t> codeblocks(const int16_t* x, uint32_t len, uint32_t blksize);
