#include "synth/insply.h"

#include "bank/sf2file.h"

namespace {
// The generators of zone z of a zone list: up to the next zone's first, bounded by the list.
Cgenrange zonerange(const std::vector<Czone>& zl, size_t z, size_t ngens) {
    Cgenrange r;
    r.first = zl[z].gen;
    r.end = z + 1 < zl.size() ? zl[z + 1].gen : ngens;
    if (r.end > ngens) r.end = ngens;
    return r;
}
}  // namespace

Cinsply::Cinsply(Crendctx& ctx, Csf2file& bank, int ch, const Cctlstate& ctl, size_t inst, Cgenrange preszone)
    : chan(ch) {
    if (inst >= bank.insts.size()) return;
    size_t zfirst = bank.insts[inst].zone;
    size_t zend = inst + 1 < bank.insts.size() ? bank.insts[inst + 1].zone : zfirst;
    if (zend > bank.izones.size()) zend = bank.izones.size();
    bool global = false;
    for (size_t z = zfirst; z < zend; ++z) {
        auto zp = std::make_unique<Czonply>(ctx, bank, chan, ctl);
        zp->own = zonerange(bank.izones, z, bank.igens.size());
        zp->preszone = preszone;
        for (size_t g = zp->own.first; g < zp->own.end; ++g) {
            const Cgen& gen = bank.igens[g];
            switch (gen.oper) {
            case 43:
                zp->keylo = gen.lo();
                zp->keyhi = gen.hi();
                break;
            case 44:
                zp->vello = gen.lo();
                zp->velhi = gen.hi();
                break;
            case 53:
                zp->smpindex = gen.amount;
                zp->sample = gen.amount < bank.samples.size() ? &bank.samples[gen.amount] : nullptr;
                break;
            case 57: zp->exclass = gen.sval(); break;
            default: break;
            }
        }
        if (zp->smpindex < 0) {
            instglobal = zp->own;
            global = true;
        }
        zones.insert(zones.begin(), std::move(zp));
    }
    // Stereo pairs: the right half drives, the left half follows.
    for (auto& z : zones) {
        if (!z->sample || z->sample->type != 4) continue;
        for (auto& y : zones) {
            if (y == z || !y->sample || y->sample->type != 2) continue;
            if (y->smpindex != z->sample->link) continue;
            if (y->keylo != z->keylo || y->keyhi != z->keyhi || y->vello != z->vello || y->velhi != z->velhi)
                continue;
            y->partner = z.get();
            z->partner = z.get();
            break;
        }
    }
    if (global)
        for (auto& z : zones)
            if (z->sample) z->instglobal = instglobal;
}

Cinsply::~Cinsply() = default;

void Cinsply::setpresglobal(Cgenrange r) {
    for (auto& z : zones) z->presglobal = r;
}

void Cinsply::command(int cmd, int d1, int d2, uint32_t serial, std::vector<int>& xs) {
    for (auto& z : zones) {
        if (!(z->sounding > 0 || cmd == 9 || cmd == 11)) continue;
        int x = z->command(cmd, d1, d2, serial);
        if (x != 0) {
            exclusive(x, z.get(), serial);
            xs.push_back(x);
        }
    }
    count();
}

void Cinsply::exclusive(int x, const Czonply* skip, uint32_t serial) {
    for (auto& z : zones)
        if (z.get() != skip && z->exclass == x) z->releaseall(serial);
}

void Cinsply::render(uint32_t n, float* const* scratch) {
    for (auto& z : zones)
        if (z->sounding > 0) z->render(n, scratch);
    count();
}

void Cinsply::count() {
    sounding = 0;
    for (auto& z : zones) sounding += z->sounding;
}
