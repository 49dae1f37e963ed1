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

// Bank select and program change replace the preset player, and the next message that needs a
// player builds one for the preset found by the fallbacks. They choose the instrument of the notes
// that follow: the old player's notes sound on until their note-off (and pedals), hearing every
// message but new notes. The controllers are the channel's and stay as they are.
void Cchanel::command(uint8_t cmd, uint8_t d1, uint8_t d2) {
    if (cmd == 12) {
        retire();
        program = d1;
        return;
    }
    if (cmd == 11 && d1 == 0) {
        retire();
        bank = d2;
        return;
    }
    if (cmd == 11 && d1 == 32) return;
    if (cmd == 11) {
        ctl.control(d1, d2);
    } else if (cmd == 14) {
        const int32_t b = d1 + 128 * d2 - 8192;
        if (b == ctl.bend) return;
        ctl.bend = b;
    }
    if (!fading.empty() && cmd >= 8 && cmd <= 14 && (cmd != 11 || knowncc(d1))) {
        // A new note of a key that still sounds from an earlier program ends the old one, as
        // a note on does within one player.
        const uint8_t c = cmd == 9 ? 8 : cmd;
        for (auto& f : fading)
            if (f->sounding()) f->command(c, d1, cmd == 9 ? 0 : d2);
    }
    if (!player) {
        const Csf2file* b = ctx.bank;
        if (chan == drumchan) {
            bank = 128;
            if (b) {
                // Kits come in groups of eight, a capital kit and its variations: a missing
                // variation plays its capital kit, a kit of a group the bank lacks the standard
                // kit (not the sound-effects kit that happens to lie below it).
                int p = program;
                while (!haspreset(*b, 128, p)) {
                    p = lowerpreset(*b, 128, p);
                    if (p < 0) break;
                }
                if (p >= 0 && p / 8 != program / 8 && haspreset(*b, 128, 0)) p = 0;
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
        player = std::make_unique<Cprsply>(ctx, ctx.bank, chan, bank, program, ctl);
    }
    if (cmd == 9 && d2 != 0) makeroom();
    player->command(cmd, d1, d2);
}
