/*
 * Checks whether a byte run is well-formed UTF-8 and otherwise turns it into UTF-8 by reading it
 * as Windows-1252. decodetext is the entry point: it cuts the bytes at the first NUL, passes them
 * through unchanged when isutf8 accepts them, and else hands them to cp1252toutf8. cp1252toutf8
 * maps bytes 0x80..0x9F through cp1252hi and every other byte to the code point of the same value.
 * It emits each result with pututf8.
 */
#include "base/textenc.h"

#include <cstdint>
#include <cstring>

namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes keep their C1 code points.
const uint16_t cp1252hi[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

void pututf8(std::string& out, uint32_t c) {
    // Callers only pass bytes or cp1252hi entries, all below 0x10000, so one to three bytes always
    // suffice. For example 0xE9 becomes 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

bool isutf8(const char* s, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t k;
        // Narrowing only the second byte's range is enough to reject overlong forms, surrogates
        // and code points past U+10FFFF.
        unsigned lo = 0x80, hi = 0xbf;  // allowed range of the second byte
        if (c >= 0xc2 && c <= 0xdf) {
            k = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            k = 2;
            if (c == 0xe0) lo = 0xa0;        // no overlong forms
            if (c == 0xed) hi = 0x9f;        // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            k = 3;
            if (c == 0xf0) lo = 0x90;
            if (c == 0xf4) hi = 0x8f;        // nothing above U+10FFFF
        } else {
            return false;
        }
        // The lead byte needs k more bytes after it. With n=3, i=1 and lead 0xE2 (k=2), n-i is 2,
        // so the sequence is cut short and rejected.
        if (n - i <= k) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t j = 2; j <= k; ++j)
            if ((p[i + j] & 0xc0) != 0x80) return false;
        i += k + 1;
    }
    return true;
}

std::string cp1252toutf8(const char* s, size_t n) {
    std::string out;
    // Leaves room for half the bytes growing to two or three bytes without reallocating.
    out.reserve(n + n / 2);
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80 && c < 0xa0)
            pututf8(out, cp1252hi[c - 0x80]);
        else
            pututf8(out, c);
    }
    return out;
}

std::string decodetext(const char* p, size_t n) {
    // A null pointer gives an empty string, whatever n says.
    if (!p) return {};
    const void* z = std::memchr(p, 0, n);
    // Only the bytes before the first NUL count, both for the UTF-8 check and for decoding.
    if (z) n = static_cast<size_t>(static_cast<const char*>(z) - p);
    if (isutf8(p, n)) return std::string(p, n);
    return cp1252toutf8(p, n);
}
