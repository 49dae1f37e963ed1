// A bounded cursor over the bytes of a file held in memory: nothing is ever read past the end.
#pragma once
#include <cstddef>
#include <cstdint>

class Cbytesrc {
public:
    Cbytesrc(const uint8_t* p, size_t n) : p(p), n(n) {}

    size_t left() const { return n - pos; }
    size_t tell() const { return pos; }
    bool get(uint8_t& b) {
        if (pos >= n) return false;
        b = p[pos++];
        return true;
    }
    // Copies k bytes, or fails without moving when fewer remain.
    bool read(uint8_t* out, size_t k);
    bool skip(size_t k) {
        if (k > left()) return false;
        pos += k;
        return true;
    }
    bool be32(uint32_t& v);
    bool be16(uint16_t& v);
    const uint8_t* here() const { return p + pos; }

private:
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
};
