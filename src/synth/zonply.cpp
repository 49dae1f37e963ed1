#include "synth/zonply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bank/sf2file.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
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

Czonply::Czonply(Crendctx& c, Csf2file& b, int ch) : ctx(c), bank(b), chan(ch) {}

Czonply::~Czonply() = default;

float Czonply::atten() const {
    float a = 1000;
    if (ctl.volume != 0 && ctl.expression != 0)
        a = static_cast<float>(-200.0 * std::log10(ctl.volume * ctl.expression / (127.0 * 127.0)));
    if (ctx.chaninfo && chan >= 0 && chan < nchan) a -= static_cast<float>((*ctx.chaninfo)[chan].gain);
    return a;
}

Cvoice* Czonply::take() {
    Cvoice* v = pool;
    if (v) {
        pool = v->next;
    } else {
        voices.push_back(std::make_unique<Cvoice>(ctx, sample, bank.cache));
        v = voices.back().get();
        v->applyrange(bank.igens, instglobal.first, instglobal.end, false);
        v->applyrange(bank.igens, own.first, own.end, false);
        v->applyrange(bank.pgens, presglobal.first, presglobal.end, true);
        v->applyrange(bank.pgens, preszone.first, preszone.end, true);
        v->finalize();
    }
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

void Czonply::releaseall(uint32_t serial) {
    for (Cvoice* v = head; v; v = v->next)
        if (!v->finished() && v->serial != serial) v->releasenow();
}

void Czonply::noteon(int key, int vel, uint32_t serial) {
    if (exclass != 0) releaseall(serial);
    for (Cvoice* v = head; v; v = v->next)
        if (v->key == key && v->serial != serial) {
            v->releasenow();
            break;
        }
    if (partner == this) return;  // the right half starts both

    Cnoteparm p;
    p.key = key;
    p.vel = vel;
    p.atten = atten();
    p.bend = ctl.bendrange * ctl.bend / 8192;
    p.revsend = ctl.revsend;
    p.chosend = ctl.chosend;
    p.pan = ctl.pan;
    p.melodic = chan != drumchan;
    p.sostenuto = ctl.sostenuto;
    p.soft = ctl.soft;
    Cvoice* v = take();
    v->serial = serial;
    v->start(p);
    if (partner) {
        const Cctlstate& pc = partner->ctl;
        Cnoteparm q = p;
        q.atten = partner->atten();
        q.bend = pc.bendrange * pc.bend / 8192;
        q.revsend = pc.revsend;
        q.chosend = pc.chosend;
        q.pan = pc.pan;
        q.sostenuto = pc.sostenuto;
        q.soft = pc.soft;
        Cvoice* w = partner->take();
        w->serial = serial;
        w->start(q);
        v->partner = w;
        w->driver = v;
    }
}

void Czonply::control(int cc, int value) {
    switch (cc) {
    case 1: each([&](Cvoice& v) { v.setvibdepth(vibdepth(value)); }); break;
    case 6: ctl.datamsb = value; break;
    case 7:
    case 11: {
        (cc == 7 ? ctl.volume : ctl.expression) = value;
        float a = atten();
        each([&](Cvoice& v) { v.setatten(a); });
        break;
    }
    case 10:
        ctl.pan = (value * 500 - 32000) / 64;
        each([&](Cvoice& v) { v.setpan(ctl.pan); });
        break;
    case 38:
        ctl.datalsb = value;
        if (ctl.rpnmsb == 0 && ctl.rpnlsb == 0) ctl.bendrange = ctl.datamsb * 100 + value;
        break;
    case 64: each([&](Cvoice& v) { v.sustain(value >= 64); }); break;
    case 66: {
        bool on = value >= 64;
        bool was = ctl.sostenuto;
        ctl.sostenuto = on;
        if (was && !on) each([](Cvoice& v) { v.sostenutooff(); });
        break;
    }
    case 67: ctl.soft = value >= 64; break;
    case 91:
        ctl.revsend = value * 200 / 128;
        each([&](Cvoice& v) { v.setreverb(ctl.revsend); });
        break;
    case 93:
        ctl.chosend = value * 200 / 128;
        each([&](Cvoice& v) { v.setchorus(ctl.chosend); });
        break;
    case 100: ctl.rpnlsb = value; break;
    case 101: ctl.rpnmsb = value; break;
    case 120:
        for (Cvoice* v = head; v; v = v->next) v->remove();
        break;
    case 121:
        ctl.expression = 127;
        ctl.sostenuto = false;
        ctl.soft = false;
        ctl.bend = 0;
        ctl.bendrange = 200;
        each([](Cvoice& v) {
            v.setvibdepth(0);
            v.sustain(false);
        });
        break;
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
        int32_t b = d1 + 128 * d2 - 8192;
        if (b == ctl.bend) break;
        ctl.bend = b;
        int32_t cents = b * ctl.bendrange / 8192;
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
            float* const* t = (to && v->cholev == c && v->revlev == r) ? to : nullptr;
            if (partner && v->partner && v->partner->driver == v) {
                v->renderpair(*v->partner, n, t);
            } else {
                v->partner = nullptr;
                v->render(n, t);
            }
        }
        v = next;
    }
    if (to) splitmix(ctx, to[0], to[1], static_cast<int>(n), ctx.wrpos, 1.0f, 1.0f, c, r);
}
