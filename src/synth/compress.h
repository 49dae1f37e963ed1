// The limiter of the output stage: a gain computer that ramps the gain so that no frame leaves
// the look-ahead line above full scale, and a soft clipper for the make-up gain.
#pragma once
#include <algorithm>
#include <cstdint>

#include "synth/rendctx.h"

class Ccomp {
public:
    void reset(int mastervol, int complevel);
    // The length of the look-ahead line the gain is planned for, frames (the output stage's by
    // default; a shorter one limits peaks without riding the level of whole phrases).
    void setline(uint32_t frames) { lah = frames; }
    // p: the larger |sample| of the frame entering the line, after the master gain.
    void cmpgain(double p);

    float pre = 1, post = 1;
    double G = 1;
    double slope = 0;
    double target = 1;
    double release = 0;
    uint32_t N = 0;

private:
    double lah = lookahead;
    // G moves as base + k * slope rather than by repeated addition, so a ramp of 131072 steps
    // lands exactly on its end value.
    double base = 1;
    uint32_t k = 0;
    void setslope(double s) {
        slope = s;
        base = G;
        k = 0;
    }
};

// Truncation towards zero, held to the 16-bit range (NaN gives 0).
inline int16_t toi16(double x) {
    if (!(x > -32768.0)) return x != x ? 0 : -32768;
    if (x > 32767.0) return 32767;
    return int16_t(int32_t(x));
}

inline void Ccomp::cmpgain(double p) {
    if (slope != 0) {
        G = base + double(++k) * slope;
        if (slope > 0 && G >= 1) {
            G = 1;
            setslope(0);
        } else if (slope < 0 && G <= target) {
            G = target;
            setslope(release);
            target = 1;
            release = (1 - G) / lah;
            N = 0;
        }
    }
    ++N;
    if (p <= 1) return;
    const double g = 1 / p;  // the largest gain that keeps this frame within full scale
    if (slope > 0) {
        if (g < G) {
            target = g;
            setslope((g - G) / lah);
            release = (1 - g) / lah;
            N = 0;
        } else {
            const double s = std::min(slope, (g - G) / lah);
            if (s != slope) setslope(s);
        }
    }
    if (slope <= 0) {
        if (g <= target) {
            const double v = (g - G) / lah;
            if (v > slope && slope != 0) {
                // The current fall is already steeper: it goes on for the whole line, but a gain
                // below 0 would turn the frame over at full size.
                target = std::max(G + lah * slope, 0.0);
            } else {
                target = g;
                if (v != slope) setslope(v);
            }
            release = (1 - target) / lah;
            N = 0;
        } else {
            release = std::min(release, (g - target) / N);
        }
    }
}

// x in 16-bit units; the result is truncated towards zero. Above the knee the excess is squeezed
// by 1 / (1 + 0.000122 e): rising all the way, towards full scale, without a step.
inline int16_t softclip(double x) {
    if (x > 24575) {
        const double e = x - 24575;
        return e < 1e9 ? toi16(24575 + e / (1 + 0.000122 * e)) : 32767;
    }
    if (x < -24575) {
        const double e = -24575 - x;
        return e < 1e9 ? toi16(-24575 - e / (1 + 0.000122 * e)) : -32768;
    }
    return x == x ? int16_t(int32_t(x)) : 0;
}
