#include "synth/modenv.h"

#include <cmath>

#include "synth/vocunits.h"

int32_t envticks(int32_t tc) { return tc == -32768 ? 0 : tcticks(tc); }

int32_t keyticks(int32_t base, int key, int32_t perkey) {
    if (perkey == 0) return base;
    return clampticks(base * std::exp2((60 - key) * static_cast<double>(perkey) / 1200.0));
}

void Cmodenv::finalize() {
    dticks = envticks(delay);
    aticks = envticks(attack);
    if (sustain < 0) sustain = 0;
    if (sustain > 1000) sustain = 1000;
    sustlev = (1000 - sustain) / 1000.0f;
    relstep = static_cast<float>(1.0 / (std::exp2(release_ / 1200.0) * ctlrate));
}

void Cmodenv::start(int key) {
    hticks = keyticks(envticks(hold), key, keyhold);
    decticks = keyticks(tcticks(decay), key, keydecay);
    stage = envdelay;
    value = 0;
    counter = 0;
}

void Cmodenv::tick() {
    switch (stage) {
    case envdelay:
        if (counter < dticks) {
            ++counter;
        } else if (aticks == 0) {
            value = 1;
            counter = 0;
            stage = envhold;
        } else {
            step = 1.0f / aticks;
            stage = envattack;
        }
        break;
    case envattack:
        value += step;
        if (value >= 1) {
            value = 1;
            counter = 0;
            stage = envhold;
        }
        break;
    case envhold:
        if (counter < hticks) {
            ++counter;
        } else if (sustlev != 1) {
            step = decticks > 0 ? 1.0f / decticks : 2.0f;
            stage = envdecay;
        } else {
            stage = envsustain;
        }
        break;
    case envdecay:
        value -= step;
        if (value <= sustlev) {
            value = sustlev;
            stage = envsustain;
        }
        break;
    case envrelease:
        value -= relstep;
        if (value <= 0) {
            value = 0;
            stage = envdone;
        }
        break;
    default:
        break;
    }
}

void Cmodenv::release() {
    if (stage < envrelease) stage = envrelease;
}
