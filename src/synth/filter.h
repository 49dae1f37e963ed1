// Resonant two-pole low-pass filter (bilinear, so it stays a low-pass up to the highest cutoffs);
// cutoff modulated per chunk by the modulation envelope and LFO.
#pragma once
#include <cstdint>

class Cmodenv;
class Clfo;

class Cfilter {
public:
    Cfilter(const Cmodenv& env, const Clfo& lfo) : env(&env), lfo(&lfo) {}
    virtual ~Cfilter() = default;

    // classic: soft notes close the filter (velocity to cutoff, 2400 cents over the range), as the
    // classic dynamics have it. SoundFont players leave that to the bank, whose velocity layers
    // already carry their own cutoffs: without it a soft note is as bright as theirs.
    void start(int vel, bool classic = false);
    // Per chunk, after its frames.
    void update();
    // update in two steps: whether the coefficients are to change, then the change.
    bool moved();
    void apply();
    bool on() const { return base > 0; }

    // Filters buf in place (per frame, while on).
    void process(float* buf, int n);

    int32_t fc = 13500;  // cents
    int32_t q = 0;       // cB
    int32_t lfotofc = 0, envtofc = 0;

    float base = 0;  // Hz; 0 = off
    float cur = 0;
    float lastcents = 0;  // the modulation of the last update
    float next = 0;       // the cutoff moved() found
    float res = 1;  // the resonance as the filter's quality: its gain at the cutoff
    // y[n] = b0 (x[n] + 2 x[n-1] + x[n-2]) - a1 y[n-1] - a2 y[n-2]
    double b0 = 0, a1 = 0, a2 = 0;
    // The coefficients of four frames at once (see process), kept with the others.
    // Aligned for the AVX2 kernels, whatever the including file's own target makes of the vectors.
    struct alignas(32) Cblock {
        typedef double v4d __attribute__((vector_size(32)));
        v4d a = {}, b = {}, g[4] = {}, x1 = {}, x2 = {};
    };
    Cblock blk;
    double y1 = 0, y2 = 0;  // the last two outputs
    float x1 = 0, x2 = 0;   // the last two inputs

private:
    void coeffs(double f);
    const Cmodenv* env;
    const Clfo* lfo;
};

// Filters fn frames of fb with f and gn frames of gb with g, both at once.
void processtwo(Cfilter& f, float* fb, int fn, Cfilter& g, float* gb, int gn);
