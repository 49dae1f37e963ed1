/*
 * Runs the page engine without drawing; line() reads the slot of the current state (0 to 3) when
 * it has syllables, else slot 2, decoding each syllable to UTF-8.
 */
#include "work/lyrline.h"

#include "base/textenc.h"
#include "platform/timer.h"

Clyrline::Clyrline(Cevnode* head, uint16_t division, double start) : Clyrpag(division) {
    seek(head, start > 0 ? start : 0);
    advance();
    startclock();
}

uint32_t Clyrline::nowms() { return plat::mstime(); }

void Clyrline::line(std::string& sung, std::string& unsung) const {
    sung.clear();
    unsung.clear();
    const Cslot* s = nullptr;
    bool singing = false;
    if (state >= 0 && state <= 3 && !slots[state].sylls.empty()) {
        s = &slots[state];
        singing = cursyl != nullptr;
    } else if (!slots[2].sylls.empty()) {
        s = &slots[2];
    }
    if (!s) return;
    for (const Csyll& y : s->sylls) {
        std::string t = decodetext(reinterpret_cast<const char*>(y.text), y.length);
        // A syllable counts as sung when its whole slot is sung, or when the slot is being sung
        // and the syllable is at or before the current one; once text goes to unsung, every later
        // syllable follows it.
        bool done = s->state == slotsung || (singing && s->state == slotsing && y.node->time <= cursyl->time);
        (done && unsung.empty() ? sung : unsung) += t;
    }
}
