#include "synth/prsply.h"

#include <algorithm>
#include <cstdio>

#include "bank/sf2file.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "platform/msgbox.h"
#include "synth/rendctx.h"

int findpreset(const Csf2file& bank, int bankno, int prog) {
    const auto& ps = bank.presets;
    for (size_t i = 0; i + 1 < ps.size(); ++i)
        if (ps[i].preset == prog && ps[i].bank == bankno) return static_cast<int>(i);
    return -1;
}

Cprsply::Cprsply(Crendctx& c, Csf2file* bank, int ch, int bankno, int prog, const Cctlstate& ctl)
    : chan(ch), ctx(c) {
    if (!bank) return;
    int pi = findpreset(*bank, bankno, prog);
    if (pi < 0) {
        if (verbose()) {
            char text[80];
            std::snprintf(text, sizeof text, "Bank number %u doesn't have preset number %u", unsigned(bankno),
                          unsigned(prog));
            plat::msgbox(text, "Invalid MIDI preset", plat::mbicon::warning);
        }
        return;
    }
    size_t zfirst = bank->presets[size_t(pi)].zone;
    size_t zend = std::min<size_t>(bank->presets[size_t(pi) + 1].zone, bank->pzones.size());
    for (size_t z = zfirst; z < zend; ++z) {
        Cgenrange r;
        r.first = bank->pzones[z].gen;
        r.end = z + 1 < bank->pzones.size() ? bank->pzones[z + 1].gen : bank->pgens.size();
        r.end = std::min(r.end, bank->pgens.size());
        auto node = std::make_unique<Cprszon>(ctx, *bank, chan, ctl, r);
        if (!node->hasinst()) presglobal = r;
        nodes.push_back(std::move(node));
    }
    std::reverse(nodes.begin(), nodes.end());
    size_t zones = 0;
    for (auto& n : nodes)
        if (n->ins) {
            n->ins->setpresglobal(presglobal);
            zones += n->ins->zones.size();
        }
    // A note-on may start every zone, each adding its class: never a growth while playing live.
    xclasses.reserve(zones);
}

Cprsply::~Cprsply() = default;

void Cprsply::bindctl(const Cctlstate& ctl) {
    for (auto& n : nodes)
        if (n->ins)
            for (auto& z : n->ins->zones) z->ctl = &ctl;
}

bool Cprsply::verbose() const { return ctx.settings && ctx.settings->verbose; }

void Cprsply::command(int cmd, int d1, int d2) {
    if (cmd != 8 && cmd != 9 && cmd != 10 && cmd != 11 && cmd != 13 && cmd != 14) {
        if (verbose()) {
            char text[40];
            std::snprintf(text, sizeof text, "Command code: %u", unsigned(cmd));
            plat::msgbox(text, "Invalid MIDI channel command", plat::mbicon::warning);
        }
        return;
    }
    if (cmd == 11 && !knowncc(d1)) {
        if (verbose()) {
            char text[80];
            std::snprintf(text, sizeof text, "Controller number: %u; Controller value: %u", unsigned(d1),
                          unsigned(d2));
            plat::msgbox(text, "Invalid MIDI channel Control change", plat::mbicon::warning);
        }
        return;
    }
    if (chan != drumchan && (cmd == 8 || cmd == 9) && ctx.settings) d1 += ctx.settings->transpose;
    ++serial;
    // Banks split a preset into zones by key and velocity (nine velocity layers of one
    // instrument in the General MIDI bank): a note starts only the zones whose ranges hold it.
    const bool noteon = cmd == 9 && d2 != 0;
    // A key struck again ends its older voices within restriketicks, as a string struck again
    // stops its ringing, rather than leaving them beside the new one for their whole release.
    // They may sit in other zones than the new note's (another velocity layer): every zone of
    // the preset ends them.
    if (noteon)
        for (auto& n : nodes)
            if (n->ins && n->ins->sounding > 0)
                for (auto& z : n->ins->zones)
                    if (z->sounding > 0) z->restrike(d1, serial);
    for (auto& n : nodes) {
        if (!n->ins || !(n->ins->sounding > 0 || cmd == 9 || cmd == 11)) continue;
        if (noteon && !n->answers(d1, d2)) continue;
        xclasses.clear();
        n->ins->command(cmd, d1, d2, serial, xclasses);
        for (int x : xclasses)
            for (auto& o : nodes)
                if (o != n && o->ins) o->ins->exclusive(x, nullptr, serial);
    }
    count();
}

void Cprsply::render(uint32_t n) {
    // All voices over a short stretch, then the next stretch: the mix buffers of a stretch stay
    // in the cache while every voice adds into them. A stretch is a whole number of chunks, so
    // the voices chunk exactly as in one call.
    const uint32_t at = ctx.wrpos;
    for (uint32_t off = 0; off < n && nsounding > 0;) {
        const uint32_t m = n - off < stretch ? n - off : stretch;
        ctx.wrpos = at + off;
        for (auto& node : nodes)
            if (node->ins && node->ins->sounding > 0) node->ins->render(m, scratch);
        count();
        off += m;
    }
    ctx.wrpos = at;
}

void Cprsply::releaseall() {
    for (auto& n : nodes)
        if (n->ins)
            for (auto& z : n->ins->zones) z->releaseall(0);
}

void Cprsply::victim(Cvictim& best) {
    for (auto& n : nodes) {
        if (!n->ins || n->ins->sounding == 0) continue;
        for (auto& z : n->ins->zones) {
            if (z->sounding == 0 || z->partner == z.get()) continue;  // a left half goes with its driver
            for (Cvoice* v = z->head; v; v = v->next) {
                const bool rel = v->finished() || v->volenv.stage >= envrelease;
                const float g = v->finished() ? 0.0f : v->volume.gain;
                if (best.voice && (best.releasing > rel || (best.releasing == rel && best.gain <= g))) continue;
                best = {this, z.get(), v, rel, g};
            }
        }
    }
}

void Cprsply::steal(const Cvictim& v) {
    v.zone->steal(v.voice);
    for (auto& n : nodes)
        if (n->ins) n->ins->count();
    count();
}

void Cprsply::count() {
    nsounding = 0;
    for (auto& n : nodes) nsounding += n->sounding();
}
