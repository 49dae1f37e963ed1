#include "synth/prszon.h"

#include "bank/sf2file.h"

Cprszon::Cprszon(Crendctx& ctx, Csf2file& bank, int ch, Cgenrange range) : chan(ch) {
    for (size_t g = range.first; g < range.end && g < bank.pgens.size(); ++g) {
        if (bank.pgens[g].oper != 41) continue;
        ins = std::make_unique<Cinsply>(ctx, bank, chan, bank.pgens[g].amount, Cgenrange{range.first, g});
        break;
    }
}

Cprszon::~Cprszon() = default;
