// Chorus: per side a short line read at a delay that sweeps with a triangle wave; the right side
// sits at a longer base delay and a quarter period ahead. Adds its wet signal into the caller's frame.
#pragma once
#include <cstdint>

class Cchorus {
public:
    static constexpr uint32_t linelen = 2048;   // power of two
    static constexpr uint32_t period = 22050;   // frames of one sweep (0.5 s)
    static constexpr uint32_t rightlead = 5512; // quarter period
    static constexpr double basel = 25, baser = 33;  // ms

    Cchorus() { clear(); }
    Cchorus(const Cchorus&) = delete;
    Cchorus& operator=(const Cchorus&) = delete;

    // Empties both lines; the write index and the sweep counter run on.
    void clear();
    // As made: empty lines, the write index and the sweep at their start.
    void restart() {
        clear();
        w = c = 0;
    }
    void process(float sl, float sr, float& outl, float& outr);
    // n frames; skips the arithmetic while the lines are empty and the sends silent.
    void block(const float* sl, const float* sr, float* outl, float* outr, uint32_t n);

    // Delay in frames for sweep counter c and base delay b (ms).
    static double delayof(uint32_t c, double b) {
        uint32_t t = c < period / 2 ? 3 * c : 3 * (period - c);
        return (t * 4.0 / 44100.0 + b) * 44.1;
    }

    uint32_t getw() const { return w; }
    uint32_t getc() const { return c; }

private:
    uint32_t w = 0;
    uint32_t c = 0;
    uint32_t zrun = 0;  // frames since a non-zero sample last went into a line (saturates)
    float left[linelen];
    float right[linelen];
};
