/*
 * Scans the zone's preset generators in order, taking key (43) and velocity (44) ranges up to the
 * first instrument generator (41), which builds the instrument player; without one, ins stays
 * null.
 */
#include "synth/prszon.h"

#include "bank/sf2file.h"

Cprszon::Cprszon(Crendctx& ctx, Csf2file& bank, int ch, const Cctlstate& ctl, Cgenrange range) : chan(ch) {
    for (size_t g = range.first; g < range.end && g < bank.pgens.size(); ++g) {
        const Cgen& gen = bank.pgens[g];
        if (gen.oper == 43) {
            keylo = gen.lo();
            keyhi = gen.hi();
        } else if (gen.oper == 44) {
            vello = gen.lo();
            velhi = gen.hi();
        }
        if (gen.oper != 41) continue;
        // The instrument player gets only the generators before this one, and the scan stops here.
        ins = std::make_unique<Cinsply>(ctx, bank, chan, ctl, bank.pgens[g].amount, Cgenrange{range.first, g});
        break;
    }
}

Cprszon::~Cprszon() = default;
