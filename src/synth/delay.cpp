#include "synth/delay.h"

#include <algorithm>
#include <cstring>

#include "base/settings.h"

Cdlyprm Cdlyprm::from(const Csettings& s) {
    Cdlyprm p;
    p.time = std::clamp(s.dlytime, 1, Cdelay::maxtime);
    p.mod = std::clamp(s.dlymod, 0, Cdelay::maxmod);
    p.spread = std::clamp(s.dlyspread, 0, Cdelay::maxspread);
    p.fb = s.dlyfb;
    p.amt = s.dlyamt;
    return p;
}

Cdelay::Cdelay() {
    left = new float[2 * linelen];
    right = left + linelen;
    clear();
}

Cdelay::~Cdelay() { delete[] left; }

void Cdelay::clear() { std::fill(left, left + 2 * linelen, 0.0f); }

namespace {

inline double delayof(uint32_t c, int mod, double basems) {
    const uint32_t t = (c < Cdelay::period / 2 ? c : Cdelay::period - c) * uint32_t(mod);
    return (t * 4.0 / 44100.0 + basems) * 44.1;
}

// Reads d frames behind w; the fraction weights the next newer sample.
inline float readline(const float* line, uint32_t w, double d) {
    const uint32_t n = uint32_t(d);
    const float f = float(d - n);
    uint32_t r = w >= n ? w - n : w + Cdelay::linelen - n;
    const float a = line[r];
    const float b = line[r + 1 == Cdelay::linelen ? 0 : r + 1];
    return a + (b - a) * f;
}

typedef float v8f __attribute__((vector_size(32)));

// One side of a block without modulation: x in place, the line written from lw on and read d
// frames behind. Where neither the write nor the reads wrap and the delay is longer than eight
// frames (no frame reads what its own group writes), eight frames at a time; each frame's
// arithmetic is the same as one at a time.
void side(float* line, uint32_t lw, double d, float* x, uint32_t n, float fb, float amt, float dry) {
    const uint32_t nd = uint32_t(d);
    const float f = float(d - nd);
    const v8f vf = {f, f, f, f, f, f, f, f}, vfb = {fb, fb, fb, fb, fb, fb, fb, fb};
    const v8f va = {amt, amt, amt, amt, amt, amt, amt, amt}, vdry = {dry, dry, dry, dry, dry, dry, dry, dry};
    for (uint32_t i = 0; i < n;) {
        const uint32_t r = lw >= nd ? lw - nd : lw + Cdelay::linelen - nd;
        uint32_t run = std::min({n - i, Cdelay::linelen - lw, Cdelay::linelen - 1 - r});
        if (nd > 8 && run >= 8) {
            run &= ~7u;
            for (uint32_t j = 0; j < run; j += 8) {
                v8f a, b, in;
                std::memcpy(&a, line + r + j, sizeof a);
                std::memcpy(&b, line + r + j + 1, sizeof b);
                std::memcpy(&in, x + i + j, sizeof in);
                const v8f v = a + (b - a) * vf;
                const v8f w = in + v * vfb;
                std::memcpy(line + lw + j, &w, sizeof w);
                const v8f o = vdry * in + va * v;
                std::memcpy(x + i + j, &o, sizeof o);
            }
        } else {
            run = 1;
            const float v = readline(line, lw, d);
            line[lw] = x[i] + v * fb;
            x[i] = dry * x[i] + amt * v;
        }
        i += run;
        lw += run;
        if (lw == Cdelay::linelen) lw = 0;
    }
}

}  // namespace

void Cdelay::process(float& l, float& r) { block(&l, &r, 1); }

void Cdelay::block(float* l, float* r, uint32_t n) {
    const int mod = prm.mod;
    const double tl = prm.time, tr = double(prm.time + prm.spread);
    const float fb = prm.fb, a = prm.amt, dry = 1 - prm.amt;
    uint32_t lw = w, lc = c;
    if (mod == 0) {
        // No modulation (the default): both delays stay as they are for the whole block.
        const double dl = delayof(0, 0, tl), dr = delayof(0, 0, tr);
        side(left, lw, dl, l, n, fb, a, dry);
        side(right, lw, dr, r, n, fb, a, dry);
        lw = uint32_t((uint64_t(lw) + n) % linelen);
        w = lw;
        c = uint32_t((uint64_t(lc) + n) % period);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const float vl = readline(left, lw, delayof(lc, mod, tl));
        left[lw] = l[i] + vl * fb;
        l[i] = dry * l[i] + a * vl;
        uint32_t c2 = lc + rightlead;
        if (c2 >= period) c2 -= period;
        const float vr = readline(right, lw, delayof(c2, mod, tr));
        right[lw] = r[i] + vr * fb;
        r[i] = dry * r[i] + a * vr;
        if (++lw == linelen) lw = 0;
        if (++lc == period) lc = 0;
    }
    w = lw;
    c = lc;
}
