// Modulation envelope: a 0..1 shape (delay, attack, hold, decay, sustain, release) ticked per chunk.
#pragma once
#include <cstdint>

enum envstage { envdelay, envattack, envhold, envdecay, envsustain, envrelease, envdone };

class Cmodenv {
public:
    virtual ~Cmodenv() = default;

    void finalize();
    void start(int key);
    void tick();
    void release();

    // Generator values (timecents, 0.1 % of decrease, timecents per key).
    int32_t delay = -12000, attack = -12000, hold = -12000, decay = -12000, release_ = -12000;
    int32_t sustain = 0;
    int32_t keyhold = 0, keydecay = 0;

    int stage = envdone;
    float value = 0;
    int32_t counter = 0;

    int32_t dticks = 0, aticks = 0, hticks = 0, decticks = 0;
    float sustlev = 1, relstep = 0, step = 0;
};

// Delay and attack ticks: -32768 means none at all.
int32_t envticks(int32_t tc);
// Hold or decay ticks scaled by the key: trunc(base x 2^((60 - key) x perkey / 1200)).
int32_t keyticks(int32_t base, int key, int32_t perkey);
