// Stereo modulated delay with feedback (echo), applied in place to the dry frame.
#pragma once
#include <cstdint>

struct Csettings;

// The delay settings as one block uses them, held to their documented ranges.
struct Cdlyprm {
    int time = 20;      // T, ms
    int mod = 0;        // M, ms
    float fb = 0;       // FB
    float amt = 0.5f;   // A
    int spread = 8;     // S, ms
    static Cdlyprm from(const Csettings& s);
};

class Cdelay {
public:
    static constexpr int maxtime = 1000, maxmod = 20, maxspread = 40;
    // Long enough for the longest delay the settings reach (T + M + S = 1060 ms) plus the
    // interpolation's neighbour.
    static constexpr uint32_t linelen = (maxtime + maxmod + maxspread) * 441 / 10 + 2;
    static constexpr uint32_t period = 22050;
    static constexpr uint32_t rightlead = 5512;

    Cdelay();
    ~Cdelay();
    Cdelay(const Cdelay&) = delete;
    Cdelay& operator=(const Cdelay&) = delete;

    // Empties both lines; the write index and the sweep counter run on.
    void clear();
    // As made: empty lines, the write index and the sweep at their start.
    void restart() {
        clear();
        w = c = 0;
    }
    void setprm(const Cdlyprm& p) { prm = p; }
    void process(float& l, float& r);
    void block(float* l, float* r, uint32_t n);

    uint32_t getw() const { return w; }
    uint32_t getc() const { return c; }

private:
    uint32_t w = 0;
    uint32_t c = 0;
    Cdlyprm prm;
    float* left;   // linelen each, one allocation
    float* right;
};
