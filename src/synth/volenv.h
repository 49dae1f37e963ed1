// Volume envelope: an attenuation in centibels (1000 = silent) ticked per chunk.
#pragma once
#include <cmath>
#include <cstdint>

#include "synth/modenv.h"

class Cvolenv {
public:
    virtual ~Cvolenv() = default;

    void finalize();
    void start(int key);
    void tick();
    void release();
    bool done() const { return stage == envdone; }
    // The attenuation in cB; during the attack the value is an amplitude ramp from 1 to 10.
    float output() const { return stage == envattack ? 1000.0f - 1000.0f * std::log10(value) : value; }

    int32_t delay = -12000, attack = -12000, hold = -12000, decay = -12000, release_ = -12000;
    int32_t sustain = 0;  // cB
    int32_t keyhold = 0, keydecay = 0;

    int stage = envdone;
    float value = 1000;
    int32_t counter = 0;

    int32_t dticks = 0, aticks = 0, hticks = 0, decticks = 0, relticks = 0;
    float step = 0;
};

// Longest release honoured (about 100 s): a voice must be able to finish after its note off.
constexpr int32_t maxreltc = 8000;
