#include "work/cdgjob.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "audio/wavfil.h"
#include "midi/midfil.h"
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

bool endswith(const std::string& s, const char* ext) {
    const std::string e = ext;
    if (s.size() < e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - e.size() + i])) != e[i]) return false;
    return true;
}

std::string stem(const std::string& path) {
    std::string n = plat::basename(path);
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    return n;
}

}  // namespace

double titleend(double firstsyll) {
    const double end = firstsyll - titlelead;
    return end >= titlemin ? end : 0;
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
    double first = -1;
    for (const Cevnode* n = list.head; n; n = n->next)
        if (Clyrpag::issyll(n)) {
            first = ticktime(song, n->time);
            break;
        }
    lyrics = first >= 0;
    const Cmidprops pr = propmid(&song);
    std::vector<std::string> titles, info;
    for (const auto& t : pr.title)
        if (!t.empty()) titles.push_back(t);
    if (titles.empty()) titles.push_back(stem(song.path));
    if (!pr.info.empty()) info.push_back(pr.info);
    if (!pr.copyright.empty()) info.push_back(pr.copyright);
    const double tend = lyrics ? titleend(first) : len;
    if (tend <= 0) titles.clear(), info.clear();

    pl = plancdg(list.head, song.division, cdgpackets(len), titles, info, tend, opts);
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
    return s;
}
