// The compressed bank: the same in-memory bank read from a masked "CSFF" file whose sample
// data is block-coded (smpdec.h). The layout constants are shared with the writer (csfpack).
#pragma once
#include <cstddef>
#include <cstdint>

#include "bank/sf2file.h"

namespace csf {

constexpr uint32_t hdrsize = 48;      // unmasked file header
constexpr uint32_t posfield = 44;     // 16-bit position of the sample-data section
constexpr uint32_t verfield = 47;     // format version byte
constexpr uint8_t maxversion = 10;
constexpr uint16_t smpmagic = 0x5486; // sample-data section: magic, 64-bit size, data
constexpr int nsect = 7;
constexpr uint16_t secmagic[nsect] = {0x94D7, 0x9BA6, 0x96E2, 0x1457, 0x1BA6, 0x16E2, 0x54D8};
constexpr uint32_t recsize[nsect] = {38, 4, 4, 22, 4, 4, 62};
constexpr uint32_t smprecsize = 62;

// Header bits of a coded block.
constexpr uint8_t blkconst = 0x40;
constexpr int blkordshift = 4;  // bits 5..4: predictor order
constexpr uint8_t blkkmask = 0x0f;

constexpr int keylen = 43;
extern const uint8_t keytab[keylen];

// XORs n bytes that sit at file position pos with the key table (masking is its own inverse).
void mask(uint8_t* p, size_t n, uint64_t pos);

}  // namespace csf

class Ccompsf : public Csf2file {
public:
    explicit Ccompsf(std::string path, Csmpcache* cache = nullptr) : Csf2file(std::move(path), cache) {}
    bool rdfile() override;
};
