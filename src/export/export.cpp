/*
 * Writes a song's lyrics in one of the formats listed in fmts. rendertext() reads the lyrics and
 * the melody they follow, builds the sung notes, transposes them, adds UltraStar notes about a
 * poor fit and calls the writer for the format. savetext() then writes the text through a
 * temporary file. exportlyrics() joins the two, and one overload reads the MIDI file first.
 * Results travel in Cxresult, whose code is 0 on success, 1 for a failed read or write, and 2 for
 * input that cannot be exported.
 */
#include "export/export.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/fileio.h"

namespace {

// Each format has a name and an extension. lrc and elrc share .lrc, and txt and ultrastar share
// .txt, so the extension alone does not tell the format.
const struct {
    xfmt f;
    const char* name;
    const char* ext;
} fmts[] = {
    {xfmt::lrc, "lrc", ".lrc"}, {xfmt::elrc, "elrc", ".lrc"}, {xfmt::ass, "ass", ".ass"},
    {xfmt::srt, "srt", ".srt"}, {xfmt::txt, "txt", ".txt"},   {xfmt::ultrastar, "ultrastar", ".txt"},
    {xfmt::kar, "kar", ".kar"},
};

double firsttempo(const Cmidfil& mf, int tempoadj) {
    std::vector<const Cmidev*> map = tempomap(mf);
    // The file's first tempo counts only when it sits at time 0; otherwise deftempo is used.
    // Either one is then scaled by the tempo adjustment.
    double t = map.empty() || map.front()->time > 0 ? deftempo : map.front()->tempo();
    return adjtempo(t, tempoadj);
}

}  // namespace

bool parsexfmt(const std::string& name, xfmt& f) {
    // A linear search over fmts; an unknown name leaves f as it was.
    for (const auto& x : fmts)
        if (name == x.name) {
            f = x.f;
            return true;
        }
    return false;
}

const char* xfmtname(xfmt f) {
    for (const auto& x : fmts)
        if (x.f == f) return x.name;
    // An empty string is returned for a value that is not in the table.
    return "";
}

const char* xfmtext(xfmt f) {
    for (const auto& x : fmts)
        if (x.f == f) return x.ext;
    return "";
}

std::string ultrastarpath(const Cmidfil& mf, const std::string& dir) {
    std::string name = songname(mf);
    // An empty dir means the current folder. The song's name is used for both the folder and the
    // file, as in "./Name/Name.txt".
    return (dir.empty() ? std::string(".") : dir) + "/" + name + "/" + name + ".txt";
}

namespace {

// The song's lyrics and the melody they are sung on; false (code 2) when it has no lyrics.
bool readsung(const Cmidfil& mf, const Cxopts& o, Cxlyrics& lyr, Cxresult& r, const std::string& nolyrics) {
    lyr = readlyrics(mf, o.tempoadj);
    // On a song without lyrics, the counts and the melody keep their defaults.
    if (lyr.empty()) {
        r.code = 2;
        r.error = mf.path + ": " + nolyrics;
        return false;
    }
    r.lines = lyr.lines.size();
    r.syllables = lyr.count();
    r.melody = findmelody(mf, lyr, o.melody, o.tempoadj);
    return true;
}

}  // namespace

Cxresult rendertext(const Cmidfil& mf, xfmt f, const Cxopts& o, std::string& text) {
    Cxresult r;
    Cxlyrics lyr;
    if (!readsung(mf, o, lyr, r, "the song has no lyrics to export")) return r;
    std::vector<Csung> sung = singnotes(lyr, r.melody);
    // The drum channel is never transposed (as the converter leaves it), nor are freestyle notes.
    if (o.transpose && r.melody.chan != drumchan)
        for (Csung& n : sung)
            if (n.kind != sungfree) n.key = std::clamp(n.key + o.transpose, 0, 127);
    // These notes explain why syllables fall back to freestyle notes; they do not stop the export.
    if (f == xfmt::ultrastar && !r.melody.fits()) {
        if (r.melody.chan < 0)
            r.notes.push_back("the song has no notes: every syllable is a freestyle note");
        else if (!r.melody.usable && !r.melody.forced)
            r.notes.push_back(meltext(r.melody) + ": every syllable is a freestyle note");
        else if (r.melody.matched == 0)
            r.notes.push_back("no melody fits the lyrics (" + meltext(r.melody) + "): every syllable is a freestyle note");
        else
            r.notes.push_back("the melody fits the lyrics poorly (" + meltext(r.melody) +
                              "): syllables without a note are freestyle notes");
    }
    switch (f) {
    case xfmt::kar:
        // Binary: the song model writes it (songtext).
        r.code = 2;
        r.error = mf.path + ": a karaoke MIDI is written from the song model";
        return r;
    // sylends() gives each syllable's end from the sung notes; the flag is what separates elrc
    // from lrc.
    case xfmt::lrc: text = wrlrc(lyr, sylends(lyr, sung), false); break;
    case xfmt::elrc: text = wrlrc(lyr, sylends(lyr, sung), true); break;
    case xfmt::srt: text = wrsrt(lyr, sylends(lyr, sung)); break;
    case xfmt::txt: text = wrtxt(lyr); break;
    case xfmt::ass: text = wrass(lyr, sylends(lyr, sung), o.ass); break;
    case xfmt::ultrastar: {
        Cusmedia media;
        // When no audio name is given, the song's name plus ".mp3" is used.
        media.audio = o.audio.empty() ? songname(lyr) + ".mp3" : o.audio;
        media.video = o.video;
        media.cover = o.cover;
        media.background = o.background;
        // wrultrastar() receives r.grid through a pointer.
        text = wrultrastar(lyr, sung, media, &r.grid, firsttempo(mf, o.tempoadj));
        break;
    }
    }
    return r;
}

Cxresult usplaced(const Cmidfil& mf, const Cxopts& o, Cxlyrics& lyr, std::vector<Cusnote>& notes) {
    Cxresult r;
    // notes is cleared first, so a song without lyrics returns an empty list with code 2. Unlike
    // rendertext(), no transpose is applied.
    notes.clear();
    if (!readsung(mf, o, lyr, r, "the song has no lyrics")) return r;
    notes = usnotes(lyr, singnotes(lyr, r.melody), r.grid, firsttempo(mf, o.tempoadj));
    return r;
}

bool wrtextfile(const std::string& path, const std::string& data, std::string& err) {
    std::string tmp;
    // The data is written to a temporary file and passed to committemp() only after every byte was
    // written, synced and closed. On an earlier failure the temporary file is unlinked.
    int fd = plat::opentemp(path, tmp);
    if (fd < 0) {
        err = plat::ioerror(path, errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // An interrupted write is retried. A write of 0 bytes sets no errno, so it is reported as
        // ENOSPC.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = plat::ioerror(path, n < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // fsync() runs before close() so the data is on disk before the commit; close() can also
    // report a delayed write failure.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        err = plat::ioerror(path, errno);
        ::unlink(tmp.c_str());
        return false;
    }
    if (!plat::committemp(tmp, path)) {
        err = plat::ioerror(path, errno);
        return false;
    }
    return true;
}

Cxresult savetext(Cxresult r, const std::string& text, const std::string& out) {
    // An earlier failure passes through unchanged, and nothing is written.
    if (r.code != 0) return r;
    if (!wrtextfile(out, text, r.error)) {
        r.code = 1;
        return r;
    }
    // path is set only when the file was written.
    r.path = out;
    return r;
}

Cxresult exportlyrics(const Cmidfil& mf, xfmt f, const std::string& out, const Cxopts& o) {
    std::string text;
    Cxresult r = rendertext(mf, f, o, text);
    return savetext(std::move(r), text, out);
}

Cxresult exportlyrics(const std::string& song, xfmt f, const std::string& out, const Cxopts& o) {
    Cmidfil mf(song);
    // The encoding from the options is set before rdmidi() reads the file.
    mf.encoding = o.encoding;
    if (!mf.rdmidi()) {
        Cxresult r;
        r.code = 1;
        r.error = song + ": the song could not be read";
        return r;
    }
    return exportlyrics(mf, f, out, o);
}
