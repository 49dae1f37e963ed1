// Builds the first bytes of an AVI file: RIFF/hdrl/avih and one list per stream (strh + strf).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct Caviheader {
    std::vector<unsigned char> b;

    void tag(const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    void u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    size_t at() const { return b.size(); }
    void put32(size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
    }

    Caviheader() {
        tag("RIFF");
        u32(0);
        tag("AVI ");
        tag("LIST");
        u32(0);
        tag("hdrl");
        tag("avih");
        u32(56);
        b.resize(b.size() + 56, 0);
    }
    // A video stream: strh of 56 bytes, strf with a 40-byte bitmap header.
    void video(uint32_t scale, uint32_t rate, uint32_t length, uint32_t w, uint32_t h, uint16_t bits) {
        tag("LIST");
        u32(4 + 64 + 48);
        tag("strl");
        tag("strh");
        u32(56);
        size_t s = at();
        tag("vids");
        b.resize(s + 56, 0);
        put32(s + 20, scale);
        put32(s + 24, rate);
        put32(s + 32, length);
        tag("strf");
        u32(40);
        size_t f = at();
        b.resize(f + 40, 0);
        put32(f, 40);
        put32(f + 4, w);
        put32(f + 8, h);
        b[f + 14] = uint8_t(bits);
        b[f + 15] = uint8_t(bits >> 8);
    }
    // An audio stream: strh of 56 bytes, strf with an 18-byte wave format record.
    void audio(uint16_t chans, uint32_t rate, uint16_t bits, uint16_t fmttag = 1) {
        tag("LIST");
        u32(4 + 64 + 26);
        tag("strl");
        tag("strh");
        u32(56);
        size_t s = at();
        tag("auds");
        b.resize(s + 56, 0);
        tag("strf");
        u32(18);
        u16(fmttag);
        u16(chans);
        u32(rate);
        u32(rate * chans * bits / 8);
        u16(uint16_t(chans * bits / 8));
        u16(bits);
        u16(0);
    }
    // Pads with a JUNK chunk of n bytes (header included).
    void junk(size_t n) {
        tag("JUNK");
        u32(uint32_t(n - 8));
        b.resize(b.size() + n - 8, 0);
    }
    std::vector<unsigned char> bytes(size_t minsize = 4096) const {
        auto out = b;
        if (out.size() < minsize) out.resize(minsize, 0);
        return out;
    }
};
