#include "audio/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "audio/wavfil.h"
#include "synth/compress.h"

namespace {

// The meters of other programs oversample differently: the true peak is held a little under its
// ceiling so that theirs agree, and a loudness this close to the target is taken as it.
constexpr double tpmargin = 0.1;
constexpr double lutol = 0.2;
constexpr int maxpasses = 4;

int16_t round16(double x) {
    const double r = std::nearbyint(x);
    return int16_t(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

struct Cmeasure : Cwavpass {
    Cmeter& m;
    explicit Cmeasure(Cmeter& m) : m(m) {}
    size_t run(const int16_t* in, size_t n, int16_t*) override {
        if (in) m.add(in, n / 2);
        return n;
    }
};

// The gain, then the output stage's limiter holding every frame at or under ceil (of full scale):
// a frame leaves the look-ahead line at the gain the limiter has reached when it does, so the
// first frames come out only when the line is flushed at the end. What comes out is measured on
// the way. Its line is short (about 90 ms): the output stage's three seconds would ride the level
// of whole phrases where a song's beats come close together, and take back what the gain gave.
constexpr uint32_t limline = 4096;
class Climit : public Cwavpass {
public:
    Climit(double gaindb, double ceildb, Cmeter& m)
        : k(float(std::pow(10.0, gaindb / 20) / 32768)),
          inv(std::pow(10.0, -ceildb / 20)),
          meter(m),
          line(new float[2 * size_t(limline)]()) {
        comp.setline(limline);
    }

    size_t run(const int16_t* in, size_t n, int16_t* out) override {
        if (!in && !flushing) {
            flushing = true;
            held = filled;
        }
        const size_t nf = in ? n / 2 : std::min<size_t>(held, wavbufvals / 2);
        float* const ll = line.get();
        float* const lr = ll + limline;
        size_t put = 0;
        for (size_t i = 0; i < nf; ++i) {
            const float a = in ? in[2 * i] * k : 0.0f, b = in ? in[2 * i + 1] * k : 0.0f;
            comp.cmpgain(std::max(std::fabs(a), std::fabs(b)) * inv);
            const double g = comp.G * 32768;
            const float dl = ll[idx], dr = lr[idx];
            ll[idx] = a;
            lr[idx] = b;
            idx = (idx + 1) & (limline - 1);
            if (in && filled < limline) {
                ++filled;
                continue;
            }
            out[put++] = round16(dl * g);
            out[put++] = round16(dr * g);
            if (!in) --held;
        }
        meter.add(out, put / 2);
        return put;
    }

    bool keep() override { return accept(); }
    // Whether the result is kept; decided once the whole file has gone through.
    std::function<bool()> accept = [] { return true; };

private:
    const float k;
    const double inv;
    Cmeter& meter;
    Ccomp comp;
    std::unique_ptr<float[]> line;  // left, then right
    uint32_t idx = 0;
    uint32_t filled = 0;
    uint32_t held = 0;
    bool flushing = false;
};

}  // namespace

struct Cmeter::Cstate {
    ebur128_state* s;
};

Cmeter::Cmeter(bool peaks) {
    if (ebur128_state* s = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | (peaks ? EBUR128_MODE_TRUE_PEAK : 0)))
        st = new Cstate{s};
}

Cmeter::~Cmeter() {
    if (!st) return;
    ebur128_destroy(&st->s);
    delete st;
}

void Cmeter::add(const int16_t* lr, size_t frames) {
    if (st && frames > 0) ebur128_add_frames_short(st->s, lr, frames);
}

double Cmeter::lufs() const {
    double l = -HUGE_VAL;
    if (!st || ebur128_loudness_global(st->s, &l) != EBUR128_SUCCESS) return -HUGE_VAL;
    return l;
}

double Cmeter::truepeak() const {
    double top = 0;
    for (unsigned c = 0; st && c < 2; ++c) {
        // The interpolator damps what lies near half the rate: never below the samples themselves.
        double p = 0, q = 0;
        if (ebur128_true_peak(st->s, c, &p) == EBUR128_SUCCESS) top = std::max(top, p);
        if (ebur128_sample_peak(st->s, c, &q) == EBUR128_SUCCESS) top = std::max(top, q);
    }
    return top > 0 ? 20 * std::log10(top) : -HUGE_VAL;
}

namespace {
// Both through one meter that oversamples every frame.
bool measureall(Cwavfil& w, Cloudness& out) {
    Cmeter m;
    if (!m.ok()) return false;
    Cmeasure p(m);
    if (!w.rewrite(p, false)) return false;
    out.lufs = m.lufs();
    out.tp = m.truepeak();
    return true;
}
}  // namespace

bool measure(Cwavfil& w, Cloudness& out) {
    Cmeter m(false);
    if (!m.ok()) return false;
    Cmeasure p(m);
    if (!w.rewrite(p, false)) return false;
    out.lufs = m.lufs();
    return measuretp(w, out.tp);
}

namespace {

// The meter oversamples every frame four times through a 49-tap windowed sinc, which costs more
// than rendering a sparse song. For the true peak alone the same interpolation is run here on
// whole blocks at once, which gives every block's peak to within float rounding; the meter then
// measures only the blocks that come within reach of the highest, and its own values decide.
constexpr int ovtaps = 49, ovfactor = 4, ovlen = (ovtaps + ovfactor - 1) / ovfactor;
constexpr uint32_t tpblock = 1024;  // frames
constexpr uint32_t tphist = 64;     // frames given to the meter before a block: its filter's memory
constexpr float tpslack = 1e-4f;    // of full scale: far above either side's float rounding

struct Covs {
    float h[ovfactor][ovlen] = {};  // phase, lag: the weight of frame n - lag in phase's value at n
    // The most any phase can make of frames no larger than 1 (its weights' magnitudes summed,
    // with room for float rounding): frames this far below the highest peak found cannot reach it.
    float reach = 1;
    bool ok = false;
};

Covs makeovs() {
    Covs o;
    constexpr double pi = 3.14159265358979323846;
    for (int j = 0; j < ovtaps; ++j) {
        const double m = j - (ovtaps - 1) / 2.0;
        double c = std::fabs(m) > 1e-6 ? std::sin(m * pi / ovfactor) / (m * pi / ovfactor) : 1.0;
        c *= 0.5 * (1 - std::cos(2 * pi * j / (ovtaps - 1)));
        o.h[j % ovfactor][j / ovfactor] = float(c);
    }
    // Used only where it is the meter's own: an impulse must leave the meter with the same largest
    // value at every lag (the sample itself at lag 0), else every frame goes through the meter.
    ebur128_state* s = ebur128_init(1, 44100, EBUR128_MODE_TRUE_PEAK);
    if (!s) return o;
    bool same = true;
    int16_t x = 16384;
    for (int i = 0; i < 2 * ovlen && same; ++i) {
        ebur128_add_frames_short(s, &x, 1);
        x = 0;
        double got = 0;
        same = ebur128_prev_true_peak(s, 0, &got) == EBUR128_SUCCESS;
        double want = i == 0 ? 1.0 : 0.0;
        for (int f = 0; i < ovlen && f < ovfactor; ++f) want = std::max(want, std::fabs(double(o.h[f][i])));
        same = same && std::fabs(got - 0.5 * want) <= 1e-6;
    }
    ebur128_destroy(&s);
    for (int f = 1; f < ovfactor; ++f) same = same && o.h[f][ovlen - 1] == 0;
    for (int f = 1; f < ovfactor; ++f) {
        double sum = 0;
        for (int l = 0; l < ovlen - 1; ++l) sum += std::fabs(double(o.h[f][l]));
        o.reach = std::max(o.reach, float(sum * 1.001));
    }
    o.ok = same;
    return o;
}

const Covs& ovs() {
    static const Covs o = makeovs();
    return o;
}

typedef float v8f __attribute__((vector_size(32)));

// The meter's four phases of 12 taps pass the top of the band weakly and sample it sparsely: where a
// song's peaks hold high partials, FFmpeg's meter (a 192 kHz resampler) finds up to a quarter dB
// more. The peak normalisation goes by the finer of the two: eight phases of a 32-tap
// Kaiser-windowed sinc that passes up to 97 % of half the rate (flat to 18 kHz). FFmpeg's shorter
// kernel still finds a few hundredths of a dB more on some transients, which the margin covers.
constexpr int finefactor = 8, finelen = 32;
// Blocks whose interpolated peak (by the meter's phases) lies this far under the highest found are
// not interpolated finely: the two differ by as much only on sound that is mostly above 17 kHz.
constexpr float finewindow = 0.94406088f;  // 0.5 dB

struct Cfine {
    float h[finefactor][finelen] = {};  // phase, tap: the weight of frame j + tap in the value
                                        // (finelen / 2 - 1 + phase / finefactor) frames after j
};

const Cfine& fine() {
    static const Cfine f = [] {
        Cfine o;
        constexpr double pi = 3.14159265358979323846, cut = 0.97, beta = 9;
        auto i0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 40; ++k) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        for (int ph = 0; ph < finefactor; ++ph) {
            double sum = 0;
            for (int t = 0; t < finelen; ++t) {
                const double tau = (finelen / 2 - 1) + double(ph) / finefactor - t;
                const double x = cut * tau;
                const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(pi * x) / (pi * x);
                const double r = tau / (finelen / 2);
                const double win = std::fabs(r) < 1 ? i0(beta * std::sqrt(1 - r * r)) / i0(beta) : 0.0;
                o.h[ph][t] = float(cut * sinc * win);
                sum += cut * sinc * win;
            }
            for (int t = 0; t < finelen; ++t) o.h[ph][t] = float(o.h[ph][t] / sum);  // unity at 0 Hz
        }
        return o;
    }();
    return f;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TPCLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TPCLONES
#endif

// By reference: a vector passed by value would take another calling convention with AVX than without.
inline void ld8(v8f& v, const float* p) { std::memcpy(&v, p, sizeof v); }
inline void fold(v8f& top, const v8f& a) {
    const v8f m = a < 0 ? -a : a;
    top = top > m ? top : m;
}

// The largest value of k frames at x (after ovlen - 1 frames of their past, and zeros up to a
// multiple of 8) and of the three phases between them.
TPCLONES float blockpeak(const float* x, size_t k, const Covs& o) {
    v8f top = {}, v;
    const float* const at = x + ovlen - 1;
    for (size_t j = 0; j < k; j += 8) {
        ld8(v, at + j);
        fold(top, v);
    }
    for (int f = 1; f < ovfactor; ++f) {
        v8f w[ovlen - 1];
        for (int l = 0; l < ovlen - 1; ++l) w[l] = v8f{} + o.h[f][l];
        for (size_t j = 0; j < k; j += 8) {
            ld8(v, at + j);
            v8f a = w[0] * v;
            for (int l = 1; l < ovlen - 1; ++l) {
                ld8(v, at + j - l);
                a += w[l] * v;
            }
            fold(top, a);
        }
    }
    float m = 0;
    for (int i = 0; i < 8; ++i) m = std::max(m, top[i]);
    return m;
}

// The largest value of the fine phases between the frames of x (finelen - 1 frames of past, then
// k frames): those of the first valid windows (the window at j ends at frame finelen - 1 + j and
// gives the phases after frame j + finelen / 2 - 1). Reads up to a multiple of 8 windows.
TPCLONES float finepeak(const float* x, size_t k, size_t valid) {
    const Cfine& o = fine();
    v8f top = {}, v, mask;
    for (int i = 0; i < 8; ++i) mask[i] = 1;
    for (int f = 1; f < finefactor; ++f) {
        v8f w[finelen];
        for (int l = 0; l < finelen; ++l) w[l] = v8f{} + o.h[f][l];
        for (size_t j = 0; j < k; j += 8) {
            ld8(v, x + j);
            v8f a = w[0] * v;
            for (int l = 1; l < finelen; ++l) {
                ld8(v, x + j + l);
                a += w[l] * v;
            }
            if (j + 8 > valid) {
                for (int i = 0; i < 8; ++i) mask[i] = j + size_t(i) < valid ? 1.0f : 0.0f;
                a *= mask;
            }
            fold(top, a);
        }
    }
    float m = 0;
    for (int i = 0; i < 8; ++i) m = std::max(m, top[i]);
    return m;
}

// The interpolated peak (all phases, both channels) of every block.
class Ctpscan : public Cwavpass {
public:
    std::vector<float> peak;
    float finetop = 0;  // the fine interpolation's highest value (and the frames'), where it ran

    size_t run(const int16_t* in, size_t n, int16_t*) override {
        if (!in) {
            // The last frames' phases, against the silence after them.
            if (finelast && !flushed) {
                flushed = true;
                for (int c = 0; c < 2; ++c) {
                    float* x = line[c];
                    std::fill(x + hist, x + hist + finelen, 0.0f);
                    finetop = std::max(finetop, finepeak(x, finelen / 2, finelen / 2));
                }
            }
            return 0;
        }
        const Covs& o = ovs();
        const size_t nf = n / 2;
        for (size_t i = 0; i < nf;) {
            const uint32_t b = uint32_t(at / tpblock);
            const size_t k = std::min<size_t>(nf - i, tpblock - at % tpblock);
            // The largest magnitude of the new frames, in integers (which vectorise), then of the
            // past frames the meter's phases read.
            int32_t imost = 0;
            for (size_t j = 0; j < 2 * k; ++j) imost = std::max(imost, std::abs(int32_t(in[2 * i + j])));
            float most = float(imost) * (1.0f / 32768);
            for (int c = 0; c < 2; ++c)
                for (size_t j = hist - (ovlen - 1); j < hist; ++j) most = std::max(most, std::fabs(line[c][j]));
            // The frames and the past they are interpolated from, at the most the phases make of
            // them, stay well below the highest peak found: the block cannot hold the song's peak
            // and needs no interpolation; what it could reach at most stands for its peak.
            float top = most * o.reach;
            const bool below = top < seen * finewindow - 2 * tpslack;
            // A piece nothing interpolates needs only the frames that become the next one's past.
            const bool whole = !below || finelast;
            const size_t from = whole || k <= hist ? 0 : k - hist;
            for (int c = 0; c < 2; ++c) {
                float* x = line[c];
                for (size_t j = from; j < k; ++j) x[hist + j] = float(in[2 * (i + j) + size_t(c)]) * (1.0f / 32768);
                // Past k zeros, which raise no peak.
                if (whole) std::fill(x + hist + k, x + hist + ((k + 7) & ~size_t(7)), 0.0f);
            }
            if (!below)
                for (int c = 0; c < 2; ++c) top = std::max(c == 0 ? 0.0f : top, blockpeak(line[c] + hist - (ovlen - 1), k, o));
            if (!below) seen = std::max(seen, top);
            // Near the highest, the fine phases too: of this piece, and of the next, which holds
            // the future of this one's last frames.
            const bool near = !below && top >= seen * finewindow;
            if (near || finelast) {
                finetop = std::max(finetop, most);
                for (int c = 0; c < 2; ++c) finetop = std::max(finetop, finepeak(line[c], k, k));
            }
            finelast = near;
            for (int c = 0; c < 2; ++c) std::copy(line[c] + k, line[c] + k + hist, line[c]);
            if (peak.size() <= b) peak.resize(b + 1, 0.0f);
            peak[b] = std::max(peak[b], top);
            i += k;
            at += k;
        }
        return n;
    }

private:
    static constexpr size_t hist = finelen - 1;  // past frames kept: the fine phases read the most
    static_assert(hist >= ovlen - 1);
    uint64_t at = 0;
    float seen = 0;  // the highest interpolated peak so far
    bool finelast = false, flushed = false;
    // Each channel's past, then the piece's frames and room for the reads past them.
    float line[2][hist + tpblock + finelen + 8] = {};
};

// The meter's true peak of the chosen blocks (ascending): each run of them is measured from
// tphist frames before it, whose values are the meter's memory, not results.
class Ctpexact : public Cwavpass {
public:
    explicit Ctpexact(const std::vector<uint32_t>& blocks) {
        for (size_t i = 0; i < blocks.size();) {
            size_t j = i + 1;
            while (j < blocks.size() && blocks[j] == blocks[j - 1] + 1) ++j;
            const uint64_t from = uint64_t(blocks[i]) * tpblock;
            runs.push_back({from >= tphist ? from - tphist : 0, from, uint64_t(blocks[j - 1] + 1) * tpblock});
            i = j;
        }
    }
    ~Ctpexact() override {
        if (s) ebur128_destroy(&s);
    }

    size_t run(const int16_t* in, size_t n, int16_t*) override {
        if (!in) return 0;
        const uint64_t nf = n / 2;
        uint64_t i = 0;
        while (ok && r < runs.size() && i < nf) {
            const Crun& u = runs[r];
            const uint64_t pos = at + i;
            if (pos >= u.end) {
                if (s) ebur128_destroy(&s);
                ++r;
                continue;
            }
            if (pos < u.hist) {
                i = std::min(nf, u.hist - at);
                continue;
            }
            if (!s && !(s = ebur128_init(2, 44100, EBUR128_MODE_TRUE_PEAK))) {
                ok = false;
                break;
            }
            const bool hist = pos < u.from;
            const uint64_t k = std::min(nf - i, (hist ? u.from : u.end) - pos);
            ebur128_add_frames_short(s, in + 2 * i, size_t(k));
            for (unsigned c = 0; !hist && c < 2; ++c) {
                double p = 0;
                if (ebur128_prev_true_peak(s, c, &p) == EBUR128_SUCCESS) top = std::max(top, p);
            }
            i += k;
        }
        at += nf;
        return n;
    }

    bool ok = true;
    double top = 0;

private:
    struct Crun {
        uint64_t hist, from, end;
    };
    std::vector<Crun> runs;
    size_t r = 0;
    uint64_t at = 0;
    ebur128_state* s = nullptr;
};

}  // namespace

bool measuretp(Cwavfil& w, double& tp, double* finer) {
    if (!ovs().ok) {
        Cloudness m;
        if (!measureall(w, m)) return false;
        tp = m.tp;
        if (finer) *finer = tp + 0.3;  // no fine phases without the meter's own: room for them
        return true;
    }
    Ctpscan scan;
    if (!w.rewrite(scan, false)) return false;
    const std::vector<float>& peak = scan.peak;
    std::vector<char> done(peak.size(), 0);
    double best = -1;
    const float most = peak.empty() ? 0.0f : *std::max_element(peak.begin(), peak.end());
    // Blocks that may hold a higher value than the meter has found so far, until none is left.
    for (;;) {
        const float floor = best < 0 ? most - tpslack : float(best) - tpslack;
        std::vector<uint32_t> pick;
        for (uint32_t b = 0; b < peak.size(); ++b)
            if (!done[b] && peak[b] > 0 && peak[b] >= floor) {
                pick.push_back(b);
                done[b] = 1;
            }
        if (pick.empty()) break;
        Ctpexact exact(pick);
        if (!w.rewrite(exact, false)) return false;
        if (!exact.ok) return false;
        best = std::max(best, exact.top);
    }
    tp = best > 0 ? 20 * std::log10(best) : -HUGE_VAL;
    if (finer) {
        const double top = std::max(best, double(scan.finetop));
        *finer = top > 0 ? 20 * std::log10(top) : -HUGE_VAL;
    }
    return true;
}

int32_t peakfactor(int32_t peak, double tp) {
    const int32_t f = peak > 0 ? normfull / peak : normunit;
    if (!(tp > -200)) return std::max(f, normunit);
    const double held = std::floor(normunit * std::pow(10.0, (peakceil - tpmargin - tp) / 20));
    if (held < std::max(f, normunit)) return int32_t(std::clamp(held, 1.0, double(normunit) * 32768));
    return std::max(f, normunit);
}

loudres loudnorm(Cwavfil& w, double lufs, Cloudness* got) {
    Cloudness m;
    if (!measure(w, m)) return loudres::failed;
    if (!std::isfinite(m.lufs)) return loudres::tooshort;
    const double tpmax = loudceil - tpmargin;
    double gain = lufs - m.lufs;
    // The limiter holds samples, not the peaks between them: its ceiling starts a little lower.
    double ceil = tpmax - 0.2;
    for (int pass = 1; pass <= maxpasses; ++pass) {
        Cmeter meter;
        if (!meter.ok()) return loudres::failed;
        Climit lim(gain, ceil, meter);
        Cloudness r;
        lim.accept = [&] {
            r.lufs = meter.lufs();
            r.tp = meter.truepeak();
            return pass == maxpasses || (std::fabs(r.lufs - lufs) <= lutol && r.tp <= tpmax);
        };
        if (!w.rewrite(lim)) return loudres::failed;
        if (pass == maxpasses || (std::fabs(r.lufs - lufs) <= lutol && r.tp <= tpmax)) {
            if (got) *got = r;
            return loudres::done;
        }
        if (std::isfinite(r.lufs)) gain += lufs - r.lufs;
        if (r.tp > tpmax) ceil -= r.tp - tpmax + 0.05;
    }
    return loudres::done;
}
