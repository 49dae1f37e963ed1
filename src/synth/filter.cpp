#include "synth/filter.h"

#include <algorithm>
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
    // Four steps of the recursion at once (see lowpass), from its response to the last two
    // outputs (ra: y[-1] = 1, rb: y[-2] = 1) and to a unit input (h).
    const double a = -a1, b = -a2;
    double ra[4], rb[4], h[4];
    ra[0] = a, ra[1] = a * a + b;
    rb[0] = b, rb[1] = a * b;
    h[0] = b0, h[1] = a * b0;
    for (int i = 2; i < 4; ++i) {
        ra[i] = a * ra[i - 1] + b * ra[i - 2];
        rb[i] = a * rb[i - 1] + b * rb[i - 2];
        h[i] = a * h[i - 1] + b * h[i - 2];
    }
    // g[j]: the outputs' response to u[j], where u is the input smoothed by the zeros,
    // u[n] = x[n] + 2 x[n-1] + x[n-2]; the block takes x itself, so each input's weight is that of
    // the u it enters.
    double g[4][4] = {};
    for (int j = 0; j < 4; ++j)
        for (int i = j; i < 4; ++i) g[j][i] = h[i - j];
    for (int i = 0; i < 4; ++i) {
        blk.a[i] = ra[i];
        blk.b[i] = rb[i];
        for (int j = 0; j < 4; ++j)
            blk.g[j][i] = g[j][i] + (j + 1 < 4 ? 2 * g[j + 1][i] : 0) + (j + 2 < 4 ? g[j + 2][i] : 0);
        blk.x1[i] = 2 * g[0][i] + g[1][i];
        blk.x2[i] = g[0][i];
    }
}

void Cfilter::start(int vel, bool classic) {
    base = 0;
    if (fc >= 13500 && q == 0) return;
    const int32_t f = classic ? fc + (vel - 127) * 2400 / 128 : fc;
    double hz = 440.0 * std::exp2((std::abs(f) - 6900) / 1200.0);
    if (hz > maxcutoff) return;
    base = static_cast<float>(hz);
    // The bank gives the height of the resonance peak in cB: the filter's gain at the cutoff.
    // Without resonance it is flat up to the cutoff (-3 dB there).
    res = q < 1 ? float(M_SQRT1_2) : static_cast<float>(std::pow(10.0, q / 200.0));
    y1 = y2 = 0;
    x1 = x2 = 0;
    lastcents = NAN;
    coeffs(base);
    cur = base;
}

// The envelope and the LFO move the cutoff by their cents either way: a bank's negative
// envelope-to-cutoff closes the filter as the note opens (a sweep pad), and an LFO swings it
// down as far as up.
void Cfilter::update() {
    if (moved()) apply();
}

bool Cfilter::moved() {
    if (base <= 0 || (lfotofc == 0 && envtofc == 0)) return false;
    const float cents = float(lfotofc) * lfo->value + float(envtofc) * env->value;
    // A held envelope without an LFO gives the same cutoff chunk after chunk.
    if (cents == lastcents) return false;
    lastcents = cents;
    const float f = base * std::exp2(cents * (1.0f / 1200));
    // An envelope that nears its level moves the cutoff by ever smaller steps; below a tenth of a
    // cent (far under what an ear tells apart) the coefficients in force are kept.
    if (std::fabs(f - cur) <= cur * 5.78e-5f) return false;
    next = f;
    return true;
}

void Cfilter::apply() {
    if (next > 0 && next < maxcutoff) coeffs(next);
    cur = next;
}

namespace {

typedef double v4d __attribute__((vector_size(32)));

// y[n] = a y[n-1] + b y[n-2] + k u[n] (a = -a1, b = -a2, k = b0) on the smoothed input
// u[n] = x[n] + 2 x[n-1] + x[n-2] (the two zeros at half the rate) runs four frames per step: each
// of the four outputs is a fixed combination of the two latest outputs and the six latest inputs,
// so the chain from one step to the next is a single multiply-add for four frames.
PERFRAME void lowpass(float* buf, int n, double& y1, double& y2, float& x1, float& x2, double b0, double a1,
                      double a2, const Cfilter::Cblock& m) {
    double yb = y2, ya = y1, p1 = x1, p2 = x2;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const double u0 = buf[i], u1 = buf[i + 1], u2 = buf[i + 2], u3 = buf[i + 3];
        v4d acc = m.g[0] * u0 + m.g[1] * u1 + m.g[2] * u2 + m.g[3] * u3 + m.x1 * p1 + m.x2 * p2 + m.b * yb;
        v4d o = acc + m.a * ya;
        buf[i] = static_cast<float>(o[0]);
        buf[i + 1] = static_cast<float>(o[1]);
        buf[i + 2] = static_cast<float>(o[2]);
        buf[i + 3] = static_cast<float>(o[3]);
        p1 = u3;
        p2 = u2;
        yb = o[2];
        ya = o[3];
    }
    for (; i < n; ++i) {
        const double x = buf[i];
        const double y = -a1 * ya + (-a2 * yb + b0 * (x + 2 * p1 + p2));
        buf[i] = static_cast<float>(y);
        p2 = p1;
        p1 = x;
        yb = ya;
        ya = y;
    }
    y1 = ya;
    y2 = yb;
    x1 = static_cast<float>(p1);
    x2 = static_cast<float>(p2);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define CANZIO_LOWPASS4
#include <immintrin.h>

const bool lowpass4ok = (__builtin_cpu_init(), __builtin_cpu_supports("x86-64-v3"));

// lowpass's blocks of four frames as its AVX2 and FMA build computes them (the same products
// fused into the same sums, in the same order), the two latest outputs kept as vectors: the step
// from one block to the next no longer goes through a scalar.
struct Clp4 {
    __m256d va, vb, g0, g1, g2, g3, vx1, vx2, ya, yb, p1, p2;
    float* buf;

    __attribute__((target("arch=x86-64-v3"), always_inline)) inline Clp4(float* b, const Cfilter& f) : buf(b) {
        const Cfilter::Cblock& m = f.blk;
        va = _mm256_load_pd(reinterpret_cast<const double*>(&m.a));
        vb = _mm256_load_pd(reinterpret_cast<const double*>(&m.b));
        g0 = _mm256_load_pd(reinterpret_cast<const double*>(&m.g[0]));
        g1 = _mm256_load_pd(reinterpret_cast<const double*>(&m.g[1]));
        g2 = _mm256_load_pd(reinterpret_cast<const double*>(&m.g[2]));
        g3 = _mm256_load_pd(reinterpret_cast<const double*>(&m.g[3]));
        vx1 = _mm256_load_pd(reinterpret_cast<const double*>(&m.x1));
        vx2 = _mm256_load_pd(reinterpret_cast<const double*>(&m.x2));
        ya = _mm256_set1_pd(f.y1);
        yb = _mm256_set1_pd(f.y2);
        p1 = _mm256_set1_pd(double(f.x1));
        p2 = _mm256_set1_pd(double(f.x2));
    }
    __attribute__((target("arch=x86-64-v3"), always_inline)) inline void step(int i) {
        const __m256d u = _mm256_cvtps_pd(_mm_loadu_ps(buf + i));
        const __m256d u0 = _mm256_permute4x64_pd(u, 0x00), u1 = _mm256_permute4x64_pd(u, 0x55);
        const __m256d u2 = _mm256_permute4x64_pd(u, 0xaa), u3 = _mm256_permute4x64_pd(u, 0xff);
        __m256d acc = _mm256_mul_pd(u1, g1);
        acc = _mm256_fmadd_pd(u0, g0, acc);
        acc = _mm256_fmadd_pd(u2, g2, acc);
        acc = _mm256_fmadd_pd(u3, g3, acc);
        acc = _mm256_fmadd_pd(p1, vx1, acc);
        acc = _mm256_fmadd_pd(p2, vx2, acc);
        acc = _mm256_fmadd_pd(yb, vb, acc);
        const __m256d o = _mm256_fmadd_pd(ya, va, acc);
        _mm_storeu_ps(buf + i, _mm256_cvtpd_ps(o));
        p1 = u3;
        p2 = u2;
        yb = _mm256_permute4x64_pd(o, 0xaa);
        ya = _mm256_permute4x64_pd(o, 0xff);
    }
    __attribute__((target("arch=x86-64-v3"), always_inline)) inline void keep(Cfilter& f) const {
        f.y1 = _mm256_cvtsd_f64(ya);
        f.y2 = _mm256_cvtsd_f64(yb);
        f.x1 = static_cast<float>(_mm256_cvtsd_f64(p1));
        f.x2 = static_cast<float>(_mm256_cvtsd_f64(p2));
    }
};

// The frames after the last whole block go to lowpass.
__attribute__((target("arch=x86-64-v3"))) void lowpass4(Cfilter& f, float* buf, int n) {
    int i = 0;
    if (n >= 4) {
        Clp4 a(buf, f);
        for (; i + 4 <= n; i += 4) a.step(i);
        a.keep(f);
    }
    if (i < n) lowpass(buf + i, n - i, f.y1, f.y2, f.x1, f.x2, f.b0, f.a1, f.a2, f.blk);
}

// Two filters side by side: each block waits on the one before it, and the other filter's
// blocks fill that wait.
__attribute__((target("arch=x86-64-v3"))) void lowpass4x2(Cfilter& f, float* fb, int fn, Cfilter& g, float* gb,
                                                          int gn) {
    const int both = std::min(fn, gn) & ~3;
    if (both > 0) {
        Clp4 a(fb, f), b(gb, g);
        for (int i = 0; i < both; i += 4) {
            a.step(i);
            b.step(i);
        }
        a.keep(f);
        b.keep(g);
    }
    lowpass4(f, fb + both, fn - both);
    lowpass4(g, gb + both, gn - both);
}
#endif

}  // namespace

void Cfilter::process(float* buf, int n) {
    if (n <= 0) return;
#if defined(CANZIO_LOWPASS4)
    if (lowpass4ok) {
        lowpass4(*this, buf, n);
        return;
    }
#endif
    lowpass(buf, n, y1, y2, x1, x2, b0, a1, a2, blk);
}

void processtwo(Cfilter& f, float* fb, int fn, Cfilter& g, float* gb, int gn) {
#if defined(CANZIO_LOWPASS4)
    if (lowpass4ok) {
        lowpass4x2(f, fb, std::max(fn, 0), g, gb, std::max(gn, 0));
        return;
    }
#endif
    f.process(fb, fn);
    g.process(gb, gn);
}
