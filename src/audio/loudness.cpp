#include "audio/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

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

Cmeter::Cmeter() {
    if (ebur128_state* s = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM))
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

bool measure(Cwavfil& w, Cloudness& out) {
    Cmeter m;
    if (!m.ok()) return false;
    Cmeasure p(m);
    if (!w.rewrite(p, false)) return false;
    out.lufs = m.lufs();
    out.tp = m.truepeak();
    return true;
}

int32_t peakfactor(int32_t peak, double tp) {
    const int32_t f = peak > 0 ? normfull / peak : normunit;
    if (!(tp > -200)) return std::max(f, normunit);
    const double held = std::floor(normunit * std::pow(10.0, (peakceil - tpmargin / 2 - tp) / 20));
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
