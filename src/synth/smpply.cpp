#include "synth/smpply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define CANZIO_X86GATHER
#include <immintrin.h>
#endif

#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "synth/lfo.h"
#include "synth/modenv.h"
#include "synth/vocunits.h"

namespace {
// How far generator offsets may move an address past the sample's own end: a bounded reach into
// the data that follows, never an unbounded allocation.
constexpr int64_t maxreach = 1 << 20;
}  // namespace

namespace {
// Linear interpolation of n frames from src at the 32.32 fixed-point phase ph, advancing by inc
// per frame; returns the phase after them. The two points are weighed in integers by the upper 16
// bits of the fraction (a 16-bit sample's error stays below 1/65536 of a step), so that each frame
// costs one conversion to float: a x (65536 - t) + b x t fits 32 bits as a convex combination.
PERFRAME uint64_t interp1(float* out, const int16_t* src, uint64_t ph, uint64_t inc, int n) {
    for (int j = 0; j < n; ++j) {
        const uint32_t k = static_cast<uint32_t>(ph >> 32);
        const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(ph) >> 16);
        const int32_t a = src[k], b = src[k + 1];
        // In unsigned arithmetic the product may wrap; the sum cannot.
        const uint32_t v = uint32_t(a) * 65536u + uint32_t(b - a) * uint32_t(t);
        out[j] = static_cast<float>(static_cast<int32_t>(v)) * (1.0f / 65536.0f);
        ph += inc;
    }
    return ph;
}

#if defined(CANZIO_X86GATHER)
// The same eight frames at a time, the last ones masked: one gather fetches both points of each
// frame as one 32-bit word (a call to the baseline loop from here would pay for the switch of
// instruction sets).
__attribute__((target("avx2"))) uint64_t interp8(float* out, const int16_t* src, uint64_t ph, uint64_t inc,
                                                 int n) {
    const __m256i perm = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i inc8 = _mm256_set1_epi64x(static_cast<long long>(inc * 8));
    __m256i p0 = _mm256_setr_epi64x(static_cast<long long>(ph), static_cast<long long>(ph + inc),
                                    static_cast<long long>(ph + 2 * inc), static_cast<long long>(ph + 3 * inc));
    __m256i p1 = _mm256_add_epi64(p0, _mm256_set1_epi64x(static_cast<long long>(inc * 4)));
    const __m256 scale = _mm256_set1_ps(1.0f / 65536.0f);
    const int* base = reinterpret_cast<const int*>(src);
    int j = 0;
    for (; j < n; j += 8) {
        // Past n the frames are neither read nor written.
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - j), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i q0 = _mm256_permutevar8x32_epi32(p0, perm), q1 = _mm256_permutevar8x32_epi32(p1, perm);
        const __m256i lo = _mm256_permute2x128_si256(q0, q1, 0x20), hi = _mm256_permute2x128_si256(q0, q1, 0x31);
        const __m256i x = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, hi, mask, 2);
        const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16), b = _mm256_srai_epi32(x, 16);
        const __m256i t = _mm256_srli_epi32(lo, 16);
        const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(a, 16), _mm256_mullo_epi32(_mm256_sub_epi32(b, a), t));
        _mm256_maskstore_ps(out + j, mask, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
        p0 = _mm256_add_epi64(p0, inc8);
        p1 = _mm256_add_epi64(p1, inc8);
    }
    return ph + uint64_t(n) * inc;
}

const bool gather = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

inline uint64_t interp(float* out, const int16_t* src, uint64_t ph, uint64_t inc, int n) {
    return gather ? interp8(out, src, ph, inc, n) : interp1(out, src, ph, inc, n);
}
#else
inline uint64_t interp(float* out, const int16_t* src, uint64_t ph, uint64_t inc, int n) {
    return interp1(out, src, ph, inc, n);
}
#endif
}  // namespace

double pitchdev(int32_t cents, double base) {
    if (cents == 0) return 0;
    double d = (std::exp2(std::abs(cents) / 1200.0) - 1.0) * base;
    return cents < 0 ? -d : d;
}

double bendstep(int32_t cents, double base) { return cents == 0 ? 0 : (std::exp2(cents / 1200.0) - 1.0) * base; }

Csmpply::Csmpply(Csample* s) : smp(s), rootkey(s ? s->rootkey : 60), fine(s ? s->pitchcor : 0) {}

void Csmpply::start(int key, bool melodic, Csmpcache* cache, bool verbose) {
    state = plstop;
    buf = nullptr;
    buflen = 0;
    if (!smp) return;
    double b = smp->rate * 0.000022675736961451248;
    if (melodic) {
        int rk = (rootkey >= 0 && rootkey <= 127) ? rootkey : (smp->rootkey <= 127 ? smp->rootkey : 60);
        double f0 = keyhz(rk);
        if (coarse < 0) f0 *= std::exp2(-coarse / 12.0);
        else if (coarse > 0) f0 /= std::exp2(coarse / 12.0);
        if (fine < 0) f0 *= std::exp2(-fine / 1200.0);
        else if (fine > 0) f0 /= std::exp2(fine / 1200.0);
        // Scale tuning spreads the keys from the root key by its cents per key.
        keyfreq = scale == 100 ? keyhz(key) : keyhz(rk) * std::exp2((key - rk) * scale / 1200.0);
        base = f0 > 0 ? keyfreq * b / f0 : 0;
        if (!(base < maxstep)) base = maxstep;
        dmodlfo = pitchdev(modlfotopitch, base);
        dviblfo = pitchdev(viblfotopitch, base);
        dmodenv = pitchdev(modenvtopitch, base);
    } else {
        base = b < maxstep ? b : maxstep;
    }
    dbend = bendstep(bend, base);
    modstep = 0;

    // Addresses, kept inside what the buffer will hold.
    int64_t se = std::max<int32_t>(smp->end, 0);
    int64_t reach = std::min<int64_t>(se + maxreach, int64_t(1) << 30);
    auto addr = [reach](int64_t a) { return std::clamp<int64_t>(a, 0, reach); };
    int64_t p = addr(int64_t(startofs));
    int64_t e = addr(se + endofs);
    int64_t ls = addr(int64_t(smp->lpstart) + lsofs);
    int64_t le = addr(int64_t(smp->lpend) + leofs);
    int64_t top = std::max({p, e, ls, le});
    uint32_t frames = 0;
    buf = (cache ? cache : &smpcache())->getsmp(*smp, verbose, static_cast<uint32_t>(top), &frames);
    if (!buf) return;
    buflen = frames;
    // The cache may have had to settle for less than asked.
    const int64_t l = frames;
    p = std::min(p, l);
    e = std::min(e, l);
    ls = std::min(ls, l);
    le = std::min(le, l);
    pos = static_cast<uint32_t>(p);
    frac = 0;
    end = static_cast<int32_t>(e);
    lpstart = static_cast<int32_t>(ls);
    lpend = static_cast<int32_t>(le);
    // A loop that holds no frame cannot be played as a loop.
    state = (mode != 0 && lpend > lpstart) ? plloop : plplay;
    noint = (base == 1.0 && modstep == 0);
    loopatt = noatt;
    if (static_cast<int64_t>(pos) >= end) state = plstop;
}

float Csmpply::quietcb(uint32_t at, int st) const {
    // Addresses moved past the frames the tables cover (a voice that made the sample longer) may
    // reach anything.
    if (!buf || st == plstop || static_cast<uint32_t>(std::max(end, lpend)) > smp->pklen) return 0;
    const std::vector<int16_t>& sfx = smp->sfxatt;
    const uint32_t b = at / pkblock;
    if (b >= sfx.size()) return 0;
    int32_t a = sfx[b];
    if (st == plloop) {
        // The loop comes round again, also the part before the position.
        if (loopatt == noatt) {
            // Whole blocks from the table, the loop's ends (which share their blocks with frames
            // outside it) from the data.
            const std::vector<int16_t>& blk = smp->blkatt;
            const uint32_t ls = static_cast<uint32_t>(lpstart), le = static_cast<uint32_t>(lpend);
            if ((le - 1) / pkblock >= blk.size() || le > buflen) return 0;
            const uint32_t in0 = (ls + pkblock - 1) / pkblock, in1 = le / pkblock;
            int32_t least = INT16_MAX;
            for (uint32_t k = in0; k < in1; ++k) least = std::min<int32_t>(least, blk[k]);
            int pk = 0;
            auto scan = [&](uint32_t from, uint32_t to) {
                for (uint32_t i = from; i < to; ++i) pk = std::max(pk, std::abs(int(buf[i])));
            };
            if (in0 < in1) {
                scan(ls, in0 * pkblock);
                scan(in1 * pkblock, le);
            } else {
                scan(ls, le);
            }
            loopatt = std::min<int32_t>(least, levelcb(pk));
        }
        a = std::min(a, loopatt);
    }
    return float(a);
}

void Csmpply::pitch(const Clfo& modlfo, const Clfo& viblfo, const Cmodenv& modenv) {
    if (state == plstop) {
        modstep = 0;
    } else {
        modstep = static_cast<float>(dmodlfo * modlfo.value + dviblfo * viblfo.value + dmodenv * modenv.value + dbend);
    }
    noint = (base == 1.0 && modstep == 0);
}

void Csmpply::setbend(int32_t cents) {
    bend = cents;
    dbend = bendstep(cents, base);
}

void Csmpply::setvib(int32_t cents) {
    viblfotopitch = cents;
    dviblfo = pitchdev(cents, base);
}

void Csmpply::release() {
    if (mode == 3 && state == plloop) state = plplay;
}

void Csmpply::follow(const Csmpply& d) {
    pos = d.pos;
    frac = d.frac;
    base = d.base;
    modstep = d.modstep;
    noint = d.noint;
    if (state == plstop) return;
    if (static_cast<int64_t>(pos) >= end)
        state = plstop;
    else if (state == plloop && static_cast<int64_t>(pos) >= lpend)
        pos = static_cast<uint32_t>(lpstart);
}

// One position step with the end and loop tests; false when the sample stopped.
inline bool Csmpply::advance() {
    ++pos;
    if (static_cast<int32_t>(pos) >= end) {
        state = plstop;
        return false;
    }
    if (state == plloop && static_cast<int32_t>(pos) >= lpend) pos = static_cast<uint32_t>(lpstart);
    return true;
}

// Interpolated frames not yet computed: the runs of consecutive reads that continue one another
// are joined and computed in one go (the same frames, without a short run's masked tail).
struct Csmpply::Crun {
    float* out = nullptr;
    const int16_t* src = nullptr;
    uint64_t ph = 0, inc = 0;
    int n = 0;

    void add(float* o, const int16_t* s, uint64_t p, uint64_t i, int k) {
        if (n > 0 && i == inc && o == out + n && s >= src && ph + uint64_t(n) * inc - p == uint64_t(s - src) << 32) {
            n += k;
            return;
        }
        flush();
        out = o;
        src = s;
        ph = p;
        inc = i;
        n = k;
    }
    void flush() {
        if (n > 0) interp(out, src, ph, inc, n);
        n = 0;
    }
};

int Csmpply::read(float* out, int n) {
    Crun run;
    const int got = readrun(out, n, run);
    run.flush();
    return got;
}

int Csmpply::readpieces(float* out, const int* size, int np, Cchunkend* ends) {
    int tot = 0;
    for (int j = 0; j < np; ++j) tot += size[j];
    // Far from the end and from the loop's end no piece meets a boundary: one run for them all,
    // and the pieces' ends from the phase. (The margin of a frame and a step covers the rounding
    // of the reads' own tests.)
    if (state != plstop && buf && pos < buflen && np > 0) {
        const int32_t limit = state == plloop ? std::min(lpend, end) : end;
        const int64_t room = int64_t(limit) - 1 - pos;
        if (noint && room >= tot) {
            const int16_t* s = buf + pos;
            for (int j = 0; j < tot; ++j) out[j] = s[j];
            for (int j = 0, at = 0; j < np; ++j) {
                at += size[j];
                ends[j] = {size[j], pos + uint32_t(at), state};
            }
            pos += uint32_t(tot);
            return np;
        }
        const double step = std::min(base + modstep, maxstep);
        if (!noint && step > 0 && double(tot + 2) * step + 1 <= double(room) - frac) {
            const uint64_t ph = static_cast<uint64_t>(frac * 4294967296.0);
            const uint64_t inc = static_cast<uint64_t>(step * 4294967296.0 + 0.5);
            interp(out, buf + pos, ph, inc, tot);
            for (int j = 0, at = 0; j < np; ++j) {
                at += size[j];
                ends[j] = {size[j], pos + static_cast<uint32_t>((ph + uint64_t(at) * inc) >> 32), state};
            }
            const uint64_t p = ph + uint64_t(tot) * inc;
            pos += static_cast<uint32_t>(p >> 32);
            frac = static_cast<uint32_t>(p) * 2.3283064365386963e-10;
            return np;
        }
    }
    Crun run;
    int j = 0;
    for (int at = 0; j < np && state != plstop; at += size[j++]) {
        ends[j].got = readrun(out + at, size[j], run);
        ends[j].pos = pos;
        ends[j].state = state;
    }
    run.flush();
    return j;
}

int Csmpply::readrun(float* out, int n, Crun& run) {
    if (state == plstop) return 0;
    const int16_t* d = buf;
    const int32_t l = static_cast<int32_t>(buflen);
    if (!d || pos >= uint32_t(l)) {
        state = plstop;
        return 0;
    }
    int i = 0;
    if (noint) {
        while (i < n) {
            int32_t limit = state == plloop ? std::min(lpend, end) : end;
            // Frames whose step cannot reach the limit need no test.
            int64_t safe = std::min<int64_t>(int64_t(limit) - 1 - pos, n - i);
            if (safe > 0) {
                const int16_t* s = d + pos;
                for (int j = 0; j < safe; ++j) out[i + j] = s[j];
                pos += static_cast<uint32_t>(safe);
                i += static_cast<int>(safe);
                if (i >= n) break;
            }
            out[i++] = d[pos];
            if (!advance()) return i;
        }
        return i;
    }
    double step = base + modstep;
    if (!(step > 0)) step = 0;
    if (step > maxstep) step = maxstep;
    while (i < n) {
        int32_t limit = state == plloop ? std::min(lpend, end) : end;
        int64_t room = int64_t(limit) - 1 - pos;
        int64_t safe = n - i;
        if (step > 0) {
            // Far from the limit (the usual case) no division is needed.
            if (double(safe + 1) * step > room - frac) {
                double k = (room - frac) / step - 1;
                if (k < safe) safe = k > 0 ? static_cast<int64_t>(k) : 0;
            }
        } else if (room < 1) {
            safe = 0;
        }
        if (safe > 0) {
            // 32.32 fixed point: the position advances by an integer add, so no frame waits on
            // a conversion of the one before.
            uint64_t ph = static_cast<uint64_t>(frac * 4294967296.0);
            const uint64_t inc = static_cast<uint64_t>(step * 4294967296.0 + 0.5);
            run.add(out + i, d + pos, ph, inc, static_cast<int>(safe));
            ph += uint64_t(safe) * inc;
            pos += static_cast<uint32_t>(ph >> 32);
            frac = static_cast<uint32_t>(ph) * 2.3283064365386963e-10;
            i += static_cast<int>(safe);
            if (i >= n) break;
        }
        // The frame at a boundary: loop wrap of the second point, end and loop tests per step.
        float a = d[pos];
        float b = (state == plloop && static_cast<int32_t>(pos + 1) >= lpend) ? d[lpstart] : d[pos + 1];
        out[i++] = a + static_cast<float>(frac) * (b - a);
        frac += step;
        while (frac >= 1) {
            frac -= 1;
            if (!advance()) return i;
        }
    }
    return i;
}
