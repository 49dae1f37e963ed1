#include "synth/voice.h"

#include <algorithm>
#include <cstdio>

#include "bank/sf2file.h"
#include "base/settings.h"
#include "platform/msgbox.h"
#include "synth/rendctx.h"
#include "synth/vocunits.h"

Cvoice::Cvoice(Crendctx& c, Csample* smp, Csmpcache* ch)
    : smpply(smp), filter(modenv, modlfo), volume(volenv, modlfo), ctx(c), cache(ch) {}

void Cvoice::applygen(uint16_t oper, uint16_t amount, bool additive) {
    const int32_t a = static_cast<int16_t>(amount);
    auto put = [&](int32_t& field) { field = additive ? field + a : a; };
    // Generators that only an instrument may set.
    auto inst = [&](int32_t& field) {
        if (!additive) field = a;
    };
    // Address offsets add up even at instrument level, so a global zone's and the zone's sum.
    auto ofs = [&](int32_t& field, int32_t unit) {
        if (!additive) field += a * unit;
    };
    switch (oper) {
    case 0: ofs(smpply.startofs, 1); break;
    case 1: ofs(smpply.endofs, 1); break;
    case 2: ofs(smpply.lsofs, 1); break;
    case 3: ofs(smpply.leofs, 1); break;
    case 4: ofs(smpply.startofs, 32768); break;
    case 5: put(smpply.modlfotopitch); break;
    case 6: put(smpply.viblfotopitch); break;
    case 7: put(smpply.modenvtopitch); break;
    case 8: put(filter.fc); break;
    case 9: put(filter.q); break;
    case 10: put(filter.lfotofc); break;
    case 11: put(filter.envtofc); break;
    case 12: ofs(smpply.endofs, 32768); break;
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
    case 45: ofs(smpply.lsofs, 32768); break;
    case 46: inst(fixkey); break;
    case 47: inst(fixvel); break;
    case 48: put(volume.initatt); break;
    case 50: ofs(smpply.leofs, 32768); break;
    case 51: put(smpply.coarse); break;
    case 52:
        if (additive)
            smpply.fine += a;
        else
            smpply.fine = a + (smpply.smp ? smpply.smp->pitchcor : 0);
        break;
    case 54: inst(smpply.mode); break;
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
    setreverb(p.revsend);
    setchorus(p.chosend);
    if (p.pan < nopan) chanpan = p.pan;
    pangains();
    int k = fixkey != -1 ? fixkey : p.key;
    int v = fixvel != -1 ? fixvel : p.vel;
    k = std::clamp(k, 0, 127);
    v = std::clamp(v, 0, 127);
    key = k;
    pedal = p.sostenuto ? pedsostheld : pedfree;
    offvel = -1;
    partner = nullptr;
    driver = nullptr;
    modenv.start(k);
    volenv.start(k);
    viblfo.start();
    modlfo.start();
    bool verbose = ctx.settings && ctx.settings->verbose;
    smpply.start(k, p.melodic, cache, verbose);
    volume.start(p.atten, v, p.soft);
    filter.start(v);
}

void Cvoice::releasenow() {
    smpply.release();
    modenv.release();
    volenv.release();
}

void Cvoice::noteoff(int vel) {
    switch (pedal) {
    case pedfree: releasenow(); break;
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

void Cvoice::sostenutooff() {
    if (pedal == pedsostheld) {
        pedal = pedfree;
    } else if (pedal == pedrelsost) {
        pedal = pedfree;
        releasenow();
    }
}

void Cvoice::tickall(bool vib) {
    filter.update();
    modenv.tick();
    volenv.tick();
    if (vib) viblfo.tick();
    modlfo.tick();
}

namespace {

template <bool cho, bool rev>
inline void mixmono(float* const* mix, uint32_t at, const float* s, int n, float dl, float dr, float cl,
                    float cr, float rl, float rr) {
    float* a = mix[mixdryl] + at;
    float* b = mix[mixdryr] + at;
    float* c = mix[mixchol] + at;
    float* d = mix[mixchor] + at;
    float* e = mix[mixrevl] + at;
    float* f = mix[mixrevr] + at;
    for (int i = 0; i < n; ++i) {
        float x = s[i];
        a[i] += dl * x;
        b[i] += dr * x;
        if constexpr (cho) {
            c[i] += cl * x;
            d[i] += cr * x;
        }
        if constexpr (rev) {
            e[i] += rl * x;
            f[i] += rr * x;
        }
    }
}

template <bool cho, bool rev>
inline void mixstereo(float* const* mix, uint32_t at, const float* l, const float* r, int n, float dry, float c,
                      float v) {
    float* a = mix[mixdryl] + at;
    float* b = mix[mixdryr] + at;
    float* cl = mix[mixchol] + at;
    float* cr = mix[mixchor] + at;
    float* vl = mix[mixrevl] + at;
    float* vr = mix[mixrevr] + at;
    for (int i = 0; i < n; ++i) {
        a[i] += dry * l[i];
        b[i] += dry * r[i];
        if constexpr (cho) {
            cl[i] += c * l[i];
            cr[i] += c * r[i];
        }
        if constexpr (rev) {
            vl[i] += v * l[i];
            vr[i] += v * r[i];
        }
    }
}

}  // namespace

void Cvoice::mixchunk(const float* s, int n, uint32_t at, float gl, float gr) {
    const float dry = 1 - cholev - revlev;
    const float c = cholev, v = revlev;
    if (c != 0 && v != 0)
        mixmono<true, true>(ctx.mix, at, s, n, gl * dry, gr * dry, gl * c, gr * c, gl * v, gr * v);
    else if (c != 0)
        mixmono<true, false>(ctx.mix, at, s, n, gl * dry, gr * dry, gl * c, gr * c, 0, 0);
    else if (v != 0)
        mixmono<false, true>(ctx.mix, at, s, n, gl * dry, gr * dry, 0, 0, gl * v, gr * v);
    else
        mixmono<false, false>(ctx.mix, at, s, n, gl * dry, gr * dry, 0, 0, 0, 0);
}

void Cvoice::render(uint32_t n) {
    uint32_t at = ctx.wrpos;
    float buf[chunklen];
    while (n > 0 && smpply.state != plstop && !ctx.aborted()) {
        int m = n < uint32_t(chunklen) ? static_cast<int>(n) : chunklen;
        smpply.pitch(modlfo, viblfo, modenv);
        volume.update();
        int got = smpply.read(buf, m);
        if (filter.on()) filter.process(buf, got);
        float g = volume.gain;
        if (g != 0) mixchunk(buf, got, at, lgain * g, rgain * g);
        at += static_cast<uint32_t>(m);
        n -= static_cast<uint32_t>(m);
        tickall(true);
        if (volenv.done() || volume.deaf()) smpply.stop();
    }
    if (partner && smpply.state == plstop) partner->smpply.stop();
}

void Cvoice::renderpair(Cvoice& p, uint32_t n) {
    uint32_t at = ctx.wrpos;
    float sd[chunklen], sp[chunklen], l[chunklen], r[chunklen];
    while (n > 0 && smpply.state != plstop && !ctx.aborted()) {
        int m = n < uint32_t(chunklen) ? static_cast<int>(n) : chunklen;
        smpply.pitch(modlfo, viblfo, modenv);
        volume.update();
        p.smpply.follow(smpply);
        p.volume.update();
        int got = smpply.read(sd, m);
        int gotp = p.smpply.read(sp, m);
        if (filter.on()) filter.process(sd, got);
        if (p.filter.on()) p.filter.process(sp, gotp);
        std::fill(sp + gotp, sp + got, 0.0f);
        const float gd = volume.gain, gp = p.volume.gain;
        const float dl = lgain * gd, dr = rgain * gd, pl = p.lgain * gp, pr = p.rgain * gp;
        for (int i = 0; i < got; ++i) {
            l[i] = dl * sd[i] + pl * sp[i];
            r[i] = dr * sd[i] + pr * sp[i];
        }
        const float c = cholev, v = revlev, dry = 1 - c - v;
        if (c != 0 && v != 0)
            mixstereo<true, true>(ctx.mix, at, l, r, got, dry, c, v);
        else if (c != 0)
            mixstereo<true, false>(ctx.mix, at, l, r, got, dry, c, v);
        else if (v != 0)
            mixstereo<false, true>(ctx.mix, at, l, r, got, dry, c, v);
        else
            mixstereo<false, false>(ctx.mix, at, l, r, got, dry, c, v);
        at += static_cast<uint32_t>(m);
        n -= static_cast<uint32_t>(m);
        tickall(true);
        p.tickall(false);
        if (volenv.done() || (volume.deaf() && p.volume.deaf())) smpply.stop();
    }
    if (smpply.state == plstop) p.smpply.stop();
}
