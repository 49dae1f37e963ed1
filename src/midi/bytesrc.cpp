#include "midi/bytesrc.h"

#include <cstring>

bool Cbytesrc::read(uint8_t* out, size_t k) {
    if (k > left()) return false;
    if (k) std::memcpy(out, p + pos, k);
    pos += k;
    return true;
}

bool Cbytesrc::be32(uint32_t& v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool Cbytesrc::be16(uint16_t& v) {
    uint8_t b[2];
    if (!read(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}
