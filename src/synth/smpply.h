// Sample player: reads a zone's sample at the note's pitch, looping as the sample mode says.
#pragma once
#include <cstdint>

struct Csample;
class Csmpcache;
class Clfo;
class Cmodenv;

enum playstate { plstop, plplay, plloop };
constexpr int32_t noatt = INT32_MIN;

class Csmpply {
public:
    explicit Csmpply(Csample* smp);
    virtual ~Csmpply() = default;

    // Makes the sample resident through cache (null: the process-wide one).
    void start(int key, bool melodic, Csmpcache* cache, bool verbose);
    // Per chunk: modulation step from the LFOs, the envelope and the bend.
    void pitch(const Clfo& modlfo, const Clfo& viblfo, const Cmodenv& modenv);
    void setbend(int32_t cents);
    // A new vibrato depth, heard from the next chunk on.
    void setvib(int32_t cents);
    void release();
    void stop() { state = plstop; }
    // Adopts the driving voice's position and steps (the right member of a stereo pair).
    void follow(const Csmpply& d);

    // Reads up to n frames (n <= chunk length) into out as floats in 16-bit units (the voice
    // scales them by 1/32768 together with its gain).
    // Returns the frames produced; fewer than n means the sample stopped.
    int read(float* out, int n);
    // Where the sample stood after a piece of readpieces.
    struct Cchunkend {
        int got;  // frames of the piece
        uint32_t pos;
        int state;
    };
    // Pieces of the given sizes one after another into out, as a read of each would give them
    // (the pitch stays as it is); stops after a piece that stopped the sample. Returns the pieces
    // read.
    int readpieces(float* out, const int* size, int np, Cchunkend* ends);
    // The least attenuation, in cB below full scale, that the frames still to be read can have
    // (0 when not known); or, from a position and state the sample had.
    float quietcb() const { return quietcb(pos, state); }
    float quietcb(uint32_t at, int st) const;

    Csample* smp;
    // The resident data this voice reads and its frames, as the cache gave them at the start: a
    // reload of the sample at a larger size for another voice leaves this one alone.
    const int16_t* buf = nullptr;
    uint32_t buflen = 0;
    int state = plstop;
    int32_t rootkey;   // generator 58 or the sample's root key
    int32_t coarse = 0, fine;  // semitones; cents (default: the sample's pitch correction)
    int32_t scale = 100;       // cents per key
    int32_t mode = 0;
    int32_t startofs = 0, endofs = 0, lsofs = 0, leofs = 0;  // frames
    int32_t modlfotopitch = 0, viblfotopitch = 0, modenvtopitch = 0;  // cents
    int32_t bend = 0;  // cents

    uint32_t pos = 0;
    double frac = 0;
    double base = 1;
    float modstep = 0;
    double dmodlfo = 0, dviblfo = 0, dmodenv = 0, dbend = 0;  // pitch deviations of the step
    int32_t end = 0, lpend = 0, lpstart = 0;
    double keyfreq = 0;
    bool noint = false;
    mutable int32_t loopatt = noatt;  // the loop's least attenuation (quietcb), once asked

private:
    struct Crun;
    int readrun(float* out, int n, Crun& run);
    bool advance();
};

// (2^(|m|/1200) - 1) x base, negated for negative m: a step change of m cents.
double pitchdev(int32_t cents, double base);
// (2^(m/1200) - 1) x base: the step change that moves the pitch by exactly m cents either way
// (a bend down to the range must not stop the sample).
double bendstep(int32_t cents, double base);
