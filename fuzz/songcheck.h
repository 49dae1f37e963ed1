// What every song a reader accepts must hold, checked on fuzzed text songs, then the exports
// written from it: indexes in range, times finite and in order, notes inside the song.
#pragma once
#include <cmath>
#include <string>

#include "export/formats.h"
#include "platform/msgbox.h"
#include "song/song.h"

inline void checksong(const Csong& s) {
    const Cxlyrics& l = s.lyr;
    if (l.title.empty() || l.artist.empty() || l.lines.empty() || !std::isfinite(l.end)) __builtin_trap();
    size_t syls = 0;
    for (const Cxline& x : l.lines) {
        if (x.sylls.empty()) __builtin_trap();
        for (size_t k = 0; k < x.sylls.size(); ++k) {
            const double t = x.sylls[k].t;
            if (!std::isfinite(t) || t < 0 || (k > 0 && t < x.sylls[k - 1].t)) __builtin_trap();
        }
        syls += x.sylls.size();
    }
    if (syls > maxsongnotes || s.notes.size() > maxsongnotes) __builtin_trap();
    if (!s.noteparts.empty() && s.noteparts.size() != s.notes.size()) __builtin_trap();
    for (size_t i = 0; i < s.notes.size(); ++i) {
        const Csung& n = s.notes[i];
        if (n.line >= l.lines.size() || n.syl >= syls || !(n.end >= n.start) || n.start < 0 || n.key < 0 || n.key > 127)
            __builtin_trap();
        if (i > 0 && n.start < s.notes[i - 1].start) __builtin_trap();
    }
    const std::vector<double> ends = sylends(l, s.notes);
    volatile size_t sink = wrlrc(l, ends, true).size() + wrsrt(l, ends).size() + wrtxt(l).size() +
                           wrass(l, ends, Cassstyle()).size();
    (void)sink;
}

inline bool quietboxes() {
    plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
    return true;
}

// One fuzzed text song: the first byte picks the duet part, the rest is the file.
using textreader = bool (*)(const std::string&, const std::string&, const Csongopts&, Csong&, std::string&);
inline int fuzzsong(textreader rd, const char* name, const uint8_t* data, size_t size) {
    static const bool quiet = quietboxes();
    (void)quiet;
    if (size < 1) return 0;
    Csongopts o;
    o.part = data[0] % 3;
    // An audio file that is always there, so that songs naming theirs are still read to the end.
    o.audio = "/proc/self/exe";
    Csong s;
    std::string err;
    if (rd(name, std::string(reinterpret_cast<const char*>(data + 1), size - 1), o, s, err)) checksong(s);
    return 0;
}
