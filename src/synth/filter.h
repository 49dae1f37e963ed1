// Resonant two-pole low-pass filter; cutoff modulated per chunk by the modulation envelope and LFO.
#pragma once
#include <cstdint>

class Cmodenv;
class Clfo;

class Cfilter {
public:
    Cfilter(const Cmodenv& env, const Clfo& lfo) : env(&env), lfo(&lfo) {}
    virtual ~Cfilter() = default;

    void start(int vel);
    // Per chunk, after its frames.
    void update();
    bool on() const { return base > 0; }

    void process(float* buf, int n) {
        double yy = y, vv = v;
        const double kk = k, cc = c2;
        for (int i = 0; i < n; ++i) {
            vv = (buf[i] - yy) * kk + vv;
            yy += vv;
            vv *= cc;
            buf[i] = static_cast<float>(yy);
        }
        y = yy;
        v = vv;
    }

    int32_t fc = 13500;  // cents
    int32_t q = 0;       // cB
    int32_t lfotofc = 0, envtofc = 0;

    float base = 0;  // Hz; 0 = off
    float cur = 0;
    float res = 1;
    float lfodepth = 0, envdepth = 0;
    double w = 0, c = 0, c2 = 0, k = 0;
    double y = 0, v = 0;

private:
    void coeffs(double f);
    const Cmodenv* env;
    const Clfo* lfo;
};
