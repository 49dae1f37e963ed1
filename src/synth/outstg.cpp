#include "synth/outstg.h"

#include <algorithm>
#include <cmath>

#include "audio/wavfil.h"
#include "base/limits.h"
#include "base/settings.h"
#include "synth/vocpool.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#include <immintrin.h>
#define CANZIO_LIMFAST
#endif

namespace {

#if defined(CANZIO_LIMFAST)
const bool limfast = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The frames of a run in which the limiter's gain g stays as it is, four at a time (n of them, a
// multiple of 4): the frames leaving the line, scaled and cut to 16 bits as putchunk does each,
// into o; the entering ones (l, r times pre) into the line at ll, lr. Where a value needs the
// clipper's curve or the 16-bit bounds the four frames take the one-frame path.
__attribute__((target("avx2"))) void limrun(const float* l, const float* r, uint32_t n, float* ll, float* lr,
                                            double g, float pre, float post, bool clip, int16_t* o) {
    const __m256d vg = _mm256_set1_pd(g), vpost = _mm256_set1_pd(double(post)), vk = _mm256_set1_pd(32767.0);
    const __m256d lo = _mm256_set1_pd(clip ? -24575.0 : -32768.0), hi = _mm256_set1_pd(clip ? 24575.0 : 32767.0);
    const __m128 vpre = _mm_set1_ps(pre);
    for (uint32_t j = 0; j < n; j += 4) {
        const __m256d dl = _mm256_cvtps_pd(_mm_loadu_ps(ll + j)), dr = _mm256_cvtps_pd(_mm_loadu_ps(lr + j));
        __m256d xl = _mm256_mul_pd(dl, vg), xr = _mm256_mul_pd(dr, vg);
        if (clip) {
            xl = _mm256_mul_pd(xl, vpost);
            xr = _mm256_mul_pd(xr, vpost);
        }
        xl = _mm256_mul_pd(xl, vk);
        xr = _mm256_mul_pd(xr, vk);
        // Inside the plain truncation: from lo (above it without the clipper) to hi; NaN is not.
        const __m256d inl = clip ? _mm256_and_pd(_mm256_cmp_pd(xl, lo, _CMP_GE_OQ), _mm256_cmp_pd(xl, hi, _CMP_LE_OQ))
                                 : _mm256_and_pd(_mm256_cmp_pd(xl, lo, _CMP_GT_OQ), _mm256_cmp_pd(xl, hi, _CMP_LE_OQ));
        const __m256d inr = clip ? _mm256_and_pd(_mm256_cmp_pd(xr, lo, _CMP_GE_OQ), _mm256_cmp_pd(xr, hi, _CMP_LE_OQ))
                                 : _mm256_and_pd(_mm256_cmp_pd(xr, lo, _CMP_GT_OQ), _mm256_cmp_pd(xr, hi, _CMP_LE_OQ));
        int16_t* q = o + 2 * j;
        if (_mm256_movemask_pd(_mm256_and_pd(inl, inr)) == 0xf) {
            const __m128i il = _mm256_cvttpd_epi32(xl), ir = _mm256_cvttpd_epi32(xr);
            // Left and right interleaved, as 16-bit values.
            const __m128i lr16 = _mm_packs_epi32(_mm_unpacklo_epi32(il, ir), _mm_unpackhi_epi32(il, ir));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), lr16);
        } else {
            alignas(32) double al[4], ar[4];
            _mm256_store_pd(al, xl);
            _mm256_store_pd(ar, xr);
            for (int k = 0; k < 4; ++k) {
                q[2 * k] = clip ? softclip(al[k]) : toi16(al[k]);
                q[2 * k + 1] = clip ? softclip(ar[k]) : toi16(ar[k]);
            }
        }
        _mm_storeu_ps(ll + j, _mm_mul_ps(_mm_loadu_ps(l + j), vpre));
        _mm_storeu_ps(lr + j, _mm_mul_ps(_mm_loadu_ps(r + j), vpre));
    }
}
#endif

}  // namespace

Crendctx::Crendctx() : out(std::make_unique<Coutstg>(*this)) {}

Crendctx::Crendctx(const Crendctx& r, float* mem, uint32_t len) : root(&r) {
    for (int i = 0; i < nmix; ++i) mix[i] = mem + size_t(i) * len;
    follow();
}

Crendctx::~Crendctx() = default;

void Crendctx::follow() {
    spt = root->spt;
    tps = root->tps;
    clock = root->clock;
    settings = root->settings;
    chaninfo = root->chaninfo;
    bank = root->bank;
    bin = root->bin;
    voicemem = root->voicemem;
}

int Crendctx::polyphony() const { return settings ? settings->polyphony : defpolyphony; }

Coutstg::Coutstg(Crendctx& ctx)
    : ctx(ctx),
      rev(std::make_unique<Creverb>()),
      cho(std::make_unique<Cchorus>()),
      dly(std::make_unique<Cdelay>()),
      mixmem(new float[size_t(nmix) * blocklen]()),
      lamem(new float[2 * size_t(lookahead)]()) {
    for (int i = 0; i < nmix; ++i) ctx.mix[i] = mixmem.get() + size_t(i) * blocklen;
    lal = lamem.get();
    lar = lal + lookahead;
}

Coutstg::~Coutstg() = default;

bool Cwavsink::put(const int16_t* frames, uint32_t n) {
    if (!wav.writing()) return false;
    wav.putfrms(frames, n);
    return true;
}

const Csettings& Coutstg::set() const {
    static const Csettings defaults;
    return ctx.settings ? *ctx.settings : defaults;
}

uint32_t Coutstg::drainlen() const {
    return Creverb::taillen() + (live ? 0 : lookahead) + (set().dlyamt > 0 ? samplerate : 0);
}

void Coutstg::start(bool lv) {
    live = lv;
    lg = 1;
    const Csettings& s = set();
    std::fill(mixmem.get(), mixmem.get() + size_t(nmix) * blocklen, 0.0f);
    rev->setroom(s.roomsize);
    rev->setdamp(s.damping * 0.01f);
    // Every rendering starts from the same state, so that a song sounds the same whatever came before.
    rev->restart();
    cho->restart();
    dly->restart();
    cmp.reset(s.mastervol, s.complevel);
    clip = s.complevel != 0;
    std::fill(lamem.get(), lamem.get() + 2 * size_t(lookahead), 0.0f);
    laidx = 0;
    skip = live ? 0 : lookahead;
    nin = 0;
}

// The limiter and the hand-over of n frames: each frame enters the look-ahead line, and the one
// that entered it lookahead frames ago leaves at the current gain. The first lookahead frames
// after start() leave nothing but the line's initial zeros and are dropped.
void Coutstg::putchunk(const float* l, const float* r, uint32_t n) {
    Ccomp c = cmp;
    const float pre = c.pre, post = c.post;
    const bool clipon = clip;
    int16_t* const o = obuf;
    uint32_t no = 0;
    float* const ll = lal;
    float* const lr = lar;
    uint32_t idx = laidx, sk = skip;
    for (uint32_t i = 0; i < n; ++i) {
#if defined(CANZIO_LIMFAST)
        // While the gain holds still and no entering frame asks it to move, the frames need no
        // gain computer: they go four at a time.
        if (limfast && c.slope == 0 && sk == 0) {
            const uint32_t lim = std::min(n - i, lookahead - idx) & ~3u;
            uint32_t m = 0;
            while (m < lim && std::max(std::fabs(l[i + m] * pre), std::fabs(r[i + m] * pre)) <= 1) ++m;
            m &= ~3u;
            if (m > 0) {
                limrun(l + i, r + i, m, ll + idx, lr + idx, c.G, pre, post, clipon, o + 2 * no);
                c.N += m;
                no += m;
                idx = (idx + m) & (lookahead - 1);
                i += m - 1;
                continue;
            }
        }
#endif
        const float a = l[i] * pre, b = r[i] * pre;
        c.cmpgain(std::max(std::fabs(a), std::fabs(b)));
        const double g = c.G;
        const float dl = ll[idx], dr = lr[idx];
        int16_t ol, orr;
        if (clipon) {
            ol = softclip(dl * g * post * 32767.0);
            orr = softclip(dr * g * post * 32767.0);
        } else {
            ol = toi16(dl * g * 32767.0);
            orr = toi16(dr * g * 32767.0);
        }
        ll[idx] = a;
        lr[idx] = b;
        idx = (idx + 1) & (lookahead - 1);
        if (sk > 0) {
            --sk;
        } else {
            o[2 * no] = ol;
            o[2 * no + 1] = orr;
            ++no;
        }
    }
    if (no > 0 && ctx.sink) ctx.sink->put(o, no);
    cmp = c;
    laidx = idx;
    skip = sk;
}

// Without look-ahead a frame leaves at once: the gain drops to the frame's own limit when it would
// go above full scale and climbs back exponentially; the soft clip catches the make-up gain.
void Coutstg::putlive(const float* l, const float* r, uint32_t n) {
    constexpr double rel = 1.0 / 8820;  // about 0.2 s
    const float pre = cmp.pre, post = cmp.post;
    double g = lg;
    for (uint32_t i = 0; i < n; ++i) {
        const float a = l[i] * pre, b = r[i] * pre;
        const double p = std::max(std::fabs(a), std::fabs(b));
        g += (1 - g) * rel;
        if (p * g > 1) g = 1 / p;
        if (clip) {
            obuf[2 * i] = softclip(a * g * post * 32767.0);
            obuf[2 * i + 1] = softclip(b * g * post * 32767.0);
        } else {
            obuf[2 * i] = toi16(a * g * 32767.0);
            obuf[2 * i + 1] = toi16(b * g * 32767.0);
        }
    }
    lg = g;
    if (n > 0 && ctx.sink) ctx.sink->put(obuf, n);
}

void Coutstg::master(float l, float r) { putchunk(&l, &r, 1); }

void Coutstg::wrblk(uint32_t n) { wrrange(0, n); }

void Coutstg::wrrange(uint32_t from, uint32_t n) {
    from = std::min(from, blocklen);
    n = std::min(n, blocklen - from);
    const Csettings& s = set();
    const bool dlyon = s.dlyamt > 0;
    const bool sendsback = !s.classicdyn;
    if (dlyon) dly->setprm(Cdlyprm::from(s));
    float* m[nmix];
    for (int b = 0; b < nmix; ++b) m[b] = ctx.mix[b] + from;
    uint32_t i = 0;
    while (i < n && !ctx.aborted()) {
        const uint32_t k = std::min(chunk, n - i);
        std::copy(m[mixdryl] + i, m[mixdryl] + i + k, bufl);
        std::copy(m[mixdryr] + i, m[mixdryr] + i + k, bufr);
        if (dlyon) dly->block(bufl, bufr, k);
        if (sendsback) {
            // SoundFont players add the sends to the whole dry sound, and banks set their sends
            // for that; the delay keeps acting on the dry part the classic rule leaves.
            for (uint32_t j = 0; j < k; ++j) {
                bufl[j] += m[mixrevl][i + j] + m[mixchol][i + j];
                bufr[j] += m[mixrevr][i + j] + m[mixchor][i + j];
            }
        }
        rev->block(m[mixrevl] + i, m[mixrevr] + i, bufl, bufr, k);
        cho->block(m[mixchol] + i, m[mixchor] + i, bufl, bufr, k);
        live ? putlive(bufl, bufr, k) : putchunk(bufl, bufr, k);
        nin += k;
        i += k;
    }
    for (int b = 0; b < nmix; ++b) std::fill(m[b], m[b] + n, 0.0f);
}

void Coutstg::mixblk(const int16_t* samples, uint32_t count) {
    const Csettings& s = set();
    const bool dlyon = s.dlyamt > 0;
    if (dlyon) dly->setprm(Cdlyprm::from(s));
    const float dry = 1 - s.choramt - s.revamt;
    const float ra = s.revamt, ca = s.choramt;
    const bool sendsback = !s.classicdyn;
    float xl[chunk], xr[chunk], sl[chunk], sr[chunk];
    const uint32_t frames = (count + 1) / 2;
    uint32_t i = 0;
    while (i < frames && !ctx.aborted()) {
        const uint32_t k = std::min(chunk, frames - i);
        for (uint32_t j = 0; j < k; ++j) {
            const uint32_t v = 2 * (i + j);
            xl[j] = samples[v] / 32768.0f;
            xr[j] = v + 1 < count ? samples[v + 1] / 32768.0f : 0.0f;
            bufl[j] = dry * xl[j];
            bufr[j] = dry * xr[j];
        }
        if (dlyon) dly->block(bufl, bufr, k);
        if (sendsback) {
            // As a rendering does with the voices' sends: the whole dry sound reaches the mix.
            for (uint32_t j = 0; j < k; ++j) {
                bufl[j] += (ra + ca) * xl[j];
                bufr[j] += (ra + ca) * xr[j];
            }
        }
        for (uint32_t j = 0; j < k; ++j) {
            sl[j] = xl[j] * ra;
            sr[j] = xr[j] * ra;
        }
        rev->block(sl, sr, bufl, bufr, k);
        for (uint32_t j = 0; j < k; ++j) {
            sl[j] = xl[j] * ca;
            sr[j] = xr[j] * ca;
        }
        cho->block(sl, sr, bufl, bufr, k);
        live ? putlive(bufl, bufr, k) : putchunk(bufl, bufr, k);
        nin += k;
        i += k;
    }
}

void Coutstg::drain() {
    const Csettings& s = set();
    const bool dlyon = s.dlyamt > 0;
    if (dlyon) dly->setprm(Cdlyprm::from(s));
    const uint32_t n = drainlen();
    uint32_t i = 0;
    while (i < n && !ctx.aborted()) {
        const uint32_t k = std::min(chunk, n - i);
        std::fill(bufl, bufl + k, 0.0f);
        std::fill(bufr, bufr + k, 0.0f);
        if (dlyon) dly->block(bufl, bufr, k);
        rev->block(zero, zero, bufl, bufr, k);
        live ? putlive(bufl, bufr, k) : putchunk(bufl, bufr, k);
        nin += k;
        i += k;
    }
}
