// Builds WAVE files byte by byte, including the malformed ones the reader must refuse.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct Cwavspec {
    uint16_t tag = 1, chans = 2, bits = 16, align = 4;
    uint32_t rate = 44100;
    uint32_t datasize = 0xffffffff;  // 0xffffffff: the real size of the samples
    std::string between = "";        // chunk bytes inserted between "fmt " and "data"
};

inline void wr16(std::vector<unsigned char>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void wr32(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<unsigned char> mkwav(const Cwavspec& s, const std::vector<int16_t>& samples) {
    std::vector<unsigned char> b;
    uint32_t n = uint32_t(samples.size() * 2);
    uint32_t ds = s.datasize == 0xffffffff ? n : s.datasize;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    wr32(b, 36 + ds);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    wr32(b, 16);
    wr16(b, s.tag);
    wr16(b, s.chans);
    wr32(b, s.rate);
    wr32(b, s.rate * s.align);
    wr16(b, s.align);
    wr16(b, s.bits);
    b.insert(b.end(), s.between.begin(), s.between.end());
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    wr32(b, ds);
    for (int16_t v : samples) wr16(b, uint16_t(v));
    return b;
}
