// One instrument zone on one channel: its ranges, sample, generator ranges, stereo partner and
// exclusive class, the channel's controller state, its sounding voices and a pool of finished ones.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/voice.h"

struct Crendctx;
class Csf2file;
struct Csample;

// A span of generators in the bank's pgens or igens: [first, end).
struct Cgenrange {
    size_t first = 0, end = 0;
    bool empty() const { return first >= end; }
};

// What a channel's controllers have set. The channel keeps it, whether or not a note sounds and
// across program changes; its zone players read it.
struct Cctlstate {
    int32_t volume = 100;
    int32_t expression = 127;
    bool sustain = false;
    bool sostenuto = false;
    bool soft = false;
    int32_t mod = 0;   // modulation wheel
    int32_t bend = 0;  // -8192 .. 8191
    int32_t revsend = 0, chosend = 0;
    int32_t pan = nopan;
    int32_t rpnmsb = -1, rpnlsb = -1;
    int32_t datamsb = 0, datalsb = 0;
    int32_t bendrange = 200;  // cents

    // Takes a control change into the state.
    void control(int cc, int value);
    // Cents of the bend: either end of the wheel is exactly the range.
    int32_t bendcents() const { return bend < 0 ? bend * bendrange / 8192 : bend * bendrange / 8191; }
};

// Controllers the channel understands; anything else is reported once per message.
bool knowncc(int cc);
// Vibrato depth in cents from a modulation wheel or pressure value.
inline int32_t vibdepth(int value) { return value * 50 / 128; }
// The modulation wheel's vibrato depth; at rest the zone's own (-1).
inline int32_t moddepth(int value) { return value > 0 ? vibdepth(value) : -1; }

class Czonply {
public:
    Czonply(Crendctx& ctx, Csf2file& bank, int chan, const Cctlstate& ctl);
    virtual ~Czonply();
    Czonply(const Czonply&) = delete;
    Czonply& operator=(const Czonply&) = delete;

    // Handles one message; returns the zone's exclusive class when a note on started it, else 0.
    // serial tells the voices started by this message, which it must never release.
    int command(int cmd, int d1, int d2, uint32_t serial);
    // Releases every voice (exclusive classes) except those started by this message.
    void releaseall(uint32_t serial);
    // The key struck again: its older voices here end with a short fade.
    void restrike(int key, uint32_t serial);
    // scratch: two buffers of at least n frames the zone may use to sum its voices (or null).
    void render(uint32_t n, float* const* scratch);
    Cvoice* take();
    // n more voices made ready in the pool, with memory of their own (not the render thread's).
    void ready(int n);
    // Stops v (and the other half of its pair) and takes it off the sounding list at once.
    void steal(Cvoice* v);

    int sounding = 0;
    Czonply* partner = nullptr;  // this zone itself for the left half of a pair
    Csample* sample = nullptr;
    int32_t smpindex = -1;
    Cgenrange own, instglobal, preszone, presglobal;
    int keylo = 0, keyhi = 127, vello = 0, velhi = 127;
    int exclass = 0;
    const Cctlstate* ctl;  // the channel's, which may hand the player on to another channel

    Cvoice* head = nullptr;  // sounding, most recently started first
    Cvoice* pool = nullptr;  // finished, kept for reuse (linked by next)

private:
    float atten() const;
    void noteon(int key, int vel, uint32_t serial);
    void control(int cc, int value);
    void unlink(Cvoice* v);
    void topool(Cvoice* v);
    Cvoice* make(void* room);
    template <class F>
    void each(F f) {
        for (Cvoice* v = head; v; v = v->next)
            if (!v->finished()) f(*v);
    }
    bool inkeys(int k) const { return k >= keylo && k <= keyhi; }

    Crendctx& ctx;
    Csf2file& bank;
    int chan;
    // Every voice object made here, linked through the voices themselves: making one allocates
    // nothing beyond the voice, which the live path takes from memory set aside.
    Cvoice* made = nullptr;
};
