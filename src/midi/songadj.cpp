#include "midi/songadj.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "midi/midfil.h"
#include "midi/songtime.h"

namespace {
constexpr double maxtempo = 0xffffff;  // the 24 bits of a Set Tempo event
}

bool scaletempo(Cmidfil& mf, int tempoadj, std::string& why) {
    if (tempoadj == 0 || mf.tracks.empty()) return true;
    std::vector<Cmetaev*> evs;
    for (const auto& t : mf.tracks)
        for (Cmidev* e = t->head; e; e = e->next)
            if (e->kind() == evmeta && e->metatyp() == metatempo && e->tempo() > 0) evs.push_back(static_cast<Cmetaev*>(e));
    bool atzero = false;
    for (const Cmetaev* e : evs) {
        atzero = atzero || e->time == 0;
        if (std::llround(adjtempo(e->tempo(), tempoadj)) > maxtempo) {
            why = "the tempo is too slow for a MIDI tempo event";
            return false;
        }
    }
    for (Cmetaev* e : evs) {
        const long t = std::max(1L, long(std::llround(adjtempo(e->tempo(), tempoadj))));
        e->buf[0] = uint8_t(t >> 16);
        e->buf[1] = uint8_t(t >> 8);
        e->buf[2] = uint8_t(t);
    }
    if (!atzero) {
        auto ev = std::make_unique<Cmetaev>(0, metatempo, 3);
        const long t = std::max(1L, long(std::llround(adjtempo(deftempo, tempoadj))));
        ev->buf = std::make_unique<uint8_t[]>(3);
        ev->buf[0] = uint8_t(t >> 16);
        ev->buf[1] = uint8_t(t >> 8);
        ev->buf[2] = uint8_t(t);
        Ctrack& tr = *mf.tracks.front();
        Cmidev* e = ev.get();
        e->next = tr.head;
        if (tr.head) tr.head->prev = e;
        tr.head = e;
        if (!tr.tail) tr.tail = e;
        tr.evs.insert(tr.evs.begin(), std::move(ev));
    }
    return true;
}

int speedadj(int tempoadj, double speed) {
    if (!(speed > 0)) return tempoadj;
    const double f = adjtempo(1.0, tempoadj) * 100.0 / speed;
    return int(std::clamp<long>(std::lround(f * 100.0 - 100.0), -99, 10000));
}
