#include "synth/reverb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <initializer_list>

namespace {

constexpr float fixedgain = 0.015f;
constexpr float scalewet = 3.0f;
constexpr float scaledry = 2.0f;
constexpr float scaledamp = 0.4f;
constexpr float scaleroom = 0.28f;
constexpr float offsetroom = 0.7f;
constexpr float allpfeedback = 0.5f;
constexpr float freezemode = 0.5f;

// Zero and denormal values (all exponent bits clear) become 0, so a decaying tail never
// drops into slow denormal arithmetic.
inline float flush(float x) { return (std::bit_cast<uint32_t>(x) & 0x7f800000u) ? x : 0.0f; }

// True when every value of both sends is zero (of either sign); written without an early exit
// so that the loop vectorises.
inline bool silent(const float* a, const float* b, uint32_t n) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < n; ++i) acc |= std::bit_cast<uint32_t>(a[i]) | std::bit_cast<uint32_t>(b[i]);
    return (acc & 0x7fffffffu) == 0;
}

}  // namespace

Creverb::Creverb() {
    float* p = store;
    for (int i = 0; i < ncomb; ++i) {
        combl[i].line = p;
        combl[i].len = revtab::comblen[i];
        p += revtab::comblen[i];
        combr[i].line = p;
        combr[i].len = revtab::comblen[i] + spread;
        p += revtab::comblen[i] + spread;
    }
    for (int i = 0; i < nallp; ++i) {
        allpl[i].line = p;
        allpl[i].len = revtab::allplen[i];
        allpl[i].feedback = allpfeedback;
        p += revtab::allplen[i];
        allpr[i].line = p;
        allpr[i].len = revtab::allplen[i] + spread;
        allpr[i].feedback = allpfeedback;
        p += revtab::allplen[i] + spread;
    }
    setwet(1.0f / scalewet);
    setroom(0.5f);
    setdry(0);
    setdamp(0.5f);
    setwidth(1);
    setmode(0);
    mute();
}

void Creverb::update() {
    wet1 = wet * (width + 1) / 2;
    wet2 = wet * (1 - width) / 2;
    if (mode >= freezemode) {
        roomsize1 = 1;
        damp1 = 0;
        gain = 0;
    } else {
        roomsize1 = roomsize;
        damp1 = damp;
        gain = fixedgain;
    }
    for (int i = 0; i < ncomb; ++i) {
        for (Ccomb* cb : {&combl[i], &combr[i]}) {
            cb->feedback = roomsize1;
            cb->damp1 = damp1;
            cb->damp2 = 1 - damp1;
        }
    }
}

void Creverb::setroom(float x) {
    roomsize = x * scaleroom + offsetroom;
    update();
}

void Creverb::setdamp(float x) {
    damp = x * scaledamp;
    update();
}

void Creverb::setwet(float x) {
    wet = x * scalewet;
    update();
}

void Creverb::setdry(float x) { dry = x * scaledry; }

void Creverb::setwidth(float x) {
    width = x;
    update();
}

void Creverb::setmode(float x) {
    mode = x;
    update();
}

void Creverb::mute() {
    if (mode >= freezemode) return;
    for (float& v : store) v = 0;
    quiet = true;
    for (int i = 0; i < ncomb; ++i)
        if (combl[i].filterstore != 0 || combr[i].filterstore != 0) quiet = false;
}

void Creverb::restart() {
    for (float& v : store) v = 0;
    for (int i = 0; i < ncomb; ++i) {
        combl[i].filterstore = combr[i].filterstore = 0;
        combl[i].idx = combr[i].idx = 0;
    }
    for (int i = 0; i < nallp; ++i) allpl[i].idx = allpr[i].idx = 0;
    quiet = true;
}

namespace {

inline float comb(float input, float& fs, float fb, float d1, float d2, float* line, uint32_t& idx,
                  uint32_t len) {
    float y = flush(line[idx]);
    fs = flush(y * d2 + fs * d1);
    line[idx] = input + fs * fb;
    if (++idx >= len) idx = 0;
    return y;
}

inline float allpass(float input, float fb, float* line, uint32_t& idx, uint32_t len) {
    float b = flush(line[idx]);
    line[idx] = input + b * fb;
    if (++idx >= len) idx = 0;
    return b - input;
}

}  // namespace

void Creverb::process(float sl, float sr, float& outl, float& outr) {
    quiet = false;
    float input = (sl + sr) * gain;
    float accl = 0, accr = 0;
    for (int i = 0; i < ncomb; ++i) {
        Ccomb& a = combl[i];
        accl += comb(input, a.filterstore, a.feedback, a.damp1, a.damp2, a.line, a.idx, a.len);
        Ccomb& b = combr[i];
        accr += comb(input, b.filterstore, b.feedback, b.damp1, b.damp2, b.line, b.idx, b.len);
    }
    for (int i = 0; i < nallp; ++i) {
        Callpass& a = allpl[i];
        accl = allpass(accl, a.feedback, a.line, a.idx, a.len);
        Callpass& b = allpr[i];
        accr = allpass(accr, b.feedback, b.line, b.idx, b.len);
    }
    outl += accl * wet1 + accr * wet2;
    outr += accr * wet1 + accl * wet2;
}

void Creverb::advance(uint32_t n) {
    for (int i = 0; i < ncomb; ++i) {
        combl[i].idx = uint32_t((uint64_t(combl[i].idx) + n) % combl[i].len);
        combr[i].idx = uint32_t((uint64_t(combr[i].idx) + n) % combr[i].len);
    }
    for (int i = 0; i < nallp; ++i) {
        allpl[i].idx = uint32_t((uint64_t(allpl[i].idx) + n) % allpl[i].len);
        allpr[i].idx = uint32_t((uint64_t(allpr[i].idx) + n) % allpr[i].len);
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define CANZIO_REVGATHER
namespace {

const bool revgather = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Rows to columns of an 8 x 8 block.
__attribute__((target("avx2"))) inline void tr8(const __m256* in, __m256* out) {
    const __m256 t0 = _mm256_unpacklo_ps(in[0], in[1]), t1 = _mm256_unpackhi_ps(in[0], in[1]);
    const __m256 t2 = _mm256_unpacklo_ps(in[2], in[3]), t3 = _mm256_unpackhi_ps(in[2], in[3]);
    const __m256 t4 = _mm256_unpacklo_ps(in[4], in[5]), t5 = _mm256_unpackhi_ps(in[4], in[5]);
    const __m256 t6 = _mm256_unpacklo_ps(in[6], in[7]), t7 = _mm256_unpackhi_ps(in[6], in[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
    out[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    out[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    out[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    out[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    out[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    out[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    out[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    out[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The frames of one run (no line wraps in it) with the eight combs of a side in one vector: a
// gather reads their lines, the filters step together, and the writes and the sums of the combs'
// outputs go one comb at a time in the same order as the scalar loop, so that every value is the
// same. Comb c of a side: line lc[2c + side]; allpass a: la[2a + side]. Built for AVX2 without
// FMA: each product is rounded before its sum, as in the scalar loop.
__attribute__((target("avx2"))) void revrun(float* const* lc, float* const* la, float* fs, const float* d1,
                                            const float* d2, const float* fb, const float* afb, const float* sl,
                                            const float* sr, float* outl, float* outr, uint32_t f0, uint32_t run,
                                            float g, float w1, float w2) {
    alignas(32) int off[2][8];
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 8; ++i) off[s][i] = int(lc[2 * i + s] - lc[s]);
    __m256i vo[2];
    __m256 vfs[2], vd1[2], vd2[2], vfb[2];
    alignas(32) float tmp[8];
    for (int s = 0; s < 2; ++s) {
        vo[s] = _mm256_load_si256(reinterpret_cast<const __m256i*>(off[s]));
        for (int i = 0; i < 8; ++i) tmp[i] = fs[2 * i + s];
        vfs[s] = _mm256_load_ps(tmp);
        for (int i = 0; i < 8; ++i) tmp[i] = d1[2 * i + s];
        vd1[s] = _mm256_load_ps(tmp);
        for (int i = 0; i < 8; ++i) tmp[i] = d2[2 * i + s];
        vd2[s] = _mm256_load_ps(tmp);
        for (int i = 0; i < 8; ++i) tmp[i] = fb[2 * i + s];
        vfb[s] = _mm256_load_ps(tmp);
    }
    alignas(32) float y[2][8], wr[2][8];
    // Within a run every line position is read once and written once, a full lap after its last
    // write: frames depend on each other only through the combs' filters. So eight frames go at a
    // time: the lines are read and written eight frames of one comb at once and turned around
    // for the filters, which step frame by frame with the combs in a vector; the sums of the
    // combs, the allpasses and the output take eight frames in a vector. Each value is computed
    // by the same operations in the same order as one frame at a time.
    uint32_t j = 0;
    for (; j + 8 <= run; j += 8) {
        const uint32_t f = f0 + j;
        alignas(32) float in8[8];
        _mm256_store_ps(in8, _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(sl + f), _mm256_loadu_ps(sr + f)),
                                           _mm256_set1_ps(g)));
        __m256 acc[2];
        for (int s = 0; s < 2; ++s) {
            __m256 yv[8], t[8], w[8];
            for (int i = 0; i < 8; ++i) yv[i] = _mm256_loadu_ps(lc[2 * i + s] + j);
            tr8(yv, t);
            for (int k = 0; k < 8; ++k) {
                vfs[s] = _mm256_add_ps(_mm256_mul_ps(t[k], vd2[s]), _mm256_mul_ps(vfs[s], vd1[s]));
                w[k] = _mm256_add_ps(_mm256_set1_ps(in8[k]), _mm256_mul_ps(vfs[s], vfb[s]));
            }
            tr8(w, t);
            __m256 a = _mm256_setzero_ps();
            for (int i = 0; i < 8; ++i) {
                _mm256_storeu_ps(lc[2 * i + s] + j, t[i]);
                a = _mm256_add_ps(a, yv[i]);
            }
            acc[s] = a;
        }
        __m256 accl = acc[0], accr = acc[1];
        for (int i = 0; i < 4; ++i) {
            const __m256 ba = _mm256_loadu_ps(la[2 * i] + j);
            _mm256_storeu_ps(la[2 * i] + j, _mm256_add_ps(accl, _mm256_mul_ps(ba, _mm256_set1_ps(afb[2 * i]))));
            accl = _mm256_sub_ps(ba, accl);
            const __m256 bb = _mm256_loadu_ps(la[2 * i + 1] + j);
            _mm256_storeu_ps(la[2 * i + 1] + j,
                             _mm256_add_ps(accr, _mm256_mul_ps(bb, _mm256_set1_ps(afb[2 * i + 1]))));
            accr = _mm256_sub_ps(bb, accr);
        }
        const __m256 vw1 = _mm256_set1_ps(w1), vw2 = _mm256_set1_ps(w2);
        _mm256_storeu_ps(outl + f, _mm256_add_ps(_mm256_loadu_ps(outl + f),
                                                 _mm256_add_ps(_mm256_mul_ps(accl, vw1), _mm256_mul_ps(accr, vw2))));
        _mm256_storeu_ps(outr + f, _mm256_add_ps(_mm256_loadu_ps(outr + f),
                                                 _mm256_add_ps(_mm256_mul_ps(accr, vw1), _mm256_mul_ps(accl, vw2))));
    }
    for (; j < run; ++j) {
        const uint32_t f = f0 + j;
        const float input = (sl[f] + sr[f]) * g;
        const __m256 vin = _mm256_set1_ps(input);
        float acc[2];
        for (int s = 0; s < 2; ++s) {
            const __m256 yv = _mm256_i32gather_ps(lc[s] + j, vo[s], 4);
            vfs[s] = _mm256_add_ps(_mm256_mul_ps(yv, vd2[s]), _mm256_mul_ps(vfs[s], vd1[s]));
            _mm256_store_ps(wr[s], _mm256_add_ps(vin, _mm256_mul_ps(vfs[s], vfb[s])));
            _mm256_store_ps(y[s], yv);
            float a = 0;
            for (int i = 0; i < 8; ++i) {
                lc[2 * i + s][j] = wr[s][i];
                a += y[s][i];
            }
            acc[s] = a;
        }
        float accl = acc[0], accr = acc[1];
        for (int i = 0; i < 4; ++i) {
            const float ba = la[2 * i][j];
            la[2 * i][j] = accl + ba * afb[2 * i];
            accl = ba - accl;
            const float bb = la[2 * i + 1][j];
            la[2 * i + 1][j] = accr + bb * afb[2 * i + 1];
            accr = bb - accr;
        }
        outl[f] += accl * w1 + accr * w2;
        outr[f] += accr * w1 + accl * w2;
    }
    for (int s = 0; s < 2; ++s) {
        _mm256_store_ps(tmp, vfs[s]);
        for (int i = 0; i < 8; ++i) fs[2 * i + s] = tmp[i];
    }
}

}  // namespace
#endif

void Creverb::block(const float* sl, const float* sr, float* outl, float* outr, uint32_t n) {
    if (quiet && silent(sl, sr, n)) {
        advance(n);
        return;
    }
    quiet = false;
#if defined(__x86_64__) || defined(__i386__)
    // The processor itself takes denormal values for zero here (inputs) and gives zero for them
    // (results): the same as flush, without a test of every value the lines give.
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040);
#define BFLUSH(x) (x)
#else
#define BFLUSH(x) flush(x)
#endif
    // Work on local copies of the filter state so the loop keeps it in registers.
    Ccomb cl[ncomb], cr[ncomb];
    Callpass al[nallp], ar[nallp];
    for (int i = 0; i < ncomb; ++i) {
        cl[i] = combl[i];
        cr[i] = combr[i];
    }
    for (int i = 0; i < nallp; ++i) {
        al[i] = allpl[i];
        ar[i] = allpr[i];
    }
    const float g = gain, w1 = wet1, w2 = wet2;
    // Runs of frames in which no line wraps: within one the lines are read and written through
    // plain offsets, and every index moves once per run.
    for (uint32_t f0 = 0; f0 < n;) {
        uint32_t run = n - f0;
        for (int i = 0; i < ncomb; ++i) {
            run = std::min({run, cl[i].len - cl[i].idx, cr[i].len - cr[i].idx});
        }
        for (int i = 0; i < nallp; ++i) {
            run = std::min({run, al[i].len - al[i].idx, ar[i].len - ar[i].idx});
        }
        float* lc[ncomb * 2];
        float* la[nallp * 2];
        for (int i = 0; i < ncomb; ++i) {
            lc[2 * i] = cl[i].line + cl[i].idx;
            lc[2 * i + 1] = cr[i].line + cr[i].idx;
        }
        for (int i = 0; i < nallp; ++i) {
            la[2 * i] = al[i].line + al[i].idx;
            la[2 * i + 1] = ar[i].line + ar[i].idx;
        }
#if defined(CANZIO_REVGATHER)
        if (revgather && ncomb == 8 && nallp == 4) {
            float fs[2 * ncomb], d1[2 * ncomb], d2[2 * ncomb], fb[2 * ncomb], afb[2 * nallp];
            for (int i = 0; i < ncomb; ++i) {
                fs[2 * i] = cl[i].filterstore, fs[2 * i + 1] = cr[i].filterstore;
                d1[2 * i] = cl[i].damp1, d1[2 * i + 1] = cr[i].damp1;
                d2[2 * i] = cl[i].damp2, d2[2 * i + 1] = cr[i].damp2;
                fb[2 * i] = cl[i].feedback, fb[2 * i + 1] = cr[i].feedback;
            }
            for (int i = 0; i < nallp; ++i) afb[2 * i] = al[i].feedback, afb[2 * i + 1] = ar[i].feedback;
            revrun(lc, la, fs, d1, d2, fb, afb, sl, sr, outl, outr, f0, run, g, w1, w2);
            for (int i = 0; i < ncomb; ++i) cl[i].filterstore = fs[2 * i], cr[i].filterstore = fs[2 * i + 1];
        } else
#endif
        for (uint32_t j = 0; j < run; ++j) {
            const uint32_t f = f0 + j;
            const float input = (sl[f] + sr[f]) * g;
            float accl = 0, accr = 0;
            for (int i = 0; i < ncomb; ++i) {
                Ccomb& a = cl[i];
                const float ya = BFLUSH(lc[2 * i][j]);
                a.filterstore = BFLUSH(ya * a.damp2 + a.filterstore * a.damp1);
                lc[2 * i][j] = input + a.filterstore * a.feedback;
                accl += ya;
                Ccomb& b = cr[i];
                const float yb = BFLUSH(lc[2 * i + 1][j]);
                b.filterstore = BFLUSH(yb * b.damp2 + b.filterstore * b.damp1);
                lc[2 * i + 1][j] = input + b.filterstore * b.feedback;
                accr += yb;
            }
            for (int i = 0; i < nallp; ++i) {
                const float ba = BFLUSH(la[2 * i][j]);
                la[2 * i][j] = accl + ba * al[i].feedback;
                accl = ba - accl;
                const float bb = BFLUSH(la[2 * i + 1][j]);
                la[2 * i + 1][j] = accr + bb * ar[i].feedback;
                accr = bb - accr;
            }
            outl[f] += accl * w1 + accr * w2;
            outr[f] += accr * w1 + accl * w2;
        }
        for (int i = 0; i < ncomb; ++i) {
            cl[i].idx += run;
            if (cl[i].idx >= cl[i].len) cl[i].idx = 0;
            cr[i].idx += run;
            if (cr[i].idx >= cr[i].len) cr[i].idx = 0;
        }
        for (int i = 0; i < nallp; ++i) {
            al[i].idx += run;
            if (al[i].idx >= al[i].len) al[i].idx = 0;
            ar[i].idx += run;
            if (ar[i].idx >= ar[i].len) ar[i].idx = 0;
        }
        f0 += run;
    }
    for (int i = 0; i < ncomb; ++i) {
        combl[i] = cl[i];
        combr[i] = cr[i];
    }
    for (int i = 0; i < nallp; ++i) {
        allpl[i] = al[i];
        allpr[i] = ar[i];
    }
#undef BFLUSH
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(csr);
#endif
}
