#include <limits>

#include "bank/sf2file.h"
#include "midi/chaninfo.h"
#include "synth/chanel.h"
#include "synth/rendctx.h"

namespace {

bool haspreset(const Csf2file& b, int bank, int prog) {
    for (const Cpreset& p : b.presets)
        if (p.bank == bank && p.preset == prog) return true;
    return false;
}

// The greatest bank number below bank among all records; -1 when none.
int lowerbank(const Csf2file& b, int bank) {
    int best = -1;
    for (const Cpreset& p : b.presets)
        if (p.bank < bank && p.bank > best) best = p.bank;
    return best;
}

// The greatest preset number below prog among the records of bank; -1 when none.
int lowerpreset(const Csf2file& b, int bank, int prog) {
    int best = -1;
    for (const Cpreset& p : b.presets)
        if (p.bank == bank && p.preset < prog && p.preset > best) best = p.preset;
    return best;
}

}  // namespace

// Bank select and program change discard the preset player (and with it every voice and every
// controller value); the next message that needs one builds it for the preset found by the
// fallbacks.
void Cchanel::command(uint8_t cmd, uint8_t d1, uint8_t d2) {
    if (cmd == 12) {
        player.reset();
        program = d1;
        return;
    }
    if (cmd == 11 && d1 == 0) {
        player.reset();
        bank = d2;
        return;
    }
    if (cmd == 11 && d1 == 32) return;
    if (!player) {
        const Csf2file* b = ctx.bank;
        if (chan == drumchan) {
            bank = 128;
            if (b) {
                int p = program;
                while (!haspreset(*b, 128, p)) {
                    p = lowerpreset(*b, 128, p);
                    if (p < 0) break;
                }
                if (p >= 0) program = p;
            }
        } else if (b) {
            int bk = bank;
            while (!haspreset(*b, bk, program)) {
                bk = lowerbank(*b, bk);
                if (bk < 0) break;
            }
            if (bk >= 0) bank = bk;
        }
        player = std::make_unique<Cprsply>(ctx, ctx.bank, chan, bank, program);
    }
    player->command(cmd, d1, d2);
}
