#include "synth/filter.h"

#include <cmath>
#include <cstdlib>

#include "synth/lfo.h"
#include "synth/modenv.h"
#include "synth/vocunits.h"

namespace {
constexpr double maxcutoff = 20000.0;

float depth(float base, int32_t cents) {
    if (cents == 0) return 0;
    float d = base * static_cast<float>(std::exp2(std::abs(cents) / 1200.0) - 1.0);
    return cents < 0 ? -d : d;
}
}  // namespace

void Cfilter::coeffs(double f) {
    w = f * 0.00014247585732426305;
    double r = res + 0.5 / (w + 1);
    c = 1 - w / (w + 2 * r - 2);
    c2 = c * c;
    k = c2 + 1 - 2 * c * std::cos(w);
}

void Cfilter::start(int vel) {
    base = 0;
    if (fc >= 13500 && q == 0) return;
    int32_t f = fc + (vel - 127) * 2400 / 128;
    double hz = 440.0 * std::exp2((std::abs(f) - 6900) / 1200.0);
    if (hz > maxcutoff) return;
    base = static_cast<float>(hz);
    res = q < 1 ? 1.0f : 1.0f + 0.1f * q;
    lfodepth = depth(base, lfotofc);
    envdepth = depth(base, envtofc);
    y = v = 0;
    coeffs(base);
    cur = base;
}

void Cfilter::update() {
    if (base <= 0) return;
    float m = 0;
    if (lfodepth != 0) m += lfodepth * lfo->value;
    if (envdepth != 0) m += envdepth * env->value;
    if (m <= 0) return;
    float f = base + m;
    if (f == cur) return;
    if (f > 0 && f < maxcutoff) coeffs(f);
    cur = f;
}

namespace {

// The first frame uses the stored v; the rest run as the equivalent direct form
// y[n+1] = a y[n] + b y[n-1] + k x[n] (a = 1 - k + c2, b = -c2), two frames per step, so the
// chain from one step to the next is a single multiply-add for two frames.
PERFRAME void lowpass(float* buf, int n, double& y, double& v, double kk, double c2) {
    const double b = -c2, a = 1 - kk + c2;
    const double aa = a * a + b, ab = a * b, ak = a * kk;
    double y0 = y;
    double y1 = y0 + (buf[0] - y0) * kk + v;
    buf[0] = static_cast<float>(y1);
    int i = 1;
    for (; i + 1 < n; i += 2) {
        const double x0 = buf[i], x1 = buf[i + 1];
        double y2 = a * y1 + (b * y0 + kk * x0);
        double y3 = aa * y1 + (ab * y0 + (ak * x0 + kk * x1));
        buf[i] = static_cast<float>(y2);
        buf[i + 1] = static_cast<float>(y3);
        y0 = y2;
        y1 = y3;
    }
    if (i < n) {
        double y2 = a * y1 + (b * y0 + kk * buf[i]);
        buf[i] = static_cast<float>(y2);
        y0 = y1;
        y1 = y2;
    }
    y = y1;
    v = c2 * (y1 - y0);
}

}  // namespace

void Cfilter::process(float* buf, int n) {
    if (n > 0) lowpass(buf, n, y, v, k, c2);
}
