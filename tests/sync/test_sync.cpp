#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>

#include "export/melody.h"
#include "midi/midfil.h"
#include "support/tmpdir.h"
#include "sync/syllab.h"
#include "sync/sync.h"

namespace {

TEST(SyncDiag, DISABLED_Songs) {
    for (const char* dir : {"robert-d-schultz__music-classification", "sempogi__PHP-Karaoke-Player", "fraigo__karaoke-player",
                            "pedrolcl__dmidiplayer", "thetazzbot__singoutstrong-karaoke-player"}) {
        std::string d = datafile(dir);
        DIR* h = opendir(d.c_str());
        if (!h) continue;
        while (dirent* e = readdir(h)) {
            std::string f = d + "/" + e->d_name;
            if (f.find(".mid") == std::string::npos && f.find(".kar") == std::string::npos) continue;
            Cmidfil mf(f);
            if (!mf.rdmidi()) continue;
            Cxlyrics lyr = readlyrics(mf);
            if (lyr.count() < 20) continue;
            Cmelody m = findmelody(mf, lyr);
            std::vector<long> hit = sylnotes(lyr, m);
            const auto& v = m.notes;
            std::vector<double> lens;
            for (auto& n : v) lens.push_back(n.off - n.on);
            std::sort(lens.begin(), lens.end());
            double med = lens.empty() ? 1 : lens[lens.size() / 2];
            std::vector<double> iois;
            for (size_t j = 1; j < v.size(); ++j) iois.push_back(v[j].on - v[j - 1].on);
            std::sort(iois.begin(), iois.end());
            double mioi = iois.empty() ? 1 : iois[iois.size() / 2];
            (void)med;
            auto bound = [&](size_t j) {
                if (j == 0) return 1.0;
                return std::clamp(((v[j].on - v[j - 1].on) / mioi - 1.5) / 1.5, 0.0, 1.0);
            };
            size_t k = 0, lines = 0, strong = 0, midstrong = 0, mids = 0, first = v.size(), last = 0, matched = 0;
            for (const Cxline& l : lyr.lines)
                for (size_t s = 0; s < l.sylls.size(); ++s, ++k) {
                    if (hit[k] < 0) continue;
                    ++matched;
                    first = std::min(first, size_t(hit[k]));
                    last = std::max(last, size_t(hit[k]));
                    if (s == 0) {
                        ++lines;
                        strong += bound(hit[k]) >= 0.5;
                    } else {
                        ++mids;
                        midstrong += bound(hit[k]) >= 0.5;
                    }
                }
            auto t = tunes(mf, lyr.count());
            std::printf("%-40.40s ch%2d tunes ch%2d  S=%4zu N=%4zu matched=%4zu intro=%3zu tail=%3zu inside-unsung=%3zu linestart-strong=%3.0f%% mid-strong=%3.0f%%\n",
                        e->d_name, m.chan + 1, t.empty() ? 0 : t[0].chan + 1, lyr.count(), v.size(), matched, first,
                        v.size() - last - 1, last >= first ? last - first + 1 - matched : 0, 100.0 * strong / std::max<size_t>(1, lines),
                        100.0 * midstrong / std::max<size_t>(1, mids));
        }
        closedir(h);
    }
}

}  // namespace
