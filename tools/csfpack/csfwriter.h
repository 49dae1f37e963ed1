// Writes a compressed bank from a SoundFont 2 bank.
#pragma once
#include <cstdint>
#include <string>

struct Cpackstats {
    uint32_t samples = 0;
    uint32_t coded = 0;    // samples stored coded (the rest plain)
    uint64_t bytesin = 0;  // size of the SoundFont file
    uint64_t bytesout = 0;
};

// Reads the SoundFont at in and writes the compressed bank to out. Every coded sample is
// decoded again and compared before it is written; a mismatch stores it plain.
// On failure err says why.
bool packbank(const std::string& in, const std::string& out, Cpackstats& st, std::string& err);
