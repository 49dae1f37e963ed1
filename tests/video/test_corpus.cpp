/*
 * Collects every .kar, .mid and .midi file one directory below the test data root and plays each
 * one through Clyravi, once with pal off and once with it on. Each pass advances by one frame
 * period and copies pixels into a buffer whenever tick returns a nonzero mask.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "video/aviwr.h"
#include "video/lyravi.h"

namespace {

std::vector<std::string> karaokefiles() {
    std::vector<std::string> out;
    std::string root = datafile("");
    DIR* top = ::opendir(root.c_str());
    if (!top) return out;
    while (dirent* e = ::readdir(top)) {
        std::string sub = root + "/" + e->d_name;
        // Skips names that start with a dot, which covers "." and "..".
        if (e->d_name[0] == '.') continue;
        DIR* d = ::opendir(sub.c_str());
        if (!d) continue;
        while (dirent* f = ::readdir(d)) {
            std::string n = f->d_name;
            auto ends = [&](const char* x) {
                std::string s(x);
                // The suffix check ignores case, so "SONG.KAR" also matches.
                return n.size() >= s.size() && strcasecmp(n.c_str() + n.size() - s.size(), x) == 0;
            };
            if (ends(".kar") || ends(".mid") || ends(".midi")) out.push_back(sub + "/" + n);
        }
        ::closedir(d);
    }
    ::closedir(top);
    // readdir order is unspecified, so sorting keeps the run order fixed.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Every song of the corpus goes through the renderer frame by frame to its last event; frames only
// ever hold the three palette indices, and songs with lyrics get something sung.
TEST(Lyravi, CorpusSongs) {
    auto files = karaokefiles();
    if (files.empty()) GTEST_SKIP() << "no test data";
    Cmsgrec quiet;
    int withlyrics = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        Cmidfil mf(path);
        // A failed read is skipped only when no tracks were parsed, so partly read files are still
        // rendered.
        if (!mf.rdmidi() && mf.tracks.empty()) continue;
        Cevlist list = bldlist(mf);
        const double end = ticktime(mf, lastevtick(mf)) + 12e6;
        for (bool pal : {false, true}) {
            Clyravi r(list.head, mf.division, 0, pal);
            std::vector<uint8_t> buf(size_t(aviwidth) * r.canvas().height(), 0);
            bool sung = false;
            const double step = Caviwr::usperframe(pal);
            // Playback is capped at 900e6, fifteen minutes in the usperframe units.
            for (double t = step; t < std::min(end, 900e6); t += step) {
                int32_t m = r.tick(t);
                if (m) r.readpix(buf.data(), m);
                // The buffer is searched for index 1 only after a tick whose mask has a low four
                // bits set.
                if (!sung && (m & 15)) sung = std::find(buf.begin(), buf.end(), 1) != buf.end();
            }
            for (uint8_t v : buf) ASSERT_LE(v, 2);
            // Only the pass with pal off is counted, so each song adds at most one.
            if (!pal && mf.lyrtyp) withlyrics += sung;
        }
    }
    EXPECT_GT(withlyrics, 20);
}
