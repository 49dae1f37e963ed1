// Stereo reverberator: eight damped combs in parallel, then four allpasses in series, per side,
// fed with the mono sum of the send. Adds its wet signal into the caller's frame.
#pragma once
#include <cstdint>

namespace revtab {
constexpr int ncomb = 8;
constexpr int nallp = 4;
constexpr uint32_t spread = 23;  // right lines are this much longer than the left
constexpr uint32_t comblen[ncomb] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr uint32_t allplen[nallp] = {556, 441, 341, 225};
constexpr uint32_t storelen() {
    uint32_t n = 0;
    for (uint32_t l : comblen) n += 2 * l + spread;
    for (uint32_t l : allplen) n += 2 * l + spread;
    return n;
}
}  // namespace revtab

class Creverb {
public:
    static constexpr int ncomb = revtab::ncomb;
    static constexpr int nallp = revtab::nallp;
    static constexpr uint32_t spread = revtab::spread;

    Creverb();
    Creverb(const Creverb&) = delete;
    Creverb& operator=(const Creverb&) = delete;

    void setroom(float x);
    void setdamp(float x);
    void setwet(float x);
    void setdry(float x);
    void setwidth(float x);
    void setmode(float x);
    void mute();
    // As made: every line, index and low-pass state back at zero, whatever the mode.
    void restart();

    // One frame; adds the wet signal into outl and outr.
    void process(float sl, float sr, float& outl, float& outr);
    // n frames: sends from sl/sr, adding into outl/outr. Skips the arithmetic while the filter
    // state is all zero and the sends are silent, which gives exactly the same result.
    void block(const float* sl, const float* sr, float* outl, float* outr, uint32_t n);

    // Frames the output stage runs with silent sends after the last note.
    static constexpr uint32_t taillen() { return 2794; }

    float getroom() const { return roomsize; }
    float getdamp() const { return damp; }
    float getmode() const { return mode; }
    float getgain() const { return gain; }
    float combfeedback(int i) const { return combl[i].feedback; }
    // True while every line and low-pass state is zero (silence in gives silence out).
    bool idle() const { return quiet; }

private:
    struct Ccomb {
        float feedback = 0, filterstore = 0, damp1 = 0, damp2 = 0;
        float* line = nullptr;
        uint32_t len = 0, idx = 0;
    };
    struct Callpass {
        float feedback = 0;
        float* line = nullptr;
        uint32_t len = 0, idx = 0;
    };

    float gain = 0;
    float roomsize = 0, roomsize1 = 0;
    float damp = 0, damp1 = 0;
    float wet = 0, wet1 = 0, wet2 = 0;
    float dry = 0;
    float width = 0;
    float mode = 0;
    Ccomb combl[ncomb], combr[ncomb];
    Callpass allpl[nallp], allpr[nallp];
    bool quiet = true;
    float store[revtab::storelen()] = {};

    void update();
    void advance(uint32_t n);
};
