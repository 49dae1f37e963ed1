// The preset player of one channel: the tree of preset, instrument and zone players and their voices.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/prszon.h"

struct Crendctx;
class Csf2file;

class Cprsply;

struct Cvictim {
    Cprsply* owner = nullptr;
    Czonply* zone = nullptr;
    Cvoice* voice = nullptr;
    bool releasing = false;
    float gain = 0;
};

// Frames every voice of a player renders before the next voice takes its turn (50 chunks).
constexpr uint32_t stretch = 1000;

class Cprsply {
public:
    // A player without a preset: silent.
    explicit Cprsply(Crendctx& ctx) : ctx(ctx) {}
    // The preset (bankno, prog) of bank; a preset it lacks gives a silent player (and a warning
    // while verbose is on).
    // ctl: the channel's controller state, read by the zone players for as long as they live.
    Cprsply(Crendctx& ctx, Csf2file* bank, int chan, int bankno, int prog, const Cctlstate& ctl);
    // The zone players read ctl from now on (a player built for one channel, played by another).
    void bindctl(const Cctlstate& ctl);
    virtual ~Cprsply();

    // A channel message (cmd = status >> 4), passed down to the zone players that need it.
    void command(int cmd, int d1, int d2);
    // Adds n frames of every sounding voice into the mix buffers from ctx.wrpos on.
    // The write position is left where it was; the channel moves it.
    void render(uint32_t n);
    bool sounding() const { return nsounding > 0; }
    // Every voice goes into its release.
    void releaseall();
    // The voice to give up first when the channel has too many: a releasing one before one that
    // still plays, the quietest of them. Keeps best unless this player has a better one.
    void victim(Cvictim& best);
    // Takes the voice victim found off its zone at once.
    void steal(const Cvictim& v);

    int nsounding = 0;
    int chan = 0;
    Cgenrange presglobal;
    // In reverse of the preset's zone order.
    std::vector<std::unique_ptr<Cprszon>> nodes;

protected:
    Crendctx& ctx;

private:
    void count();
    bool verbose() const;
    uint32_t serial = 0;
    std::vector<int> xclasses;
    std::unique_ptr<float[]> scratchmem{new float[2 * stretch]};
    float* scratch[2] = {scratchmem.get(), scratchmem.get() + stretch};
};

// Index of the preset (bank, prog) in the bank's preset list, the terminal record excluded;
// -1 when there is none.
int findpreset(const Csf2file& bank, int bankno, int prog);
