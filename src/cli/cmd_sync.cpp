// canzio sync SONG.mid LYRICS.txt -o OUT.kar: plain lyrics placed on the song's sung melody, written
// as a karaoke MIDI (the song's own tracks as they are and a Words track) or as any lyrics format.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/settings.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "export/export.h"
#include "midi/midfil.h"
#include "song/songexp.h"
#include "sync/lyredit.h"
#include "sync/syllab.h"
#include "sync/sync.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio sync [options] SONG.mid LYRICS.txt\n"
        "Places plain lyrics (lines of words, a blank line between verses) on the sung melody of a MIDI\n"
        "song and writes a karaoke file: the song's own tracks unchanged and a Words track of syllables.\n\n"
        "  -o OUT          output file (default: the working folder + the song's name + .kar)\n"
        "  --format F      kar (default), or lrc, elrc, ass, srt, txt, ultrastar: the same as\n"
        "                  'canzio lyrics --format F' on the karaoke file\n"
        "  --lang XX       the language of the words (en, de, fr, es, pt-BR...), for their syllables;\n"
        "                  default: guessed from the text\n"
        "  --melody N      the channel (1-16) that carries the sung melody, instead of the one found\n"
        "  --encoding E    the encoding of the lyrics file (default: UTF-8 or the one detected)\n"
        "  --title T, --artist A   the @T lines (default: the song's own, else its file name)\n"
        "  --report FILE   every line with how sure its placing is, the doubted ones marked\n"
        "  --quiet         print nothing but errors and warnings\n"
        "Syllables: a hyphen or a '/' written in a word is kept as a split; a word the language's\n"
        "patterns do not know stays whole. A line naming the song or who made the file, or one in\n"
        "parentheses (an echo), may be shown between the sung lines without notes of its own.\n"
        "An LRC file ([mm:ss.xx] before its lines) may be given as the lyrics: its lines are placed\n"
        "near their times, moved to fit when the file was timed to another recording; times that\n"
        "fit nothing are left aside. A karaoke file synced again keeps its tag lines and notices.\n"
        "Exit status: 0 written, 1 a failure, 2 unusable arguments,\n"
        "lyrics that do not fit the melody or a song without one.\n");
}

// Reads at most 64 MiB plus one byte, so a larger file is seen as too large and rejected; a file
// of exactly 64 MiB and an empty file both return true.
bool readall(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    constexpr size_t maxmid = 64u << 20;
    // The string is sized for the maximum first and then shrunk to the bytes actually read.
    out.resize(maxmid + 1);
    f.read(out.data(), std::streamsize(out.size()));
    out.resize(size_t(f.gcount()));
    return out.size() <= maxmid;
}

int runsync(const std::vector<std::string>& args) {
    // A reference: the settings are shared, not copied.
    Csettings& set = clisettings();
    std::string out, fmtname = "kar", value, encoding, report, title, artist;
    bool quiet = false;
    Csyncopts so;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--output") {
            // -o and --output share one branch, and the option's own spelling appears in the
            // error; an empty file name is refused.
            if (!takeopt(args, i, a.c_str(), out) || out.empty()) return clibad("sync: " + a + " needs a file name");
        } else if (a == "--format" || a == "-f") {
            if (!takeopt(args, i, a.c_str(), fmtname)) return clibad("sync: " + a + " needs a format");
        } else if (a == "--lang") {
            // A language code needs at least two characters.
            if (!takeopt(args, i, "--lang", so.lang) || so.lang.size() < 2) return clibad("sync: --lang needs a language code");
        } else if (a == "--encoding") {
            if (!takeopt(args, i, "--encoding", encoding)) return clibad("sync: --encoding needs an encoding");
        } else if (a == "--report") {
            if (!takeopt(args, i, "--report", report) || report.empty()) return clibad("sync: --report needs a file name");
        } else if (a == "--title") {
            if (!takeopt(args, i, "--title", title)) return clibad("sync: --title needs a text");
        } else if (a == "--artist") {
            if (!takeopt(args, i, "--artist", artist)) return clibad("sync: --artist needs a text");
        } else if (a == "--melody") {
            int c = 0;
            if (!takeopt(args, i, "--melody", value) || !toint(value, 1, 16, c))
                return clibad("sync: --melody needs a channel from 1 to 16");
            // Stored 0-based; the summary below prints it back 1-based.
            so.melody = c - 1;
        } else {
            return quietopt(a, quiet);
        }
        return argtaken;
    };
    std::vector<std::string> files;
    int rc = parseargs(args, "sync", usage, option, files);
    if (rc != argtaken) return rc;
    if (files.size() != 2) return clibad("sync: give a MIDI song and a lyrics text file; see 'canzio sync --help'");
    const std::string song = files[0], lyrics = files[1];
    xfmt f;
    // The format is checked before any file is read, so a wrong --format fails fast with exit
    // status 2.
    if (!parsexfmt(fmtname, f)) return clibad("sync: --format " + fmtname + ": use kar, lrc, elrc, ass, srt, txt or ultrastar");
    if (int c = checkinputs("sync", {song, lyrics}); c != argtaken) return c;

    std::string text, err;
    // An unreadable or undecodable lyrics file is an argument problem (exit 2), not a failure.
    if (!readlyricsfile(lyrics, encoding, text, err)) return clibad("sync: " + err);
    std::string mid;
    // The song's raw bytes are kept: they are parsed below and the same buffer is later stripped
    // of old words and written out.
    if (!readall(song, mid)) return clifail("sync: " + song + ": cannot be read");
    Cmidfil mf(song);
    mf.encoding = set.encoding;
    {
        Cboxcatch boxes;
        if (!mf.rdmidi(reinterpret_cast<const uint8_t*>(mid.data()), mid.size()))
            return clifail("sync: " + song + ": " + (mf.rdproblem().empty() ? "the MIDI file is damaged" : mf.rdproblem()));
    }
    Csyncresult r;
    // Lyrics that do not fit the melody, or a song without one, give exit status 2, as the help
    // says.
    if (!syncsong(mf, text, so, r, err)) return clibad("sync: " + song + ": " + err);

    Cxlyrics own = readlyrics(mf);
    Cwordtags tags;
    // Title: the one given, else the song's own; the artist comes from the song only when it
    // carried tags.
    tags.title = !title.empty() ? title : own.title;
    tags.artist = !artist.empty() ? artist : own.tagged ? own.artist : "";
    // The language tag follows the language found for the lyrics, not the song's old one.
    tags.language = langenglish(r.lang);
    std::string kar;
    std::vector<std::string> notes;
    // Words of its own would be read before the new ones: they go, the music stays as it is. Its
    // tag lines (credits, copyright, version) go into the new Words track as they were, unless a
    // title or artist was given; its language is the text's. Notices at the start of other tracks stay.
    // Texts all at the very start are notices, no words.
    bool words = false;
    // Words counts only when some syllable lies after tick 0; texts all at tick 0 are notices and
    // stay.
    for (const auto& l : own.lines)
        for (const auto& y : l.sylls) words = words || y.tick > 0;
    if (mf.lyrtyp != 0 && words) {
        // Only text events of the form "@X..." are kept as tag lines, and not "@L" lines, since
        // the language comes from the new text; a given title or artist skips them all.
        if (title.empty() && artist.empty())
            for (const auto& t : mf.tracks)
                for (const auto& e : t->evs)
                    if (e->kind() == evmeta && e->metatyp() == metatext && e->len() > 1 && e->data()[0] == '@' &&
                        e->data()[1] != 'L')
                        tags.own.emplace_back(reinterpret_cast<const char*>(e->data()), e->len());
        // The song's old words are removed from the bytes by their lyrics track; the music's
        // events stay as they are.
        mid = stripwords(mid, long(mf.lyrtrk));
        notes.push_back("the song's own words (its text and lyric events) were taken out");
    }
    // karbytes builds the new karaoke file into kar and may add notes of its own.
    if (!karbytes(mid, r, tags, kar, notes, err)) return clifail("sync: " + song + ": " + err);

    // Any other format is what 'lyrics' makes of the karaoke file.
    std::string data = kar;
    std::string tmp;
    if (f != xfmt::kar) {
        // mkstemp creates the file under a unique name; it is closed at once and renamed so its
        // path ends in .kar.
        char name[] = "/tmp/canzio-sync-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) return clifail("sync: cannot make a temporary file");
        ::close(fd);
        tmp = std::string(name) + ".kar";
        std::rename(name, tmp.c_str());
        if (!wrtextfile(tmp, kar, err)) {
            std::remove(tmp.c_str());
            return clifail("sync: " + err);
        }
        Csong s;
        Csongopts sop;
        sop.encoding = set.encoding;
        bool ok = opensong(tmp, sop, s, err);
        Cxresult xr;
        if (ok) xr = songtext(s, f, Cxopts{}, data);
        // For UltraStar, an empty -o or a folder gives the output a path chosen by ultrastarpath
        // inside that folder or the working folder.
        if (ok && f == xfmt::ultrastar && (out.empty() || isdir(out)))
            out = ultrastarpath(s, out.empty() ? set.workdir : out);
        // The temporary file is removed before the error checks, so no path below leaves it
        // behind.
        std::remove(tmp.c_str());
        if (!ok) return clifail("sync: " + err);
        if (xr.code != 0) return clifail("sync: " + xr.error);
    }
    // An empty -o means the working folder, a folder means inside it; either way the name is the
    // song's stem with the format's extension.
    if (out.empty()) out = set.workdir + "/" + stem(song) + xfmtext(f);
    else if (isdir(out)) out += "/" + stem(song) + xfmtext(f);
    if (int c = checkoutput("sync", out, {song, lyrics}); c != argtaken) return c;
    // The report is checked against the output too, so it cannot overwrite the file just chosen.
    if (!report.empty())
        if (int c = checkoutput("sync", report, {song, lyrics, out}); c != argtaken) return c;
    // The output's parent folders are made for UltraStar, except for a path with no '/' or one at
    // the very root.
    if (f == xfmt::ultrastar && out.rfind('/') != std::string::npos && out.rfind('/') > 0) {
        std::error_code ec;
        std::filesystem::create_directories(out.substr(0, out.rfind('/')), ec);
    }
    if (!wrtextfile(out, data, err)) return clifail("sync: " + err);
    // The report is written only after the output has been written.
    if (!report.empty() && !wrtextfile(report, syncreport(r, song), err)) return clifail("sync: " + err);

    // Notes are printed even with --quiet, which hides only the summary below.
    for (const std::string& n : notes) std::fprintf(stderr, "canzio: sync: note: %s\n", n.c_str());
    if (!quiet) {
        // The melody channel is shown 1-based, with the reason it was chosen.
        std::fprintf(stderr, "canzio: sync: melody: channel %d (%s), %zu notes\n", r.melody.chan + 1,
                     r.melody.reason.c_str(), r.notes);
        std::fprintf(stderr, "canzio: sync: %zu lines, %zu syllables (%s%s), %zu melisma notes, %zu notes not sung\n",
                     r.lines.size(), r.syls.size(), r.lang.empty() ? "language not known" : r.lang.c_str(),
                     r.dict.empty() ? ", no hyphenation patterns: whole words" : "", r.melismas, r.skipped);
        if (r.timedlines)
            std::fprintf(stderr, "canzio: sync: %zu lines placed near the times the LRC text gives them (moved by %+.2f s)\n",
                         r.timedlines, r.lrcshift / 1e6);
        if (r.lrcunfit) std::fprintf(stderr, "canzio: sync: the LRC text's times do not fit the song's melody: left aside\n");
        if (size_t d = r.doubted())
            std::fprintf(stderr, "canzio: sync: %zu of %zu lines placed with doubt%s\n", d, r.lines.size(),
                         report.empty() ? " (see --report FILE)" : "");
        // The output path goes to stdout and the rest of the summary to stderr.
        std::printf("%s\n", out.c_str());
    }
    return 0;
}

const bool reg = regcommand({"sync", "place plain lyrics on a MIDI song's melody and write a karaoke file", &runsync});

}  // namespace
