// One sounding note of one instrument zone: sample player, two envelopes, two LFOs, filter and
// volume, mixed panned into the dry, chorus and reverb buffers of the render context.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/filter.h"
#include "synth/lfo.h"
#include "synth/modenv.h"
#include "synth/smpply.h"
#include "synth/volenv.h"
#include "synth/vocunits.h"
#include "synth/volume.h"

struct Crendctx;
struct Csample;
struct Cgen;
class Csmpcache;

enum pedalstate { pedfree, pedsustained, pedsostheld, pedrelsust, pedrelsost };

// What a note brings to a voice when it starts.
struct Cnoteparm {
    int key = 60;
    int vel = 127;
    float atten = 0;       // cB
    int32_t bend = 0;      // cents
    int32_t revsend = 0;   // 0.1 %
    int32_t chosend = 0;   // 0.1 %
    int32_t pan = 2000;    // 0.1 %; 2000 = the channel has none
    bool melodic = true;
    bool sustain = false;  // the sustain pedal is down
    bool soft = false;
    int32_t vib = -1;      // vibrato depth in cents; -1: the zone's own
};

constexpr int32_t nopan = 2000;

// Adds l x gl and r x gr into the six mix buffers from frame at: the dry part (whole, or 1 - c - v
// with the classic dynamics), chorus (c) and reverb (v) parts.
void splitmix(Crendctx& ctx, const float* l, const float* r, int n, uint32_t at, float gl, float gr, float c,
              float v);

class Cvoice {
public:
    Cvoice(Crendctx& ctx, Csample* smp, Csmpcache* cache);
    virtual ~Cvoice() = default;
    Cvoice(const Cvoice&) = delete;
    Cvoice& operator=(const Cvoice&) = delete;

    // One generator, absolute (instrument level) or additive (preset level).
    void applygen(uint16_t oper, uint16_t amount, bool additive);
    // Generators [first, end) of a list; indices beyond the list are ignored.
    void applyrange(const std::vector<Cgen>& gens, size_t first, size_t end, bool additive);
    void finalize();
    void start(const Cnoteparm& p);

    // Adds n frames from ctx.wrpos on; the write position itself is left alone. With scratch
    // (two buffers of n frames) the panned signal is summed there instead, for the caller to
    // split into the mix buffers with this voice's chorus and reverb levels.
    void render(uint32_t n, float* const* scratch = nullptr);
    // Renders this voice, then w (another voice without a partner): filtered steady voices
    // have their filters run side by side.
    void rendertwo(Cvoice& w, uint32_t n, float* const* scratch, float* const* wscratch);
    // Renders this voice with its partner (the other half of a stereo pair) in one loop.
    void renderpair(Cvoice& p, uint32_t n, float* const* scratch = nullptr);

    bool finished() const { return smpply.state == plstop; }
    void releasenow();
    // A release over at most ticks control ticks per 100 dB that no later note off, pedal or
    // controller slows down: for a voice given up to the polyphony limit (fadeticks) and for a key
    // struck again (restriketicks).
    void fade(int ticks = fadeticks);
    bool fading() const { return faded; }
    // The voice can no longer reach the 16-bit output: its envelope only falls from here and its
    // level, master gain included, is below -96 dB full scale.
    bool unheard() const { return unheard(smpply.pos, smpply.state); }
    // The same with the sample at a position and state it had.
    bool unheard(uint32_t pos, int state) const;
    void noteoff(int vel);
    void sustain(bool on);
    void sostenutoon();
    void sostenutooff();
    void remove() { smpply.stop(); }

    // cents < 0: back to the zone's own depth.
    void setvibdepth(int32_t cents) { smpply.setvib(cents < 0 ? vibgen : cents); }
    void setbend(int32_t cents) { smpply.setbend(cents); }
    void setatten(float atten) { volume.setatten(atten); }
    void setpan(int32_t pan);
    void setreverb(int32_t send);
    void setchorus(int32_t send);

    Cvoice* next = nullptr;
    Cvoice* prev = nullptr;
    int key = -1;
    Cvoice* made = nullptr;     // the next voice its zone owns
    Cvoice* partner = nullptr;  // the other half this voice drives
    Cvoice* driver = nullptr;   // set on a partner while its driver renders it
    uint32_t serial = 0;        // the message that started the voice

    Cmodenv modenv;
    Cvolenv volenv;
    Clfo viblfo, modlfo;
    Csmpply smpply;
    Cfilter filter;
    Cvolume volume;

    float lgain = 0.5f, rgain = 0.5f;
    int offvel = -1;
    uint32_t age = 0;       // frames played since the start (counted per chunk)
    int inchunk = 0;        // frames of the current chunk already rendered
    int pendvel = -1;       // a note off waiting for minnote frames, or -1
    int32_t fixkey = -1, fixvel = -1;
    // The instrument's address offset generators (start, end, loop start, loop end; fine then
    // coarse), kept apart so that a zone's own value replaces its global zone's.
    int32_t addrgen[8] = {};
    int32_t revgen = 0, chogen = 0, pangen = 0, vibgen = 0;
    float revlev = 0, cholev = 0;
    int32_t chanpan = 0;
    int pedal = pedfree;
    bool faded = false;
    float floor = 0;    // cB below full scale that no longer reaches the output (unheard)
    uint64_t born = 0;  // frame of the rendering at which the voice started

private:
    void pangains();
    void tickall(bool vib);
    void grow(uint32_t frames);
    void ticks(bool vib);
    bool chunkend(uint32_t pos, int state);
    bool steady() const;
    // The pieces of a steady voice read ahead (prepare), their gains and where they end.
    struct Cahead {
        static constexpr int pieces = 52;
        static constexpr uint32_t frames = (pieces - 2) * chunklen;
        float buf[pieces * chunklen];
        Csmpply::Cchunkend ends[pieces];
        float gain[pieces];
        int size[pieces];
        int np;    // pieces to mix
        int span;  // the first frame not yet filtered
        int read;  // frames read in those pieces
    };
    void prepare(Cahead& a, uint32_t n);
    void mixahead(const Cahead& a, uint32_t at, float* const* scratch);
    void mixlr(const float* l, const float* r, int n, uint32_t off, float gl, float gr, float* const* scratch);
    Crendctx& ctx;
    Csmpcache* cache;
};

// Memory for voices, set aside by one thread (the sender of a live synthesizer) for another that
// must not allocate (its render thread) to build voices in. Single producer, single consumer.
class Cvoicemem {
public:
    explicit Cvoicemem(uint32_t size);  // a power of two
    ~Cvoicemem();
    Cvoicemem(const Cvoicemem&) = delete;
    Cvoicemem& operator=(const Cvoicemem&) = delete;

    // Producer: tops the stock up to its size.
    void fill();
    // Consumer: room for one Cvoice, which `delete` frees as if made by `new`; null when none is left.
    void* get();

private:
    std::unique_ptr<void*[]> ring;
    uint32_t size;
    std::atomic<uint32_t> head{0}, tail{0};
};
