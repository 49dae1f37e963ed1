#include "work/cdgjob.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "audio/wavfil.h"
#include "export/lyrics.h"
#include "export/melody.h"
#include "midi/midfil.h"
#include "midi/songtags.h"
#include "midi/songtime.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"
#include "props/propmid.h"
#include "video/lyrpag.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr double titlelead = 3e6;   // the first page shows this long before its first syllable
constexpr double titlemin = 2e6;    // a title page shown for less would only flash
constexpr double lastlinemin = 5e5; // the last line stays at least this long
constexpr double shortest = 3e6;    // graphics of a song of no length: time to draw its title page

bool endswith(const std::string& s, const char* ext) {
    const std::string e = ext;
    if (s.size() < e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - e.size() + i])) != e[i]) return false;
    return true;
}

}  // namespace

double titleend(double firstsyll) {
    const double end = firstsyll - titlelead;
    return end >= titlemin ? end : 0;
}

double lastheld(const Cmidfil& song) {
    const Cxlyrics lyr = readlyrics(song);
    if (lyr.empty()) return -1;
    const std::vector<Csung> sung = singnotes(lyr, findmelody(song, lyr));
    const double last = lyr.lines.back().sylls.back().t;
    // A syllable without a note of its own is held as the exports hold it.
    return sung.empty() ? last + maxhold : std::max(sung.back().end, last);
}

double audiolength(const std::string& path, std::string& why) {
    int fd = plat::openregular(path);
    if (fd < 0) {
        why = plat::ioerror(path, errno);
        return -1;
    }
    ::close(fd);
    if (endswith(path, ".wav")) {
        Cwavfil w(path);
        if (!w.openrd() || w.getframes() <= 0) {
            why = path + ": not a WAVE file with sound";
            return -1;
        }
        const double d = double(w.getframes()) * 1e6 / w.getfmt().rate;
        w.closerd();
        return d;
    }
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) {
        why = path + ": not a sound file that can be read";
        return -1;
    }
    double d = -1;
    if (avformat_find_stream_info(fc, nullptr) >= 0 && fc->duration != AV_NOPTS_VALUE && fc->duration > 0 &&
        av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0)
        d = double(fc->duration);
    avformat_close_input(&fc);
    if (d <= 0) why = path + ": no sound whose length can be told";
    return d;
}

Ccdgjob::Ccdgjob(const Cmidfil& song, std::string audio, std::string out, Ccdgopts opts)
    : song(song), audio(std::move(audio)), out(std::move(out)), opts(std::move(opts)) {}

bool Ccdgjob::run(Cworklis* listener) {
    Cworkroute route(listener);
    err.clear();
    shrunk = 0;
    auto finish = [&](bool ok) {
        if (listener) listener->done({ok, false, {}});
        return ok;
    };
    if (!audio.empty()) {
        len = audiolength(audio, err);
        if (len < 0) return finish(false);
    } else {
        len = calcdur(song, 0);
    }
    if (len > maxsongus) {
        err = song.path + ": longer than 10 hours";
        return finish(false);
    }

    Cevlist list = bldlist(song);
    double first = -1, last = -1, linefirst = -1;
    for (const Cevnode* n = list.head; n; n = n->next)
        if (Clyrpag::issyll(n)) {
            const double t = ticktime(song, n->time);
            if (first < 0) first = t;
            const uint8_t* d = n->ev ? n->ev->data() : nullptr;
            if (linefirst < 0 || (d && n->ev->len() > 0 && (d[0] == '/' || d[0] == '\\'))) linefirst = t;
            last = t;
        }
    lyrics = first >= 0;
    // A song of lyrics without notes still shows them all: at least until its last line has been
    // shown for as long as it takes to sing.
    if (audio.empty() && lyrics) len = std::max(len, last + std::max(lastlinemin, last - linefirst));
    // And a song of no length shows its title page long enough to draw it.
    if (audio.empty()) len = std::max(len, shortest);
    const Cmidprops pr = propmid(&song);
    std::vector<std::string> titles, info;
    // The song's title and artist as hosts read them, not its credit lines.
    const Csongtags tags = songtags(song);
    titles.push_back(tags.title);
    if (!tags.artist.empty()) titles.push_back(tags.artist);
    if (!pr.info.empty()) info.push_back(pr.info);
    if (!pr.copyright.empty()) info.push_back(pr.copyright);
    const double tend = lyrics ? titleend(first) : len;
    if (tend <= 0) titles.clear(), info.clear();

    // A page that cannot be drawn in time is never left out, nor a syllable shown much later than it
    // is sung: smaller text needs fewer packets, so the song is planned again with it until every
    // page fits (or the smallest size is reached).
    auto verylate = [](const Ccdgplan& p) {
        return std::count_if(p.sylls.begin(), p.sylls.end(), [](const Ccdgsyll& y) { return y.shown - y.due > 2e5; });
    };
    auto worse = [&](const Ccdgplan& a, const Ccdgplan& b) {
        if (a.skipped != b.skipped) return a.skipped > b.skipped;
        if (verylate(a) != verylate(b)) return verylate(a) > verylate(b);
        if (verylate(a) > 0 && a.worstlag != b.worstlag) return a.worstlag > b.worstlag;
        return a.late > b.late;
    };
    if (opts.held < 0) opts.held = lastheld(song);
    pl = plancdg(list.head, song.division, cdgpackets(len), titles, info, tend, opts);
    for (int32_t cell : {18, 15, cdgmincell}) {
        if ((pl.skipped == 0 && verylate(pl) == 0) || cell >= opts.cell) continue;
        Ccdgopts smaller = opts;
        smaller.cell = cell;
        Ccdgplan p = plancdg(list.head, song.division, cdgpackets(len), titles, info, tend, smaller);
        if (worse(pl, p)) {
            pl = std::move(p);
            shrunk = cell;
        }
    }
    if (listener) listener->progress({50, len / 2, len, {}});

    std::string tmp;
    int fd = plat::opentemp(out, tmp);
    if (fd < 0) {
        err = plat::ioerror(out, errno);
        return finish(false);
    }
    bool ok = plat::writeall(fd, pl.bytes.data(), pl.bytes.size());
    int why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (ok && !plat::committemp(tmp, out)) {
        err = plat::ioerror(out, errno);
        return finish(false);
    }
    if (!ok) {
        std::remove(tmp.c_str());
        err = plat::ioerror(out, why);
        return finish(false);
    }
    if (listener) listener->progress({100, len, len, {}});
    return finish(true);
}

std::string Ccdgjob::summary() const {
    char buf[200];
    if (pl.late == 0)
        std::snprintf(buf, sizeof buf, "%d changes, all on time", pl.changes);
    else
        std::snprintf(buf, sizeof buf, "%d changes, %d not on time (worst %.0f ms late)", pl.changes, pl.late,
                      pl.worstlag / 1000);
    std::string s = buf;
    if (pl.skipped > 0)
        s += "; " + std::to_string(pl.skipped) + (pl.skipped == 1 ? " page" : " pages") +
             " left out for want of time to draw them";
    if (pl.torn > 0)
        s += "; " + std::to_string(pl.torn) + (pl.torn == 1 ? " page" : " pages") +
             " with too many colours changing at once, a few pixels drawn just after";
    if (shrunk > 0) s += "; text made " + std::to_string(shrunk) + " pixels high to draw more pages in time";
    return s;
}
