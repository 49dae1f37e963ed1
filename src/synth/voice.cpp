#include "synth/voice.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

#include "bank/sf2file.h"
#include "base/settings.h"
#include "platform/msgbox.h"
#include "synth/rendctx.h"
#include "synth/vocunits.h"

namespace {
// The level in cB below full scale under which nothing reaches the 16-bit output: -96 dB, less
// the master volume and the limiter's make-up gain.
float floorcb(const Crendctx& ctx) {
    static const Csettings defaults;
    const Csettings& s = ctx.settings ? *ctx.settings : defaults;
    return 960.0f + 10.0f * float(s.mastervol + s.complevel);
}
}  // namespace

Cvoice::Cvoice(Crendctx& c, Csample* smp, Csmpcache* ch)
    : smpply(smp), filter(modenv, modlfo), volume(volenv, modlfo), ctx(c), cache(ch) {}

void Cvoice::applygen(uint16_t oper, uint16_t amount, bool additive) {
    const int32_t a = static_cast<int16_t>(amount);
    auto put = [&](int32_t& field) { field = additive ? field + a : a; };
    // Generators that only an instrument may set.
    auto inst = [&](int32_t& field) {
        if (!additive) field = a;
    };
    // Address offsets are the instrument's alone (ignored in a preset); like every instrument
    // generator, a zone's own value replaces its global zone's.
    auto ofs = [&](int k) {
        if (!additive) addrgen[k] = a;
    };
    switch (oper) {
    case 0: ofs(0); break;
    case 1: ofs(1); break;
    case 2: ofs(2); break;
    case 3: ofs(3); break;
    case 4: ofs(4); break;
    case 5: put(smpply.modlfotopitch); break;
    case 6: put(smpply.viblfotopitch); break;
    case 7: put(smpply.modenvtopitch); break;
    case 8: put(filter.fc); break;
    case 9: put(filter.q); break;
    case 10: put(filter.lfotofc); break;
    case 11: put(filter.envtofc); break;
    case 12: ofs(5); break;
    case 13: put(volume.lfotovol); break;
    case 15: put(chogen); break;
    case 16: put(revgen); break;
    case 17: put(pangen); break;
    case 21: put(modlfo.delay); break;
    case 22: put(modlfo.freq); break;
    case 23: put(viblfo.delay); break;
    case 24: put(viblfo.freq); break;
    case 25: put(modenv.delay); break;
    case 26: put(modenv.attack); break;
    case 27: put(modenv.hold); break;
    case 28: put(modenv.decay); break;
    case 29: put(modenv.sustain); break;
    case 30: put(modenv.release_); break;
    case 31: put(modenv.keyhold); break;
    case 32: put(modenv.keydecay); break;
    case 33: put(volenv.delay); break;
    case 34: put(volenv.attack); break;
    case 35: put(volenv.hold); break;
    case 36: put(volenv.decay); break;
    case 37: put(volenv.sustain); break;
    case 38: put(volenv.release_); break;
    case 39: put(volenv.keyhold); break;
    case 40: put(volenv.keydecay); break;
    case 45: ofs(6); break;
    case 46: inst(fixkey); break;
    case 47: inst(fixvel); break;
    case 48: put(volume.initatt); break;
    case 50: ofs(7); break;
    case 51: put(smpply.coarse); break;
    case 52:
        if (additive)
            smpply.fine += a;
        else
            smpply.fine = a + (smpply.smp ? smpply.smp->pitchcor : 0);
        break;
    case 54: inst(smpply.mode); break;
    case 56: put(smpply.scale); break;
    case 58: inst(smpply.rootkey); break;
    default:
        if (oper > 60 && ctx.settings && ctx.settings->verbose) {
            char text[80];
            std::snprintf(text, sizeof text, "Generator number: %u; Generator value: %u", unsigned(oper),
                          unsigned(amount));
            plat::msgbox(text, "Invalid Sound Font generator", plat::mbicon::warning);
        }
        break;
    }
}

void Cvoice::applyrange(const std::vector<Cgen>& gens, size_t first, size_t end, bool additive) {
    end = std::min(end, gens.size());
    for (size_t i = first; i < end; ++i) applygen(gens[i].oper, gens[i].amount, additive);
}

void Cvoice::finalize() {
    smpply.startofs = addrgen[0] + 32768 * addrgen[4];
    smpply.endofs = addrgen[1] + 32768 * addrgen[5];
    smpply.lsofs = addrgen[2] + 32768 * addrgen[6];
    smpply.leofs = addrgen[3] + 32768 * addrgen[7];
    vibgen = smpply.viblfotopitch;
    // A resonant filter lowers the note by half its peak's height, so that the peak stands out
    // without making the note louder.
    volume.resatt = filter.q > 0 ? 0.5f * float(filter.q) : 0.0f;
    modenv.finalize();
    volenv.finalize();
    viblfo.finalize();
    modlfo.finalize();
}

void Cvoice::pangains() {
    int32_t p = pangen + chanpan;
    if (p <= -500) {
        lgain = 1;
        rgain = 0;
    } else if (p >= 500) {
        lgain = 0;
        rgain = 1;
    } else {
        lgain = (500 - p) / 1000.0f;
        rgain = (500 + p) / 1000.0f;
    }
}

void Cvoice::setpan(int32_t pan) {
    chanpan = pan;
    pangains();
}

void Cvoice::setreverb(int32_t send) {
    float amt = ctx.settings ? ctx.settings->revamt : 0.0f;
    revlev = std::clamp(amt + (send + revgen) * 0.001f, 0.0f, 1.0f);
}

void Cvoice::setchorus(int32_t send) {
    float amt = ctx.settings ? ctx.settings->choramt : 0.0f;
    cholev = std::clamp(amt + (send + chogen) * 0.001f, 0.0f, 1.0f);
}

void Cvoice::start(const Cnoteparm& p) {
    smpply.bend = p.bend;
    smpply.viblfotopitch = p.vib < 0 ? vibgen : p.vib;
    setreverb(p.revsend);
    setchorus(p.chosend);
    if (p.pan < nopan) chanpan = p.pan;
    pangains();
    int k = fixkey != -1 ? fixkey : p.key;
    int v = fixvel != -1 ? fixvel : p.vel;
    k = std::clamp(k, 0, 127);
    v = std::clamp(v, 0, 127);
    key = k;
    // A pedal already down holds the note as if pressed while it sounds.
    pedal = p.sustain ? pedsustained : pedfree;
    offvel = -1;
    age = 0;
    inchunk = 0;
    pendvel = -1;
    faded = false;
    floor = floorcb(ctx);
    partner = nullptr;
    driver = nullptr;
    modenv.start(k);
    volenv.start(k);
    viblfo.start();
    modlfo.start();
    bool verbose = ctx.settings && ctx.settings->verbose;
    smpply.start(k, p.melodic, cache, verbose);
    volume.start(p.atten, v, p.soft, ctx.settings && ctx.settings->classicdyn);
    filter.start(v, ctx.settings && ctx.settings->classicdyn);
}

void Cvoice::releasenow() {
    if (faded) return;
    pendvel = -1;
    smpply.release();
    modenv.release();
    volenv.release();
}

void Cvoice::fade(int ticks) {
    releasenow();
    faded = true;
    pedal = pedfree;
    volenv.step = std::max(volenv.step, 1000.0f / float(ticks));
}


bool Cvoice::unheard(uint32_t pos, int state) const {
    if (volenv.stage < envdecay || volenv.value < 300) return false;
    if (volenv.stage == envdone) return true;
    // The LFO takes off at most its depth and the filter's resonance lifts at most its peak. While
    // the note is held, volume or expression may still swell it: only the voice's own attenuation
    // counts; in the release the channel's moves only toward its target.
    float att = volenv.value - float(std::abs(volume.lfotovol)) - float(std::max(filter.q, 0)) +
                smpply.quietcb(pos, state);
    if (volenv.stage < envrelease)
        att += float(volume.initatt) + volume.velatt;
    else
        att += std::min(volume.cur, volume.target);
    return att >= floor;
}

void Cvoice::noteoff(int vel) {
    switch (pedal) {
    case pedfree:
        if (age < minnote)
            pendvel = vel;
        else
            releasenow();
        break;
    case pedsustained:
        pedal = pedrelsust;
        offvel = vel;
        break;
    case pedsostheld:
        pedal = pedrelsost;
        offvel = vel;
        break;
    default: break;
    }
}

void Cvoice::sustain(bool on) {
    if (on) {
        if (pedal == pedfree) pedal = pedsustained;
    } else if (pedal == pedsustained) {
        pedal = pedfree;
    } else if (pedal == pedrelsust) {
        pedal = pedfree;
        releasenow();
    }
}

// Sostenuto holds the notes sounding when it goes down, not those started later.
void Cvoice::sostenutoon() {
    if (pedal == pedfree && volenv.stage < envrelease) pedal = pedsostheld;
}

void Cvoice::sostenutooff() {
    if (pedal == pedsostheld) {
        pedal = pedfree;
    } else if (pedal == pedrelsost) {
        pedal = pedfree;
        releasenow();
    }
}

void Cvoice::grow(uint32_t frames) {
    age += frames;
    if (pendvel >= 0 && age >= minnote) {
        int v = pendvel;
        pendvel = -1;
        noteoff(v);
    }
}

void Cvoice::tickall(bool vib) {
    filter.update();
    ticks(vib);
}

void Cvoice::ticks(bool vib) {
    modenv.tick();
    volenv.tick();
    if (vib) viblfo.tick();
    modlfo.tick();
}

namespace {

constexpr float inv16 = 1.0f / 32768.0f;  // samples arrive in 16-bit units

typedef float v4f __attribute__((vector_size(16)));

inline v4f ld(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void st(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }
inline v4f splat(float c) { return v4f{c, c, c, c}; }

typedef float v8f __attribute__((vector_size(32)));

// By reference: a vector passed by value would take another calling convention with AVX than without.
inline void ld8(v8f& v, const float* p) { std::memcpy(&v, p, sizeof v); }
inline void st8(float* p, const v8f& v) { std::memcpy(p, &v, sizeof v); }

// Adds l x c[0] and r x c[1] into d[0] and d[1], and so on for each of np pairs of buffers;
// one pass over the frames, eight at a time. The buffers and factors are held apart from the
// arrays they came in, which the writes could otherwise change for all the compiler knows.
template <int np>
inline void addpairs(float* const* dp, const float* __restrict l, const float* __restrict r, const float* cp, int n) {
    float* d[2 * np];
    float c[2 * np];
    for (int p = 0; p < 2 * np; ++p) {
        d[p] = dp[p];
        c[p] = cp[p];
    }
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        v8f lv, rv, x;
        ld8(lv, l + i);
        ld8(rv, r + i);
        for (int p = 0; p < np; ++p) {
            ld8(x, d[2 * p] + i);
            st8(d[2 * p] + i, x + c[2 * p] * lv);
            ld8(x, d[2 * p + 1] + i);
            st8(d[2 * p + 1] + i, x + c[2 * p + 1] * rv);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const v4f lv = ld(l + i), rv = ld(r + i);
        for (int p = 0; p < np; ++p) {
            st(d[2 * p] + i, ld(d[2 * p] + i) + splat(c[2 * p]) * lv);
            st(d[2 * p + 1] + i, ld(d[2 * p + 1] + i) + splat(c[2 * p + 1]) * rv);
        }
    }
    for (; i < n; ++i)
        for (int p = 0; p < np; ++p) {
            d[2 * p][i] += c[2 * p] * l[i];
            d[2 * p + 1][i] += c[2 * p + 1] * r[i];
        }
}

PERFRAME void addpairs1(float* const* d, const float* l, const float* r, const float* c, int n) {
    addpairs<1>(d, l, r, c, n);
}
PERFRAME void addpairs2(float* const* d, const float* l, const float* r, const float* c, int n) {
    addpairs<2>(d, l, r, c, n);
}
PERFRAME void addpairs3(float* const* d, const float* l, const float* r, const float* c, int n) {
    addpairs<3>(d, l, r, c, n);
}

}  // namespace

// The six buffers (from ctx.wrpos) get the left and right signals split into dry, chorus and
// reverb parts; or, with a scratch pair, the two signals are only summed there.
void Cvoice::mixlr(const float* l, const float* r, int n, uint32_t off, float gl, float gr, float* const* scratch) {
    if (scratch) {
        float* d[2] = {scratch[0] + off, scratch[1] + off};
        const float k[2] = {gl, gr};
        addpairs1(d, l, r, k, n);
        return;
    }
    splitmix(ctx, l, r, n, ctx.wrpos + off, gl, gr, cholev, revlev);
}

void splitmix(Crendctx& ctx, const float* l, const float* r, int n, uint32_t at, float gl, float gr, float c,
              float v) {
    // The dry part gives up the sends' share; with the General MIDI dynamics the output stage adds
    // that share back after the delay (Coutstg::wrrange).
    const float dry = 1 - c - v;
    float* d[6];
    float k[6];
    int np = 0;
    auto add = [&](int bl, float f) {
        ctx.dirty |= uint8_t(1 << (bl / 2));
        d[2 * np] = ctx.mix[bl] + at;
        d[2 * np + 1] = ctx.mix[bl + 1] + at;
        k[2 * np] = gl * f;
        k[2 * np + 1] = gr * f;
        ++np;
    };
    add(mixdryl, dry);
    if (v != 0) add(mixrevl, v);
    if (c != 0) add(mixchol, c);
    if (np == 1)
        addpairs1(d, l, r, k, n);
    else if (np == 2)
        addpairs2(d, l, r, k, n);
    else
        addpairs3(d, l, r, k, n);
}

// A chunk runs on across render calls (inchunk counts its frames so far): the envelopes and
// LFOs tick every 20 frames however densely the channel's messages cut the rendering.
void Cvoice::render(uint32_t n, float* const* scratch) {
    uint32_t at = 0;
    float buf[chunklen];
    while (n > 0 && smpply.state != plstop && !ctx.aborted()) {
        // (Calls of a few frames, between dense messages, take the chunks one by one.)
        if (n >= 2 * chunklen && steady()) {
            const uint32_t m = std::min<uint32_t>(n, Cahead::frames);
            Cahead a;
            prepare(a, m);
            if (filter.on()) filter.process(a.buf + a.span, a.read - a.span);
            mixahead(a, at, scratch);
            at += m;
            n -= m;
            continue;
        }
        if (inchunk == 0) {
            smpply.pitch(modlfo, viblfo, modenv);
            volume.update();
        }
        const int m = std::min<uint32_t>(n, uint32_t(chunklen - inchunk));
        int got = smpply.read(buf, m);
        if (filter.on()) filter.process(buf, got);
        const float g = volume.gain * inv16;
        if (g != 0) mixlr(buf, buf, got, at, lgain * g, rgain * g, scratch);
        at += static_cast<uint32_t>(m);
        n -= static_cast<uint32_t>(m);
        inchunk += m;
        if (inchunk < chunklen) break;
        inchunk = 0;
        tickall(true);
        chunkend(smpply.pos, smpply.state);
    }
    if (partner && smpply.state == plstop) partner->smpply.stop();
}

// After a chunk's controls ticked: ends a voice no longer heard (the sample at pos in state) and
// lets a waiting note off come. True when the voice ended.
bool Cvoice::chunkend(uint32_t pos, int state) {
    const bool end = volenv.done() || volume.deaf() || unheard(pos, state);
    if (end) smpply.stop();
    if (age < minnote) grow(chunklen);
    return end;
}

bool Cvoice::steady() const {
    // Nothing moves the pitch between chunks, and no note off waits for the chunks to pass (a
    // release may end the sample's loop).
    return smpply.dmodlfo == 0 && smpply.dviblfo == 0 && smpply.dmodenv == 0 && pendvel < 0;
}

// The frames of a steady voice, at most Cahead::frames: the sample is read for all its pieces
// at once (its chunks, and the ends of chunks before and after them) and the filter runs over
// as many as its coefficients and its blocks of four allow; the gain and the controls still go
// chunk by chunk, so that the frames are those of the pieces one by one. The frames still to be
// filtered (from span to read) and the mixing are left to the caller.
void Cvoice::prepare(Cahead& a, uint32_t n) {
    int np = 0;
    for (int in = inchunk; n > 0; in = 0) {
        const int m = std::min<int>(int(n), chunklen - in);
        a.size[np++] = m;
        n -= uint32_t(m);
    }
    int got = 0;
    if (inchunk > 0) got = smpply.readpieces(a.buf, a.size, 1, a.ends);
    // A chunk begins with the pitch its messages left (a bend, a vibrato depth).
    const int first = got;
    if (np > first && smpply.state != plstop) {
        smpply.pitch(modlfo, viblfo, modenv);
        got += smpply.readpieces(a.buf + (first ? a.size[0] : 0), a.size + first, np - first, a.ends + first);
    }
    a.span = a.read = 0;
    int off = 0, j = 0;
    while (j < got) {
        if (inchunk == 0) volume.update();
        a.gain[j] = volume.gain * inv16;
        a.read = off + a.ends[j].got;
        off += a.size[j];
        inchunk += a.size[j];
        if (inchunk < chunklen) {
            ++j;
            break;
        }
        inchunk = 0;
        // Frames filtered with the coefficients they were read under, in blocks of four from
        // the start of each piece as when the pieces come one by one.
        const bool moved = filter.on() && filter.moved();
        if (filter.on() && (moved || (a.read - a.span) % 4 != 0)) {
            filter.process(a.buf + a.span, a.read - a.span);
            a.span = a.read;
        }
        if (moved) filter.apply();
        ticks(true);
        // The sample read ahead may have stopped already: only this piece's end counts.
        const bool stop = chunkend(a.ends[j].pos, a.ends[j].state) || a.ends[j].state == plstop;
        ++j;
        if (stop) break;
    }
    a.np = j;
}

void Cvoice::mixahead(const Cahead& a, uint32_t at, float* const* scratch) {
    for (int j = 0, off = 0; j < a.np; off += a.size[j++]) {
        const float g = a.gain[j];
        if (g != 0) mixlr(a.buf + off, a.buf + off, a.ends[j].got, at + uint32_t(off), lgain * g, rgain * g, scratch);
    }
}

void Cvoice::rendertwo(Cvoice& w, uint32_t n, float* const* scratch, float* const* wscratch) {
    const bool both = steady() && w.steady() && filter.on() && w.filter.on() && !partner && !w.partner;
    if (both && n >= 2 * chunklen && n <= Cahead::frames && !finished() && !w.finished()) {
        Cahead a, b;
        prepare(a, n);
        w.prepare(b, n);
        processtwo(filter, a.buf + a.span, a.read - a.span, w.filter, b.buf + b.span, b.read - b.span);
        mixahead(a, 0, scratch);
        w.mixahead(b, 0, wscratch);
        return;
    }
    render(n, scratch);
    w.render(n, wscratch);
}

void Cvoice::renderpair(Cvoice& p, uint32_t n, float* const* scratch) {
    uint32_t at = 0;
    float sd[chunklen], sp[chunklen], l[chunklen], r[chunklen];
    while (n > 0 && smpply.state != plstop && !ctx.aborted()) {
        if (inchunk == 0) {
            smpply.pitch(modlfo, viblfo, modenv);
            volume.update();
            p.smpply.follow(smpply);
            p.volume.update();
        }
        const int m = std::min<uint32_t>(n, uint32_t(chunklen - inchunk));
        int got = smpply.read(sd, m);
        int gotp = p.smpply.read(sp, m);
        if (filter.on()) filter.process(sd, got);
        if (p.filter.on()) p.filter.process(sp, gotp);
        std::fill(sp + gotp, sp + got, 0.0f);
        const float gd = volume.gain * inv16, gp = p.volume.gain * inv16;
        const float dl = lgain * gd, dr = rgain * gd, pl = p.lgain * gp, pr = p.rgain * gp;
        for (int i = 0; i < got; ++i) {
            l[i] = dl * sd[i] + pl * sp[i];
            r[i] = dr * sd[i] + pr * sp[i];
        }
        mixlr(l, r, got, at, 1.0f, 1.0f, scratch);
        at += static_cast<uint32_t>(m);
        n -= static_cast<uint32_t>(m);
        inchunk += m;
        if (inchunk < chunklen) break;
        inchunk = 0;
        tickall(true);
        p.tickall(false);
        if (age < minnote) grow(chunklen);
        if (p.age < minnote) p.grow(chunklen);
        if (volenv.done() || (volume.deaf() && p.volume.deaf()) || (unheard() && p.unheard())) smpply.stop();
    }
    if (smpply.state == plstop) p.smpply.stop();
}

namespace {
// What a new-expression of a Cvoice would call, so that deleting the voice gives it back.
void* voiceroom() {
    if constexpr (alignof(Cvoice) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(sizeof(Cvoice), std::align_val_t(alignof(Cvoice)));
    else
        return ::operator new(sizeof(Cvoice));
}
void freeroom(void* p) {
    if constexpr (alignof(Cvoice) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(p, sizeof(Cvoice), std::align_val_t(alignof(Cvoice)));
    else
        ::operator delete(p, sizeof(Cvoice));
}
}  // namespace

Cvoicemem::Cvoicemem(uint32_t n) : ring(new void*[n]), size(n) { fill(); }

Cvoicemem::~Cvoicemem() {
    for (uint32_t h = head.load(); h != tail.load(); ++h) freeroom(ring[h & (size - 1)]);
}

void Cvoicemem::fill() {
    uint32_t t = tail.load(std::memory_order_relaxed);
    const uint32_t h = head.load(std::memory_order_acquire);
    for (; t - h < size; ++t) ring[t & (size - 1)] = voiceroom();
    tail.store(t, std::memory_order_release);
}

void* Cvoicemem::get() {
    const uint32_t h = head.load(std::memory_order_relaxed);
    if (h == tail.load(std::memory_order_acquire)) return nullptr;
    void* p = ring[h & (size - 1)];
    head.store(h + 1, std::memory_order_release);
    return p;
}
