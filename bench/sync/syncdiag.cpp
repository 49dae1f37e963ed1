// What the sync of a karaoke song's own words did against where its author put them: the author's
// syllables with the nearest onsets of the melody found with them, and the sync's placing, as lines
// for bench/sync/diag.py to compare.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "export/lyrics.h"
#include "export/melody.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "sync/syllab.h"
#include "sync/sync.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: syncdiag SONG.kar WORDS.txt\n");
        return 2;
    }
    Cmidfil mf(argv[1]);
    if (!mf.rdmidi()) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    std::string text, err;
    if (!readlyricsfile(argv[2], "", text, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    const Cxlyrics lyr = readlyrics(mf);
    std::vector<Cmelody> all = melodies(mf, lyr);
    for (const Cmelody& m : all)
        std::printf("C %d %.3f %.0f %zu %d %s\n", m.chan, m.share(), m.lag, m.notes.size(), int(m.usable), m.reason.c_str());
    std::printf("P %.3f\n", tickdiv(mf.division));
    const Cmelody& am = all.empty() ? Cmelody{} : all.front();
    for (const Cmelnote& n : am.notes) std::printf("N %.0f %.0f %d %u\n", n.on, n.off, n.key, n.tick);
    for (size_t l = 0; l < lyr.lines.size(); ++l)
        for (size_t k = 0; k < lyr.lines[l].sylls.size(); ++k) {
            const Cxsyl& y = lyr.lines[l].sylls[k];
            std::printf("A %zu %d %.0f %s\n", l, k == 0 ? (lyr.lines[l].para ? 2 : 1) : 0, y.t, y.text.c_str());
        }
    // Every channel: the share of the author's syllables within 50 ms of one of its onsets.
    for (int c = 0; c < 16; ++c) {
        Cmelody m = channelmelody(mf, c);
        if (m.notes.size() < 8) continue;
        size_t hit = 0, n = 0;
        for (const Cxline& l : lyr.lines)
            for (const Cxsyl& y : l.sylls) {
                ++n;
                for (const Cmelnote& x : m.notes)
                    if (std::fabs(x.on - y.t) <= 50000) {
                        ++hit;
                        break;
                    }
            }
        // The best constant shift of the words against this channel, within a second.
        double bestd = 0, besth = 0;
        for (int d = -1000; d <= 1000; d += 10) {
            size_t h = 0;
            for (const Cxline& l : lyr.lines)
                for (const Cxsyl& y : l.sylls)
                    for (const Cmelnote& x : m.notes)
                        if (std::fabs(x.on - y.t - d * 1000.0) <= 50000) {
                            ++h;
                            break;
                        }
            if (double(h) > besth) besth = double(h), bestd = d;
        }
        std::printf("H %d %zu %.3f %d %s | best shift %+.0f ms: %.3f\n", c, m.notes.size(), n ? double(hit) / double(n) : 0,
                    int(m.usable), m.reason.c_str(), bestd, n ? besth / double(n) : 0);
    }
    std::vector<Cmelody> tu = tunes(mf, 0);
    for (const Cmelody& m : tu) std::printf("T %d %zu %.2f %s\n", m.chan, m.notes.size(), m.confidence, m.reason.c_str());
    Csyncresult r;
    if (!syncsong(mf, text, Csyncopts{}, r, err)) {
        std::printf("E %s\n", err.c_str());
        return 0;
    }
    std::printf("M %d %zu %.3f %s\n", r.melody.chan, r.melody.notes.size(), r.seconds, r.lang.c_str());
    for (const std::string& t : r.tried) std::printf("R %s\n", t.c_str());
    for (const Cmelnote& n : r.melody.notes) std::printf("Q %.0f %.0f %d %u\n", n.on, n.off, n.key, n.tick);
    for (size_t l = 0; l < r.lines.size(); ++l) std::printf("L %zu %.4f\n", l, r.lines[l].confidence);
    for (const Cplaced& p : r.syls)
        std::printf("S %zu %d %d %d %.0f %s\n", p.lineno, int(p.word), int(p.line), int(p.shared), p.t, p.text.c_str());
    return 0;
}
