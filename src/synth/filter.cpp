#include "synth/filter.h"

#include <cmath>
#include <cstdlib>

#include "synth/lfo.h"
#include "synth/modenv.h"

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
