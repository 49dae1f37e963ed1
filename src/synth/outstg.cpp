#include "synth/outstg.h"

#include <algorithm>
#include <cmath>

#include "audio/wavfil.h"
#include "base/limits.h"
#include "base/settings.h"
#include "synth/vocpool.h"

Crendctx::Crendctx() : out(std::make_unique<Coutstg>(*this)) {}

Crendctx::Crendctx(const Crendctx& r, float* mem, uint32_t len) : root(&r) {
    for (int i = 0; i < nmix; ++i) mix[i] = mem + size_t(i) * len;
    follow();
}

Crendctx::~Crendctx() = default;

void Crendctx::follow() {
    spt = root->spt;
    tps = root->tps;
    clock = root->clock;
    settings = root->settings;
    chaninfo = root->chaninfo;
    bank = root->bank;
    bin = root->bin;
    voicemem = root->voicemem;
}

int Crendctx::polyphony() const { return settings ? settings->polyphony : defpolyphony; }

Coutstg::Coutstg(Crendctx& ctx)
    : ctx(ctx),
      rev(std::make_unique<Creverb>()),
      cho(std::make_unique<Cchorus>()),
      dly(std::make_unique<Cdelay>()),
      mixmem(new float[size_t(nmix) * blocklen]()),
      lamem(new float[2 * size_t(lookahead)]()) {
    for (int i = 0; i < nmix; ++i) ctx.mix[i] = mixmem.get() + size_t(i) * blocklen;
    lal = lamem.get();
    lar = lal + lookahead;
}

Coutstg::~Coutstg() = default;

bool Cwavsink::put(const int16_t* frames, uint32_t n) {
    if (!wav.writing()) return false;
    for (uint32_t i = 0; i < n; ++i) wav.putfrm(frames[2 * i], frames[2 * i + 1]);
    return true;
}

const Csettings& Coutstg::set() const {
    static const Csettings defaults;
    return ctx.settings ? *ctx.settings : defaults;
}

uint32_t Coutstg::drainlen() const {
    return Creverb::taillen() + (live ? 0 : lookahead) + (set().dlyamt > 0 ? samplerate : 0);
}

void Coutstg::start(bool lv) {
    live = lv;
    lg = 1;
    const Csettings& s = set();
    std::fill(mixmem.get(), mixmem.get() + size_t(nmix) * blocklen, 0.0f);
    rev->setroom(s.roomsize);
    rev->setdamp(s.damping * 0.01f);
    rev->mute();
    cho->clear();
    dly->clear();
    cmp.reset(s.mastervol, s.complevel);
    clip = s.complevel != 0;
    std::fill(lamem.get(), lamem.get() + 2 * size_t(lookahead), 0.0f);
    laidx = 0;
    skip = live ? 0 : lookahead;
    nin = 0;
}

// The limiter and the hand-over of n frames: each frame enters the look-ahead line, and the one
// that entered it lookahead frames ago leaves at the current gain. The first lookahead frames
// after start() leave nothing but the line's initial zeros and are dropped.
void Coutstg::putchunk(const float* l, const float* r, uint32_t n) {
    Ccomp c = cmp;
    const float pre = c.pre, post = c.post;
    const bool clipon = clip;
    int16_t* const o = obuf;
    uint32_t no = 0;
    float* const ll = lal;
    float* const lr = lar;
    uint32_t idx = laidx, sk = skip;
    for (uint32_t i = 0; i < n; ++i) {
        const float a = l[i] * pre, b = r[i] * pre;
        c.cmpgain(std::max(std::fabs(a), std::fabs(b)));
        const double g = c.G;
        const float dl = ll[idx], dr = lr[idx];
        int16_t ol, orr;
        if (clipon) {
            ol = softclip(dl * g * post * 32767.0);
            orr = softclip(dr * g * post * 32767.0);
        } else {
            ol = toi16(dl * g * 32767.0);
            orr = toi16(dr * g * 32767.0);
        }
        ll[idx] = a;
        lr[idx] = b;
        idx = (idx + 1) & (lookahead - 1);
        if (sk > 0) {
            --sk;
        } else {
            o[2 * no] = ol;
            o[2 * no + 1] = orr;
            ++no;
        }
    }
    if (no > 0 && ctx.sink) ctx.sink->put(o, no);
    cmp = c;
    laidx = idx;
    skip = sk;
}

// Without look-ahead a frame leaves at once: the gain drops to the frame's own limit when it would
// go above full scale and climbs back exponentially; the soft clip catches the make-up gain.
void Coutstg::putlive(const float* l, const float* r, uint32_t n) {
    constexpr double rel = 1.0 / 8820;  // about 0.2 s
    const float pre = cmp.pre, post = cmp.post;
    double g = lg;
    for (uint32_t i = 0; i < n; ++i) {
        const float a = l[i] * pre, b = r[i] * pre;
        const double p = std::max(std::fabs(a), std::fabs(b));
        g += (1 - g) * rel;
        if (p * g > 1) g = 1 / p;
        if (clip) {
            obuf[2 * i] = softclip(a * g * post * 32767.0);
            obuf[2 * i + 1] = softclip(b * g * post * 32767.0);
        } else {
            obuf[2 * i] = toi16(a * g * 32767.0);
            obuf[2 * i + 1] = toi16(b * g * 32767.0);
        }
    }
    lg = g;
    if (n > 0 && ctx.sink) ctx.sink->put(obuf, n);
}

void Coutstg::master(float l, float r) { putchunk(&l, &r, 1); }

void Coutstg::wrblk(uint32_t n) { wrrange(0, n); }

void Coutstg::wrrange(uint32_t from, uint32_t n) {
    from = std::min(from, blocklen);
    n = std::min(n, blocklen - from);
    const Csettings& s = set();
    const bool dlyon = s.dlyamt > 0;
    const bool sendsback = !s.classicdyn;
    if (dlyon) dly->setprm(Cdlyprm::from(s));
    float* m[nmix];
    for (int b = 0; b < nmix; ++b) m[b] = ctx.mix[b] + from;
    uint32_t i = 0;
    while (i < n && !ctx.aborted()) {
        const uint32_t k = std::min(chunk, n - i);
        std::copy(m[mixdryl] + i, m[mixdryl] + i + k, bufl);
        std::copy(m[mixdryr] + i, m[mixdryr] + i + k, bufr);
        if (dlyon) dly->block(bufl, bufr, k);
        if (sendsback) {
            // SoundFont players add the sends to the whole dry sound, and banks set their sends
            // for that; the delay keeps acting on the dry part the classic rule leaves.
            for (uint32_t j = 0; j < k; ++j) {
                bufl[j] += m[mixrevl][i + j] + m[mixchol][i + j];
                bufr[j] += m[mixrevr][i + j] + m[mixchor][i + j];
            }
        }
        rev->block(m[mixrevl] + i, m[mixrevr] + i, bufl, bufr, k);
        cho->block(m[mixchol] + i, m[mixchor] + i, bufl, bufr, k);
        live ? putlive(bufl, bufr, k) : putchunk(bufl, bufr, k);
        nin += k;
        i += k;
    }
    for (int b = 0; b < nmix; ++b) std::fill(m[b], m[b] + n, 0.0f);
}

void Coutstg::mixblk(const int16_t* samples, uint32_t count) {
    const Csettings& s = set();
    const bool dlyon = s.dlyamt > 0;
    if (dlyon) dly->setprm(Cdlyprm::from(s));
    const float dry = 1 - s.choramt - s.revamt;
    const float ra = s.revamt, ca = s.choramt;
    float xl[chunk], xr[chunk], sl[chunk], sr[chunk];
    const uint32_t frames = (count + 1) / 2;
    uint32_t i = 0;
    while (i < frames && !ctx.aborted()) {
        const uint32_t k = std::min(chunk, frames - i);
        for (uint32_t j = 0; j < k; ++j) {
            const uint32_t v = 2 * (i + j);
            xl[j] = samples[v] / 32768.0f;
            xr[j] = v + 1 < count ? samples[v + 1] / 32768.0f : 0.0f;
            bufl[j] = dry * xl[j];
            bufr[j] = dry * xr[j];
        }
        if (dlyon) dly->block(bufl, bufr, k);
        for (uint32_t j = 0; j < k; ++j) {
            sl[j] = xl[j] * ra;
            sr[j] = xr[j] * ra;
        }
        rev->block(sl, sr, bufl, bufr, k);
        for (uint32_t j = 0; j < k; ++j) {
            sl[j] = xl[j] * ca;
            sr[j] = xr[j] * ca;
        }
        cho->block(sl, sr, bufl, bufr, k);
        live ? putlive(bufl, bufr, k) : putchunk(bufl, bufr, k);
        nin += k;
        i += k;
    }
}

void Coutstg::drain() {
    const Csettings& s = set();
    const bool dlyon = s.dlyamt > 0;
    if (dlyon) dly->setprm(Cdlyprm::from(s));
    const uint32_t n = drainlen();
    uint32_t i = 0;
    while (i < n && !ctx.aborted()) {
        const uint32_t k = std::min(chunk, n - i);
        std::fill(bufl, bufl + k, 0.0f);
        std::fill(bufr, bufr + k, 0.0f);
        if (dlyon) dly->block(bufl, bufr, k);
        rev->block(zero, zero, bufl, bufr, k);
        live ? putlive(bufl, bufr, k) : putchunk(bufl, bufr, k);
        nin += k;
        i += k;
    }
}
