#include "synth/volenv.h"

#include "synth/vocunits.h"

void Cvolenv::finalize() {
    dticks = envticks(delay);
    aticks = envticks(attack);
    if (sustain < 0) sustain = 0;
    relticks = tcticks(release_ > maxreltc ? maxreltc : release_);
}

void Cvolenv::start(int key) {
    hticks = keyticks(envticks(hold), key, keyhold);
    decticks = keyticks(tcticks(decay), key, keydecay);
    stage = envdelay;
    value = 1000;
    counter = 0;
}

void Cvolenv::tick() {
    switch (stage) {
    case envdelay:
        if (counter < dticks) {
            ++counter;
        } else if (aticks == 0) {
            value = 0;
            counter = 0;
            stage = envhold;
        } else {
            value = 1;
            step = 10.0f / aticks;
            stage = envattack;
        }
        break;
    case envattack:
        value += step;
        if (value >= 10) {
            value = 0;
            counter = 0;
            stage = envhold;
        }
        break;
    case envhold:
        if (counter < hticks) {
            ++counter;
        } else if (sustain != 0) {
            step = decticks > 0 ? 1000.0f / decticks : 2000.0f + sustain;
            stage = envdecay;
        } else {
            stage = envsustain;
        }
        break;
    case envdecay:
        value += step;
        if (value >= sustain) {
            value = static_cast<float>(sustain);
            stage = envsustain;
        }
        break;
    case envrelease:
        value += step;
        if (value >= 1000) {
            value = 1000;
            stage = envdone;
        }
        break;
    default:
        break;
    }
}

void Cvolenv::release() {
    if (stage == envattack) value = output();
    if (stage < envrelease) stage = envrelease;
    step = relticks > 0 ? 1000.0f / relticks : 1000.0f;
}
