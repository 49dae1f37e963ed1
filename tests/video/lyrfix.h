// Songs for the lyrics tests. Division 1000 at the default tempo makes one tick one millisecond.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "midi/midfil.h"
#include "support/midiwriter.h"
#include "video/lyrpag.h"

struct Clyrev {
    uint32_t tick;
    std::string text;
    uint8_t type = 1;
};

struct Csong {
    std::unique_ptr<Cmidfil> mf;
    Cevlist list;
};

// Track 0 holds a name, the tempo events and a last note at end; track 1 the lyrics.
inline Csong mksong(const std::vector<Clyrev>& lyrics, uint32_t end = 0,
                    const std::vector<std::pair<uint32_t, uint32_t>>& tempos = {}) {
    Cmidiwriter w(1000);
    w.track();
    w.meta(0, 3, "Song");
    uint32_t at = 0;
    for (const auto& t : tempos) {
        w.tempo(t.first - at, t.second);
        at = t.first;
    }
    if (end > at) {
        w.noteon(end - at, 0, 60, 100);
        at = end;
    }
    w.endtrack();
    w.track();
    w.meta(0, 3, "Words");
    at = 0;
    for (const auto& l : lyrics) {
        w.meta(l.tick - at, l.type, l.text);
        at = l.tick;
    }
    w.endtrack();
    Csong s;
    auto b = w.bytes();
    s.mf = std::make_unique<Cmidfil>("song.kar");
    s.mf->rdmidi(b.data(), b.size());
    s.list = bldlist(*s.mf);
    return s;
}

// The texts of a slot's syllables as stored (raw bytes).
inline std::vector<std::string> texts(const Cslot& s) {
    std::vector<std::string> v;
    for (const auto& y : s.sylls) v.emplace_back(reinterpret_cast<const char*>(y.text), y.length);
    return v;
}
