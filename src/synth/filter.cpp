#include "synth/filter.h"

#include <cmath>
#include <cstdlib>

#include "synth/lfo.h"
#include "synth/modenv.h"
#include "synth/vocunits.h"

namespace {
constexpr double maxcutoff = 20000.0;
}  // namespace

// The low-pass of a two-pole analogue filter of quality res taken to 44 100 Hz by the bilinear
// transform: its gain at the cutoff is res, and it falls to nothing at half the rate whatever the
// cutoff. (Poles alone, as before, made a cutoff near 20 kHz a boost of 20 dB and more at the top
// of the spectrum: hi-hats came out 10 dB loud.)
void Cfilter::coeffs(double f) {
    const double w = f * 0.00014247585732426305;
    const double cw = std::cos(w), alpha = std::sin(w) / (2 * double(res));
    const double a0 = 1 + alpha;
    b0 = (1 - cw) / 2 / a0;
    a1 = -2 * cw / a0;
    a2 = (1 - alpha) / a0;
    // Four steps of the recursion on the smoothed input u for each unit input, as vectors over
    // the four outputs.
    const double a = -a1, b = -a2, k = b0;
    auto run = [&](double p1, double p0, const double* x, double* out) {
        for (int i = 0; i < 4; ++i) {
            double y = a * p1 + b * p0 + k * x[i];
            out[i] = y;
            p0 = p1;
            p1 = y;
        }
    };
    const double none[4] = {0, 0, 0, 0};
    double o[4];
    run(1, 0, none, o);
    for (int i = 0; i < 4; ++i) blk.a[i] = o[i];
    run(0, 1, none, o);
    for (int i = 0; i < 4; ++i) blk.b[i] = o[i];
    for (int j = 0; j < 4; ++j) {
        double x[4] = {0, 0, 0, 0};
        x[j] = 1;
        run(0, 0, x, o);
        for (int i = 0; i < 4; ++i) blk.g[j][i] = o[i];
    }
}

void Cfilter::start(int vel) {
    base = 0;
    if (fc >= 13500 && q == 0) return;
    int32_t f = fc + (vel - 127) * 2400 / 128;
    double hz = 440.0 * std::exp2((std::abs(f) - 6900) / 1200.0);
    if (hz > maxcutoff) return;
    base = static_cast<float>(hz);
    // The bank gives the height of the resonance peak in cB: the filter's gain at the cutoff.
    // Without resonance it is flat up to the cutoff (-3 dB there).
    res = q < 1 ? float(M_SQRT1_2) : static_cast<float>(std::pow(10.0, q / 200.0));
    y1 = y2 = 0;
    x1 = x2 = 0;
    coeffs(base);
    cur = base;
}

// The envelope and the LFO move the cutoff by their cents either way: a bank's negative
// envelope-to-cutoff closes the filter as the note opens (a sweep pad), and an LFO swings it
// down as far as up.
void Cfilter::update() {
    if (base <= 0 || (lfotofc == 0 && envtofc == 0)) return;
    const float cents = float(lfotofc) * lfo->value + float(envtofc) * env->value;
    const float f = base * std::exp2(cents * (1.0f / 1200));
    if (f == cur) return;
    if (f > 0 && f < maxcutoff) coeffs(f);
    cur = f;
}

namespace {

typedef double v4d __attribute__((vector_size(32)));

// The input is first smoothed to u[n] = x[n] + 2 x[n-1] + x[n-2] (the two zeros at half the
// rate); the recursion y[n] = a y[n-1] + b y[n-2] + k u[n] (a = -a1, b = -a2, k = b0) then runs
// four frames per step: each of the four outputs is a fixed combination of the two latest outputs
// and the four inputs, so the chain from one step to the next is a single multiply-add for four
// frames.
PERFRAME void lowpass(float* buf, int n, double& y1, double& y2, float& x1, float& x2, double b0, double a1,
                      double a2, const Cfilter::Cblock& m) {
    float p1 = x1, p2 = x2;
    for (int i = 0; i < n; ++i) {
        const float x = buf[i];
        buf[i] = x + 2 * p1 + p2;
        p2 = p1;
        p1 = x;
    }
    x1 = p1;
    x2 = p2;
    double yb = y2, ya = y1;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const double u0 = buf[i], u1 = buf[i + 1], u2 = buf[i + 2], u3 = buf[i + 3];
        v4d acc = m.g[0] * u0 + m.g[1] * u1 + m.g[2] * u2 + m.g[3] * u3 + m.b * yb;
        v4d o = acc + m.a * ya;
        buf[i] = static_cast<float>(o[0]);
        buf[i + 1] = static_cast<float>(o[1]);
        buf[i + 2] = static_cast<float>(o[2]);
        buf[i + 3] = static_cast<float>(o[3]);
        yb = o[2];
        ya = o[3];
    }
    for (; i < n; ++i) {
        const double y = -a1 * ya + (-a2 * yb + b0 * buf[i]);
        buf[i] = static_cast<float>(y);
        yb = ya;
        ya = y;
    }
    y1 = ya;
    y2 = yb;
}

}  // namespace

void Cfilter::process(float* buf, int n) {
    if (n > 0) lowpass(buf, n, y1, y2, x1, x2, b0, a1, a2, blk);
}
