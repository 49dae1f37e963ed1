#include "synth/volume.h"

#include <cmath>
#include <cstdlib>

#include "synth/lfo.h"
#include "synth/volenv.h"

void Cvolume::start(float atten, int vel, bool sft) {
    chanatt = atten;
    velatt = vel > 0 ? static_cast<float>(-200.0 * std::log10(vel / 127.0)) : 0.0f;
    soft = sft;
    target = cur = initatt + chanatt + velatt;
}

void Cvolume::setatten(float atten) {
    chanatt = atten;
    target = initatt + chanatt + velatt;
}

void Cvolume::update() {
    if (cur < target) {
        cur += attslew;
        if (cur > target) cur = target;
    } else if (cur > target) {
        cur -= attslew;
        if (cur < target) cur = target;
    }
    float t = env->output() + cur;
    if (lfotovol != 0) t -= std::abs(lfotovol) * lfo->value;
    if (soft) t *= 2;
    gain = t >= 1000 ? 0.0f : std::exp2(t * -0.016609640474436813f);  // 10^(-t/200)
}

bool Cvolume::deaf() const {
    if (env->stage != envrelease) return false;
    float least = cur < target ? cur : target;
    return env->value + least - std::abs(lfotovol) >= 1000;
}
