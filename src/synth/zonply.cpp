#include "synth/zonply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "bank/sf2file.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "synth/dynamics.h"
#include "platform/msgbox.h"
#include "synth/prsply.h"
#include "synth/rendctx.h"

bool knowncc(int cc) {
    switch (cc) {
    case 1: case 6: case 7: case 9: case 10: case 11: case 38: case 64: case 66: case 67:
    case 91: case 93: case 94: case 98: case 99: case 100: case 101: case 120: case 121: case 123:
        return true;
    default:
        return false;
    }
}

void Cctlstate::control(int cc, int value) {
    switch (cc) {
    case 1: mod = value; break;
    case 6:
        // Most songs send only the MSB: it sets whole semitones at once, an LSB may add cents.
        datamsb = value;
        datalsb = 0;
        if (rpnmsb == 0 && rpnlsb == 0) bendrange = value * 100;
        break;
    case 7: volume = value; break;
    case 10: pan = (value * 500 - 32000) / 64; break;
    case 11: expression = value; break;
    case 38:
        datalsb = value;
        if (rpnmsb == 0 && rpnlsb == 0) bendrange = datamsb * 100 + value;
        break;
    case 64: sustain = value >= 64; break;
    case 66: sostenuto = value >= 64; break;
    case 67: soft = value >= 64; break;
    case 91: revsend = value * 200 / 128; break;
    case 93: chosend = value * 200 / 128; break;
    case 98:
    case 99:
        // A non-registered parameter is selected: data entry no longer reaches the bend range.
        rpnmsb = rpnlsb = -1;
        break;
    case 100: rpnlsb = value; break;
    case 101: rpnmsb = value; break;
    case 121:
        // What the MIDI recommendation for this message resets; volume, pan, the sends and the
        // bend range stay.
        mod = 0;
        expression = 127;
        sustain = sostenuto = soft = false;
        bend = 0;
        rpnmsb = rpnlsb = -1;
        break;
    default: break;
    }
}

Czonply::Czonply(Crendctx& c, Csf2file& b, int ch, const Cctlstate& cs) : ctl(&cs), ctx(c), bank(b), chan(ch) {}

Czonply::~Czonply() {
    while (Cvoice* v = made) {
        made = v->made;
        delete v;
    }
}

float Czonply::atten() const {
    float a = 1000;
    if (ctl->volume != 0 && ctl->expression != 0)
        a = dynatt(ctl->volume * ctl->expression / (127.0 * 127.0), ctx.settings && ctx.settings->classicdyn);
    if (ctx.chaninfo && chan >= 0 && chan < nchan) a -= static_cast<float>((*ctx.chaninfo)[chan].gain);
    return a;
}

Cvoice* Czonply::make(void* room) {
    Cvoice* v = room ? new (room) Cvoice(ctx, sample, bank.cache) : new Cvoice(ctx, sample, bank.cache);
    v->made = made;
    made = v;
    v->applyrange(bank.igens, instglobal.first, instglobal.end, false);
    v->applyrange(bank.igens, own.first, own.end, false);
    // The preset zone's own generator supersedes the preset global zone's of the same kind (an
    // accordion's global 9 dB and its zone's 15 dB make 15 dB, not 24).
    uint64_t local = 0;
    for (size_t i = preszone.first; i < std::min(preszone.end, bank.pgens.size()); ++i)
        if (bank.pgens[i].oper < 64) local |= uint64_t(1) << bank.pgens[i].oper;
    for (size_t i = presglobal.first; i < std::min(presglobal.end, bank.pgens.size()); ++i) {
        const Cgen& g = bank.pgens[i];
        if (g.oper >= 64 || !(local >> g.oper & 1)) v->applygen(g.oper, g.amount, true);
    }
    v->applyrange(bank.pgens, preszone.first, preszone.end, true);
    v->finalize();
    return v;
}

void Czonply::ready(int n) {
    for (int i = 0; i < n; ++i) {
        Cvoice* v = make(nullptr);
        v->next = pool;
        pool = v;
    }
}

Cvoice* Czonply::take() {
    Cvoice* v = pool;
    if (v)
        pool = v->next;
    else
        v = make(ctx.voicemem ? ctx.voicemem->get() : nullptr);
    v->prev = nullptr;
    v->next = head;
    if (head) head->prev = v;
    head = v;
    ++sounding;
    return v;
}

void Czonply::unlink(Cvoice* v) {
    if (v->prev)
        v->prev->next = v->next;
    else
        head = v->next;
    if (v->next) v->next->prev = v->prev;
    --sounding;
}

void Czonply::topool(Cvoice* v) {
    unlink(v);
    if (v->partner) {
        v->partner->smpply.stop();
        v->partner->driver = nullptr;
        v->partner = nullptr;
    }
    v->driver = nullptr;
    v->prev = nullptr;
    v->next = pool;
    pool = v;
}

void Czonply::steal(Cvoice* v) {
    if (Cvoice* w = v->partner; w && partner && partner != this) {
        w->remove();
        w->driver = nullptr;
        v->partner = nullptr;
        for (Cvoice* u = partner->head; u; u = u->next)
            if (u == w) {
                partner->topool(w);
                break;
            }
    }
    v->remove();
    topool(v);
}

void Czonply::releaseall(uint32_t serial) {
    for (Cvoice* v = head; v; v = v->next)
        if (!v->finished() && v->serial != serial) v->releasenow();
}

void Czonply::restrike(int key, uint32_t serial) {
    for (Cvoice* v = head; v; v = v->next)
        if (!v->finished() && v->key == key && v->serial != serial) v->fade(restriketicks);
}

void Czonply::noteon(int key, int vel, uint32_t serial) {
    if (exclass != 0) releaseall(serial);
    // The key's older voices were faded by the preset (Cprsply::command) before this note-on.
    if (partner == this) return;  // the right half starts both

    Cnoteparm p;
    p.key = key;
    p.vel = vel;
    p.atten = atten();
    p.bend = ctl->bendcents();
    p.revsend = ctl->revsend;
    p.chosend = ctl->chosend;
    p.pan = ctl->pan;
    p.melodic = chan != drumchan;
    p.sustain = ctl->sustain;
    p.soft = ctl->soft;
    p.vib = moddepth(ctl->mod);
    Cvoice* v = take();
    v->serial = serial;
    v->start(p);
    v->born = ctx.clock + ctx.wrpos;
    if (partner) {
        // The pair's halves read the same channel state.
        Cvoice* w = partner->take();
        w->serial = serial;
        w->start(p);
        w->born = v->born;
        v->partner = w;
        w->driver = v;
    }
}

// The channel has already taken the change into its state; the sounding voices follow it.
void Czonply::control(int cc, int value) {
    switch (cc) {
    case 1: each([&](Cvoice& v) { v.setvibdepth(moddepth(value)); }); break;
    case 6:
    case 38: {
        const int32_t cents = ctl->bendcents();
        each([&](Cvoice& v) { v.setbend(cents); });
        break;
    }
    case 7:
    case 11: {
        float a = atten();
        each([&](Cvoice& v) { v.setatten(a); });
        break;
    }
    case 10: each([&](Cvoice& v) { v.setpan(ctl->pan); }); break;
    case 64: each([&](Cvoice& v) { v.sustain(value >= 64); }); break;
    case 66:
        if (value >= 64)
            each([](Cvoice& v) { v.sostenutoon(); });
        else
            each([](Cvoice& v) { v.sostenutooff(); });
        break;
    case 91: each([&](Cvoice& v) { v.setreverb(ctl->revsend); }); break;
    case 93: each([&](Cvoice& v) { v.setchorus(ctl->chosend); }); break;
    case 120:
        for (Cvoice* v = head; v; v = v->next) v->remove();
        break;
    case 121: {
        float a = atten();
        each([&](Cvoice& v) {
            v.setvibdepth(-1);
            v.setbend(0);
            v.setatten(a);
            v.sustain(false);
            v.sostenutooff();
        });
        break;
    }
    case 123: each([](Cvoice& v) { v.releasenow(); }); break;
    default: break;  // the preset player reports unknown controllers once per message
    }
}

int Czonply::command(int cmd, int d1, int d2, uint32_t serial) {
    switch (cmd) {
    case 8:
        if (inkeys(d1))
            for (Cvoice* v = head; v; v = v->next)
                if (v->key == d1) {
                    v->noteoff(d2);
                    break;
                }
        break;
    case 9:
        if (d2 == 0) return command(8, d1, 0, serial);
        if (!sample || !inkeys(d1) || d2 < vello || d2 > velhi) break;
        noteon(d1, d2, serial);
        return exclass;
    case 10:
        for (Cvoice* v = head; v; v = v->next)
            if (!v->finished() && v->key == d1) v->setvibdepth(vibdepth(d2));
        break;
    case 11: control(d1, d2); break;
    case 13: each([&](Cvoice& v) { v.setvibdepth(vibdepth(d1)); }); break;
    case 14: {
        const int32_t cents = ctl->bendcents();
        each([&](Cvoice& v) { v.setbend(cents); });
        break;
    }
    default: break;  // reported by the preset player
    }
    return 0;
}

void Czonply::render(uint32_t n, float* const* scratch) {
    // Voices of one zone share their chorus and reverb levels: with more than one sounding they
    // are summed in the scratch pair first and split into the six buffers once.
    Cvoice* lead = nullptr;
    int live = 0;
    if (scratch && partner != this)
        for (Cvoice* v = head; v; v = v->next)
            if (!v->finished()) {
                if (!lead) lead = v;
                ++live;
            }
    float* const* to = nullptr;
    if (live > 1 && n <= stretch) {
        std::fill(scratch[0], scratch[0] + n, 0.0f);
        std::fill(scratch[1], scratch[1] + n, 0.0f);
        to = scratch;
    }
    const float c = lead ? lead->cholev : 0, r = lead ? lead->revlev : 0;
    for (Cvoice* v = head; v;) {
        Cvoice* next = v->next;
        if (partner == this) {
            // Left half: its driver renders it; one whose driver is gone can never finish otherwise.
            if (!v->driver || v->driver->partner != v || v->driver->finished()) v->smpply.stop();
            if (v->finished()) topool(v);
        } else if (v->finished()) {
            topool(v);
        } else {
            auto mix = [&](const Cvoice* u) { return (to && u->cholev == c && u->revlev == r) ? to : nullptr; };
            auto paired = [&](const Cvoice* u) { return partner && u->partner && u->partner->driver == u; };
            if (paired(v)) {
                v->renderpair(*v->partner, n, mix(v));
            } else if (next && !next->finished() && !paired(next) && v->filter.on() && next->filter.on()) {
                v->partner = next->partner = nullptr;
                v->rendertwo(*next, n, mix(v), mix(next));
                next = next->next;
            } else {
                v->partner = nullptr;
                v->render(n, mix(v));
            }
        }
        v = next;
    }
    if (to) splitmix(ctx, to[0], to[1], static_cast<int>(n), ctx.wrpos, 1.0f, 1.0f, c, r);
}
