// WAVE files for the video tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/tmpdir.h"

// A 16-bit stereo PCM file of the given frames; sample values count up so that chunks can be told apart.
inline bool mkwave(const std::string& path, uint32_t frames, uint32_t rate = 44100) {
    std::vector<unsigned char> b;
    auto u16 = [&](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    auto code = [&](const char* c) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(c[i]));
    };
    code("RIFF");
    u32(36 + frames * 4);
    code("WAVE");
    code("fmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    code("data");
    u32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        u16(1 + (i & 0x7fff));
        u16(1 + (i & 0x7fff));
    }
    return writefile(path, b);
}

inline uint32_t rd32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
inline uint16_t rd16(const std::vector<unsigned char>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline std::string rdcode(const std::vector<unsigned char>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(&b[at]), 4);
}
