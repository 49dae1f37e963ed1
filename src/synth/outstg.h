// The output stage: owns the six mix buffers of a block, runs delay, reverb and chorus and the
// limiter on every frame, and hands 16-bit frames to the context's sink. A rendering uses the
// look-ahead limiter; a live synthesizer cannot wait for it and limits without look-ahead.
#pragma once
#include <cstdint>
#include <memory>

#include "synth/chorus.h"
#include "synth/compress.h"
#include "synth/delay.h"
#include "synth/rendctx.h"
#include "synth/reverb.h"

struct Csettings;
class Cwavfil;

// The converter's sink: the frames appended to a WAVE file being written.
class Cwavsink : public Csink {
public:
    explicit Cwavsink(Cwavfil& w) : wav(w) {}
    bool put(const int16_t* frames, uint32_t n) override;

private:
    Cwavfil& wav;
};

class Coutstg {
public:
    explicit Coutstg(Crendctx& ctx);
    ~Coutstg();
    Coutstg(const Coutstg&) = delete;
    Coutstg& operator=(const Coutstg&) = delete;

    // Before a rendering or a mix: clear buffers and effects, reset the limiter. live: no
    // look-ahead (nothing is held back), an instant attack and a release of about 0.2 s instead.
    void start(bool live = false);
    bool islive() const { return live; }
    // Process, write and clear frames 0 to n - 1 of the mix buffers (n at most blocklen).
    void wrblk(uint32_t n);
    // The same for the n frames of the mix buffers from frame from on (frames before them were
    // written earlier, those after them may be filling meanwhile).
    void wrrange(uint32_t from, uint32_t n);
    // Write out the effect tails and the look-ahead line at the end of a rendering.
    void drain();
    // count interleaved 16-bit values (a trailing odd value makes a frame with right = 0).
    void mixblk(const int16_t* samples, uint32_t count);
    // The per-frame limiter and output step.
    void master(float l, float r);

    // Frames drain() runs: the reverb tail and the look-ahead, plus a second for the delay.
    uint32_t drainlen() const;
    // Frames taken in since start() (by wrblk, mixblk and drain), and frames dropped or written.
    uint64_t framesin() const { return nin; }
    uint32_t skipleft() const { return skip; }

    const Ccomp& comp() const { return cmp; }
    Creverb& reverb() { return *rev; }
    Cchorus& chorus() { return *cho; }
    Cdelay& delay() { return *dly; }

private:
    static constexpr uint32_t chunk = 1024;

    Crendctx& ctx;
    Ccomp cmp;
    bool clip = true;  // complevel is not 0
    bool live = false;
    double lg = 1;     // gain of the limiter without look-ahead
    uint32_t laidx = 0;
    uint32_t skip = 0;
    uint64_t nin = 0;
    std::unique_ptr<Creverb> rev;
    std::unique_ptr<Cchorus> cho;
    std::unique_ptr<Cdelay> dly;
    std::unique_ptr<float[]> mixmem;  // nmix * blocklen
    std::unique_ptr<float[]> lamem;   // 2 * lookahead: left line, then right
    float* lal;
    float* lar;
    float bufl[chunk], bufr[chunk];
    float zero[chunk] = {};
    int16_t obuf[2 * chunk];

    const Csettings& set() const;
    void putchunk(const float* l, const float* r, uint32_t n);
    void putlive(const float* l, const float* r, uint32_t n);
};
