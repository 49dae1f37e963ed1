/*
 * Builds the lyric timeline and runs the page engine over it. Two cursors walk the same list. The
 * line side (scan, build, lasttick, linetempo) reads ahead to fill slots and to measure the gap to
 * the next syllable. The dispatch side (disp, due, disptempo) hands each syllable to onsyll when
 * the host's clock reaches it. advance is the page's state machine: states 0 to 3 name the slot
 * being sung, and pairs 0–1 and 2–3 are filled in turn. seek comes first, then startclock.
 */
#include "video/lyrpag.h"

#include <algorithm>
#include <cmath>

#include "base/limits.h"
#include "base/textenc.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "video/font.h"

Cevlist bldlist(const Cmidfil& song, bool all) {
    Cevlist list;
    for (size_t t = 0; t < song.tracks.size(); ++t) {
        for (const auto& up : song.tracks[t]->evs) {
            const Cmidev* e = up.get();
            if (e->kind() != evmeta) {
                if (all) list.addnode(e, static_cast<uint32_t>(e->time));
                continue;
            }
            int mt = e->metatyp();
            if (mt != metatext && mt != metalyric) {
                list.addnode(e, static_cast<uint32_t>(e->time));
                continue;
            }
            if (t != song.lyrtrk || e->time == 0 || !e->data() || e->len() == 0) continue;
            const uint8_t b0 = e->data()[0];
            // A lyric-type song keeps only lyric events not starting with a line feed, so its text
            // events are dropped; any other song keeps both kinds unless they start with '@'.
            bool keep = song.lyrtyp == metalyric ? (mt == metalyric && b0 != '\n') : b0 != '@';
            if (keep) list.addnode(e, static_cast<uint32_t>(e->time));
        }
    }
    return list;
}

Clyrpag::Clyrpag(uint16_t division) : div(tickdiv(division)) {}

bool Clyrpag::istempo(const Cevnode* n) {
    return n->ev && n->ev->kind() == evmeta && n->ev->metatyp() == metatempo;
}

bool Clyrpag::issyll(const Cevnode* n) {
    const Cmidev* e = n->ev;
    if (!e || e->kind() != evmeta) return false;
    int mt = e->metatyp();
    if (mt != metatext && mt != metalyric) return false;
    return e->data() && e->len() > 0 && e->data()[0] != '\r';
}

bool Clyrpag::allempty() const {
    for (const Cslot& s : slots)
        if (s.state != slotempty) return false;
    return true;
}

namespace {
// Set Tempo events without a usable tempo keep the tempo in force.
void taketempo(const Cevnode* n, double& tempo) {
    uint32_t t = n->ev->tempo();
    if (t > 0) tempo = t;
}
// The difference is signed, so an earlier event gives a negative time instead of wrapping.
double ticks(uint32_t to, uint32_t from) { return double(int64_t(to) - int64_t(from)); }
}  // namespace

void Clyrpag::seek(Cevnode* head, double s) {
    linetempo = deftempo;
    lasttick = 0;
    double r = 0;
    Cevnode* node = head;
    while (node) {
        uint32_t k = node->time;
        // Each node's distance from the one before comes off s at the tempo in force; a tempo
        // event only affects the intervals after it.
        s -= ticks(k, lasttick) * linetempo / div;
        lasttick = k;
        if (s <= 0) {
            r = -s;
            // The small bias keeps float noise from moving an exact tick back by one.
            double back = std::floor(r * div / linetempo + 1e-9);
            lasttick = back >= k ? 0 : k - static_cast<uint32_t>(back);
            break;
        }
        if (istempo(node)) taketempo(node, linetempo);
        node = node->next;
    }
    // If no node reaches s, every cursor is null. A tempo event at the start node is not taken
    // here, because the cursors begin on it.
    start = scan = build = disp = node;
    disptempo = linetempo;
    startdue = due = r;
}

uint32_t Clyrpag::nxtgap() {
    double sum = 0;
    for (Cevnode* n = scan; n; n = n->next) {
        sum += ticks(n->time, lasttick) * linetempo / div;
        lasttick = n->time;
        if (istempo(n)) {
            taketempo(n, linetempo);
        } else if (issyll(n)) {
            build = scan = n;
            // scan and build stop on the syllable, where bldline begins; the gap in milliseconds
            // is clamped to the uint32 range.
            return static_cast<uint32_t>(std::min(sum * 0.001, 4294967295.0));
        }
        scan = n->next;
    }
    scan = nullptr;
    return static_cast<uint32_t>(std::min(sum * 0.001, 4294967295.0));
}

void Clyrpag::clrslot(int i) {
    Cslot& s = slots[i];
    s.sylls.clear();
    s.firstvis = 0;
    s.state = slotempty;
}

void Clyrpag::bldline(int i) {
    clrslot(i);
    Cslot& s = slots[i];
    uint32_t count = 0;
    for (Cevnode* n = build; n; n = build) {
        const Cmidev* e = n->ev;
        int mt = e && e->kind() == evmeta ? e->metatyp() : -1;
        if (mt == metatext || mt == metalyric) {
            const uint8_t* p = e->data();
            uint32_t len = p ? std::min<uint32_t>(e->len(), maxtext) : 0;
            if (len > 0 && (p[0] == '/' || p[0] == '\\' || p[0] == '\r')) {
                // A line mark on the first syllable is stripped; once text has been taken, it ends
                // the line. A carriage return is consumed, while '/' and '\' stay at build and
                // start the next line.
                if (count > 0) {
                    if (p[0] == '\r') {
                        scan = build = n->next;
                        lasttick = n->time;
                    }
                    break;
                }
                ++p;
                --len;
            }
            // A syllable that was only a mark has no text left and is skipped.
            if (len > 0) {
                Csyll y;
                y.node = n;
                y.text = p;
                y.length = len;
                y.shown = utf8to32(decodetext(reinterpret_cast<const char*>(p), len));
                s.sylls.push_back(std::move(y));
                count += len;
                scan = n->next;
                lasttick = n->time;
            }
        } else if (mt == metatempo) {
            taketempo(n, linetempo);
        }
        build = n->next;
    }
    s.measure = true;
    s.skip = 0;
    s.firstvis = 0;
    s.state = s.sylls.empty() ? slotempty : slotwait;
}

void Clyrpag::pausefill() {
    // After a pause, slot 2 always gets a line, and slot 3 only when the gap after slot 2's line
    // is short.
    bldline(2);
    gapb = nxtgap();
    if (gapshort(gapb))
        bldline(3);
    else
        clrslot(3);
}

void Clyrpag::fillpair(int a) {
    gapa = nxtgap();
    if (!gapshort(gapa)) return;
    bldline(a);
    wipeslot(a);
    drawslot(a);
    gapb = nxtgap();
    if (gapshort(gapb))
        bldline(a + 1);
    else
        clrslot(a + 1);
    wipeslot(a + 1);
    drawslot(a + 1);
}

void Clyrpag::advance() {
    int32_t ns = state;
    switch (state) {
    case pagenew:
        gapa = nxtgap();
        bldline(2);
        drawslot(2);
        gapb = nxtgap();
        if (gapshort(gapb)) {
            bldline(3);
            drawslot(3);
        }
        ns = gapshort(gapa) ? 2 : pagepause;
        break;
    case 0:
    case 2:
        // In a pair's first slot, gapb is the gap after its partner's line. If that gap is long,
        // the next page is built now and gapa takes the gap as the pause's length. If it is short,
        // the other pair is filled and singing moves to the partner.
        if (!gapshort(gapb)) {
            gapa = gapb;
            pausefill();
            ns = pagepause;
        } else {
            fillpair(state == 0 ? 2 : 0);
            ns = state + 1;
        }
        break;
    case 1:
    case 3:
        if (!gapshort(gapa)) {
            pausefill();
            ns = pagepause;
        } else {
            ns = state == 1 ? 2 : 0;
        }
        break;
    case pagepause:
        ns = 2;
        break;
    default:
        break;
    }
    state = ns;
    if (state == pagepause) {
        pauseend = nowms() + gapa;
        // Before anything has been sung there is no countdown, and the bar shows at once.
        countdown = first ? 0 : countstart;
        pausebegins();
    } else if (state >= 0 && state <= 3) {
        Cslot& s = slots[state];
        s.state = s.sylls.empty() ? slotempty : slotsing;
    }
}

void Clyrpag::longgapcheck() {
    if (state < 0 || state > 3 || slots[state].state != slotsung) return;
    uint32_t gap = (state == 0 || state == 2) ? gapb : gapa;
    if (!gapshort(gap)) advance();
}

void Clyrpag::onsyll(const Cevnode* node) {
    if (state == pagepause) syllinpause();
    cursyl = node;
    first = false;
    // A syllable that arrives on a fully sung line turns the page first, so it is drawn on the new
    // line.
    if (state >= 0 && state <= 3 && slots[state].state == slotsung) advance();
    if (state != pagepause && state >= 0 && state <= 3) {
        drawslot(state);
        longgapcheck();
    }
}

void Clyrpag::dispatch(double t) {
    while (disp && due <= t) {
        Cevnode* n = disp;
        if (istempo(n))
            taketempo(n, disptempo);
        else if (issyll(n))
            onsyll(n);
        // The next node's due time uses the tempo in force after this node, so a tempo event sets
        // the rate from its own tick on.
        if (n->next) due += ticks(n->next->time, n->time) * disptempo / div;
        disp = n->next;
    }
}

void Clyrpag::refresh() {
    // With nothing left to scan and no line waiting in slot 2, the whole page is cleared and the
    // lyrics end.
    if (!scan && slots[2].state != slotwait) {
        for (int i = 0; i < 4; ++i) {
            clrslot(i);
            drawslot(i);
        }
        lyricsend();
        return;
    }
    for (int i = 0; i < 2; ++i)
        if (!slots[i].sylls.empty()) {
            clrslot(i);
            drawslot(i);
        }
    for (int i = 2; i < 4; ++i) {
        wipeslot(i);
        drawslot(i);
    }
}

void Clyrpag::countdowntick() {
    if (countdown > 0) {
        // With countstart 40, the page refreshes on the 39th tick, and the bar is drawn from the
        // 41st tick on.
        if (--countdown == 1) refresh();
    } else {
        drawslot(barslot);
    }
}
