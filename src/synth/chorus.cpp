#include "synth/chorus.h"

#include <bit>
#include <vector>

void Cchorus::clear() {
    for (uint32_t i = 0; i < linelen; ++i) left[i] = right[i] = 0;
    zrun = linelen;
}

namespace {

// True when every value of both sends is zero (of either sign); written without an early exit
// so that the loop vectorises.
inline bool silent(const float* a, const float* b, uint32_t n) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < n; ++i) acc |= std::bit_cast<uint32_t>(a[i]) | std::bit_cast<uint32_t>(b[i]);
    return (acc & 0x7fffffffu) == 0;
}

// Reads a line d frames behind w; the fraction weights the next newer sample.
inline float readline(const float* line, uint32_t w, double d) {
    const uint32_t n = uint32_t(d);
    const float f = float(d - n);
    const uint32_t r = (w - n) & (Cchorus::linelen - 1);
    const float a = line[r];
    const float b = line[(r + 1) & (Cchorus::linelen - 1)];
    return a + (b - a) * f;
}

// The sweep part of delayof for every counter value up to half the period, worked out once when
// the program loads (never on a render thread, which must not allocate): a division a frame and
// side less.
const std::vector<double> sweeptab = [] {
    std::vector<double> v(Cchorus::period / 2 + 1);
    for (uint32_t c = 0; c < v.size(); ++c) v[c] = (3 * c) * 4.0 / 44100.0;
    return v;
}();

const double* sweep() { return sweeptab.data(); }

// delayof(c, b) through the table.
inline double sweepdelay(const double* tab, uint32_t c, double b) {
    return (tab[c < Cchorus::period / 2 ? c : Cchorus::period - c] + b) * 44.1;
}

}  // namespace

void Cchorus::process(float sl, float sr, float& outl, float& outr) {
    outl += readline(left, w, delayof(c, basel));
    left[w] = sl;
    uint32_t c2 = c + rightlead;
    if (c2 >= period) c2 -= period;
    outr += readline(right, w, delayof(c2, baser));
    right[w] = sr;
    w = (w + 1) & (linelen - 1);
    if (++c >= period) c = 0;
    zrun = (sl != 0 || sr != 0) ? 0 : (zrun < linelen ? zrun + 1 : zrun);
}

void Cchorus::block(const float* sl, const float* sr, float* outl, float* outr, uint32_t n) {
    const bool quietin = silent(sl, sr, n);
    if (quietin && zrun >= linelen) {
        // Empty lines and silent sends add nothing; only the counters move on.
        w = (w + n) & (linelen - 1);
        c = uint32_t((uint64_t(c) + n) % period);
        return;
    }
    uint32_t lw = w, lc = c;
    const double* tab = sweep();
    for (uint32_t i = 0; i < n; ++i) {
        outl[i] += readline(left, lw, sweepdelay(tab, lc, basel));
        left[lw] = sl[i];
        uint32_t c2 = lc + rightlead;
        if (c2 >= period) c2 -= period;
        outr[i] += readline(right, lw, sweepdelay(tab, c2, baser));
        right[lw] = sr[i];
        lw = (lw + 1) & (linelen - 1);
        if (++lc >= period) lc = 0;
    }
    w = lw;
    c = lc;
    if (!quietin) zrun = 0;
    else zrun = (zrun + n < linelen) ? zrun + n : linelen;
}
