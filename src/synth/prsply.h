// The preset player of one channel: the tree of preset, instrument and zone players and their voices.
#pragma once
#include <cstdint>

struct Crendctx;

class Cprsply {
public:
    explicit Cprsply(Crendctx& ctx) : ctx(ctx) {}
    virtual ~Cprsply();

    // Adds n frames of every sounding voice into the mix buffers from ctx.wrpos on.
    // The write position is left where it was; the channel moves it.
    void render(uint32_t n);
    bool sounding() const;

protected:
    Crendctx& ctx;
};
