#include "csfenc.h"

#include <algorithm>
#include <cstring>

#include "bank/compsf.h"
#include "bank/smpdec.h"

namespace {

constexpr uint32_t unit = 64;      // frames of one cost-table unit; block sizes are multiples
constexpr int maxorder = 4;
constexpr int nk = 16;
constexpr uint32_t blkmin = 64, blkmax = 4096;

// Code number of a residual: 2r for r >= 0, 1 - 2r below 0 (the decoder maps both 0 and 1 to 0).
inline uint32_t codenum(int32_t d) { return d >= 0 ? 2u * static_cast<uint32_t>(d) : static_cast<uint32_t>(1 - 2 * d); }

inline uint32_t bitlen(uint32_t v) { return v ? 32u - static_cast<uint32_t>(__builtin_clz(v)) : 0; }

// Bits of code number u with parameter k: z zeros, z + 1 bits of q + 1, k low bits, which is
// the value u + 2^k written in 2 * bitlen(u + 2^k) - k - 1 bits.
inline uint32_t codebits(uint32_t u, int k) { return 2 * bitlen(u + (1u << k)) - static_cast<uint32_t>(k) - 1; }

inline int32_t predict(int p, int32_t a, int32_t b, int32_t c) {
    switch (p) {
    case 0: return 0;
    case 1: return a;
    case 2: return 2 * a - b;
    default: return 3 * a - 3 * b + c;
    }
}

inline int32_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Sum over n code numbers of bitlen(u + 2^k) for every k. The float form of bitlen lets the
// compiler vectorize: values stay below 2^18, exact in a float.
// Not under ThreadSanitizer: the loader would run the instrumented picker before the sanitizer is up.
#if defined(__SANITIZE_THREAD__)
#define BITLENCLONES
#else
#define BITLENCLONES __attribute__((target_clones("avx2", "default")))
#endif
BITLENCLONES void bitlensums(const uint32_t* u, uint32_t n, uint32_t* sums) {
    for (int k = 0; k < nk; ++k) {
        uint32_t add = 1u << k, s = 0;
        for (uint32_t i = 0; i < n; ++i) {
            float f = static_cast<float>(u[i] + add);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            s += (bits >> 23) - 126;
        }
        sums[k] = s;
    }
}

// Bits of n values coded with k from the bitlen sum.
inline uint64_t blockbits(uint64_t lensum, uint32_t n, int k) {
    return 2 * lensum - static_cast<uint64_t>(n) * static_cast<uint64_t>(k + 1);
}

class Cbitwr {
public:
    explicit Cbitwr(std::vector<uint8_t>& out) : out(out) {}
    void put(uint64_t v, uint32_t len) {  // len <= 48
        acc = (acc << len) | v;
        nacc += len;
        while (nacc >= 16) {  // keeps nacc + len within the 64 bits of acc
            nacc -= 16;
            uint8_t b[2] = {static_cast<uint8_t>(acc >> (nacc + 8)), static_cast<uint8_t>(acc >> nacc)};
            out.insert(out.end(), b, b + 2);
        }
    }
    void flush() {  // the partly used last byte of a block
        while (nacc >= 8) {
            nacc -= 8;
            out.push_back(static_cast<uint8_t>(acc >> nacc));
        }
        if (nacc > 0) out.push_back(static_cast<uint8_t>(acc << (8 - nacc)));
        nacc = 0;
        acc = 0;
    }

private:
    std::vector<uint8_t>& out;
    uint64_t acc = 0;
    uint32_t nacc = 0;
};

// Per-unit costs with the true history (zeros before the first value): for each order the
// bitlen sums for all k.
struct Ctable {
    uint32_t nunits = 0;
    std::vector<uint32_t> sums;  // [unit][order][k]
    const uint32_t* at(uint32_t unitix, int p) const { return &sums[(unitix * maxorder + p) * nk]; }
};

Ctable buildtable(const int16_t* x, uint32_t len) {
    Ctable t;
    t.nunits = (len + unit - 1) / unit;
    t.sums.resize(static_cast<size_t>(t.nunits) * maxorder * nk);
    std::vector<int32_t> xp(static_cast<size_t>(len) + 3, 0);  // three zeros of history first
    for (uint32_t i = 0; i < len; ++i) xp[i + 3] = x[i];
    std::vector<uint32_t> u(len);
    for (int p = 0; p < maxorder; ++p) {
        const int32_t* v = xp.data() + 3;
        for (uint32_t i = 0; i < len; ++i) {
            const int32_t* q = v + i;
            int32_t pred = p == 0 ? 0 : p == 1 ? q[-1] : p == 2 ? 2 * q[-1] - q[-2] : 3 * q[-1] - 3 * q[-2] + q[-3];
            u[i] = codenum(wrap16(q[0] - pred));
        }
        for (uint32_t un = 0; un < t.nunits; ++un) {
            uint32_t first = un * unit, n = std::min(unit, len - first);
            bitlensums(u.data() + first, n, &t.sums[(static_cast<size_t>(un) * maxorder + p) * nk]);
        }
    }
    return t;
}

struct Cchoice {
    bool isconst = false;
    int p = 0, k = 0;
    uint64_t bits = 0;  // coded bits without the header byte
};

// Best choice for n values from bitlen sums per order.
Cchoice choose(const uint64_t (*sums)[nk], uint32_t n) {
    Cchoice best;
    best.bits = UINT64_MAX;
    for (int p = 0; p < maxorder; ++p) {
        if (sums[p][0] == n) {  // every code number 0: the history predicts the whole block
            best.isconst = true;
            best.p = p;
            best.bits = 0;
            return best;
        }
        for (int k = 0; k < nk; ++k) {
            uint64_t b = blockbits(sums[p][k], n, k);
            if (b < best.bits) best.bits = b, best.p = p, best.k = k;
        }
    }
    return best;
}

// Estimated bytes with block size B from the table (exact while the history stays true).
uint64_t estimate(const Ctable& t, uint32_t len, uint32_t blk) {
    uint32_t per = blk / unit;
    uint64_t total = 0;
    for (uint32_t first = 0; first < t.nunits; first += per) {
        uint64_t sums[maxorder][nk] = {};
        uint32_t last = std::min(t.nunits, first + per);
        for (uint32_t un = first; un < last; ++un)
            for (int p = 0; p < maxorder; ++p)
                for (int k = 0; k < nk; ++k) sums[p][k] += t.at(un, p)[k];
        uint32_t n = std::min(blk, len - first * unit);
        Cchoice c = choose(sums, n);
        total += 1 + (c.bits + 7) / 8;
    }
    return total;
}

// Codes the sample with block size blk, tracking the decoder's history exactly. The table
// gives the choice while the decoder history equals the true one; otherwise the block's
// residuals are worked out from the decoder history directly.
std::vector<uint8_t> encode(const int16_t* x, uint32_t len, uint32_t blk, const Ctable* t) {
    std::vector<uint8_t> out;
    Cbitwr wr(out);
    Csmpdec dec;
    std::vector<uint32_t> u(blk);
    for (uint32_t done = 0; done < len;) {
        uint32_t n = std::min(blk, len - done);
        int64_t d = done;
        bool truehist = dec.x1 == (d >= 1 ? x[d - 1] : 0) && dec.x2 == (d >= 2 ? x[d - 2] : 0) &&
                        dec.x3 == (d >= 3 ? x[d - 3] : 0);
        uint64_t sums[maxorder][nk] = {};
        if (truehist && t && done % unit == 0 && (n % unit == 0 || done + n == len)) {
            for (uint32_t un = done / unit; un < (done + n + unit - 1) / unit; ++un)
                for (int p = 0; p < maxorder; ++p)
                    for (int k = 0; k < nk; ++k) sums[p][k] += t->at(un, p)[k];
        } else {
            for (int p = 0; p < maxorder; ++p) {
                int32_t a = dec.x1, b = dec.x2, c = dec.x3;
                for (uint32_t i = 0; i < n; ++i) {
                    int32_t s = x[done + i];
                    u[i] = codenum(wrap16(s - predict(p, a, b, c)));
                    c = b, b = a, a = s;
                }
                uint32_t tmp[nk];
                bitlensums(u.data(), n, tmp);
                for (int k = 0; k < nk; ++k) sums[p][k] = tmp[k];
            }
        }
        Cchoice ch = choose(sums, n);
        uint8_t hdr = static_cast<uint8_t>((ch.p << csf::blkordshift) | (ch.isconst ? csf::blkconst : ch.k));
        out.push_back(hdr);
        if (ch.isconst) {
            // Same writes and history as the decoder (the values equal x by construction).
            for (uint32_t i = 0; i < n && ch.p >= 2; ++i) {
                if (ch.p == 3) dec.x3 = dec.x2;
                dec.x2 = dec.x1;
                dec.x1 = x[done + i];
            }
            dec.afterconst(ch.p, x, done, n);
        } else {
            int32_t a = dec.x1, b = dec.x2, c = dec.x3;
            for (uint32_t i = 0; i < n; ++i) {
                int32_t s = x[done + i];
                uint32_t cu = codenum(wrap16(s - predict(ch.p, a, b, c)));
                uint32_t v = cu + (1u << ch.k);
                wr.put(v, 2 * bitlen(v) - static_cast<uint32_t>(ch.k) - 1);
                c = b, b = a, a = s;
            }
            wr.flush();
            dec.aftercoded(x, done, n);
        }
        done += n;
    }
    return out;
}

}  // namespace

std::vector<uint8_t> codeblocks(const int16_t* x, uint32_t len, uint32_t blksize) {
    return encode(x, len, blksize, nullptr);
}

Ccoded codesample(const int16_t* x, uint32_t len) {
    Ccoded res;
    uint64_t plain = 2 * static_cast<uint64_t>(len) + 46;
    if (len == 0) {
        res.blksize = blkmin;  // nothing to code; the tail is zero
        return res;
    }
    Ctable t = buildtable(x, len);
    uint32_t bestblk = blkmin;
    uint64_t best = UINT64_MAX;
    for (uint32_t blk = blkmin; blk <= blkmax; blk *= 2) {
        uint64_t e = estimate(t, len, blk);
        if (e < best) best = e, bestblk = blk;
        if (blk >= len) break;
    }
    if (best >= plain) return res;
    res.data = encode(x, len, bestblk, &t);
    if (res.data.size() >= plain) {
        res.data.clear();
        return res;
    }
    res.blksize = bestblk;
    return res;
}
