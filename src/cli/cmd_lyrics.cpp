// canzio lyrics SONG.kar --format F: the lyrics as LRC, enhanced LRC, ASS, SRT, plain text or an
// UltraStar song.
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/settings.h"
#include "cli/command.h"
#include "cli/hdvideo.h"
#include "cli/progress.h"
#include "cli/rendopts.h"
#include "cli/toolrun.h"
#include "export/export.h"
#include "song/songexp.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio lyrics [options] SONG\n"
        "Writes the lyrics of a karaoke song (MIDI/KAR, UltraStar, LRC or ASS) as a file for lyric\n"
        "players, video players and singing games, timed as the lyrics video shows them.\n\n"
        "  --format F    lrc (a time per line), elrc (enhanced LRC: a time before every syllable),\n"
        "                ass (karaoke subtitles with syllable timing, in the lyric video's colours),\n"
        "                srt (subtitles per line), txt (plain text), ultrastar (a song for\n"
        "                UltraStar-type singing games, with the pitch of every note) or kar (a karaoke\n"
        "                MIDI of the melody and the syllables); default lrc\n"
        "  -o OUT        output file (default: the working folder + the song's name + .lrc, .ass,\n"
        "                .srt or .txt; ultrastar: the working folder + 'Artist - Title/Artist - Title.txt';\n"
        "                an existing folder takes that folder and file)\n"
        "  --audio FILE  LRC and ASS songs: their audio, when it is not the file of the same name beside them\n"
        "  --part 1|2    UltraStar duets: one singer's part (default both)\n"
        "  --melody N    the channel (1-16) that carries the sung melody, instead of the one whose notes\n"
        "                line up best with the syllables\n"
        "  --720p, --1080p, --colours B,U,S   the picture size and colours of the ASS file (as for the\n"
        "                HD video; default 1280 x 720, 002C34,FFFFFF,FFCC28: white text turning\n"
        "                gold on dark teal, outlined in black)\n"
        "  --tempo N     times of a song rendered with --tempo N (positive slower)\n"
        "  --speed P     times of a song played at P percent of its written speed\n"
        "  --transpose N ultrastar: pitches N semitones higher\n"
        "  --quiet       print nothing but errors and warnings\n"
        "The melody channel and its match (the share of syllables with a note) are printed for\n"
        "ultrastar. Exit status: 0 written, 1 a failure, 2 unusable arguments or a song without lyrics.\n");
}

int runlyrics(const std::vector<std::string>& args) {
    Csettings& set = clisettings();
    std::string song, out, fmtname = "lrc", value;
    bool quiet = false;
    Chdargs hd;
    Cxopts opts;
    Csongopts so;
    Csettings keyset;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        if (a == "--mp4" || a == "--fps" || a == "--background") return clibad("lyrics: unknown option " + a);
        if (int h = hdoption(args, i, "lyrics", hd); h != argother) return h == argtaken ? h : 2;
        if (a == "--tempo" || a == "--speed" || a == "--transpose") {
            if (i + 1 >= args.size()) return clibad("lyrics: " + a + " needs a value");
            const int r = renderoption(args, i, keyset, "lyrics");
            return r == argtaken ? r : 2;
        }
        if (a == "-o" || a == "--output") {
            if (!takeopt(args, i, a.c_str(), out) || out.empty()) return clibad("lyrics: " + a + " needs a file name");
        } else if (a == "--format" || a == "-f") {
            if (!takeopt(args, i, a.c_str(), fmtname)) return clibad("lyrics: " + a + " needs a format");
        } else if (a == "--audio") {
            if (!takeopt(args, i, "--audio", so.audio) || so.audio.empty()) return clibad("lyrics: --audio needs a file name");
        } else if (a == "--part") {
            if (!takeopt(args, i, "--part", value) || !toint(value, 1, 2, so.part))
                return clibad("lyrics: --part needs 1 or 2");
        } else if (a == "--melody") {
            int c = 0;
            if (!takeopt(args, i, "--melody", value) || !toint(value, 1, 16, c))
                return clibad("lyrics: --melody needs a channel from 1 to 16");
            if (c == 10) return clibad("lyrics: --melody 10 is the drum channel, not a melody to sing");
            opts.melody = c - 1;
        } else {
            return quietopt(a, quiet);
        }
        return argtaken;
    };
    auto operand = [&song](const std::string& a) {
        if (!song.empty()) return clibad("lyrics: one song at a time");
        song = a;
        return argtaken;
    };
    int rc = parseargs(args, "lyrics", usage, option, operand);
    if (rc != argtaken) return rc;
    if (song.empty()) return clibad("lyrics: no song given; see 'canzio lyrics --help'");
    xfmt f;
    if (!parsexfmt(fmtname, f))
        return clibad("lyrics: --format " + fmtname + ": use lrc, elrc, ass, srt, txt, ultrastar or kar");
    if (!isdir(song))
        if (int c = checkinputs("lyrics", {song}); c != argtaken) return c;
    foldspeed(keyset);
    opts.tempoadj = keyset.tempoadj;
    opts.transpose = keyset.transpose;
    opts.ass.colours = hd.opts.colours;
    opts.ass.height = hd.opts.height;
    opts.ass.width = hd.opts.height * 16 / 9;

    so.encoding = clisettings().encoding;
    so.melody = opts.melody;
    Csong s;
    if (std::string err; !opensong(song, so, s, err)) return clifail("lyrics: " + err);

    // The UltraStar song is a folder of its own, named after the song.
    bool folder = f == xfmt::ultrastar && (out.empty() || isdir(out));
    if (folder) {
        out = ultrastarpath(s, out.empty() ? set.workdir : out);
    } else if (out.empty()) {
        out = set.workdir + "/" + stem(s.path) + xfmtext(f);
    } else if (isdir(out)) {
        out += "/" + stem(s.path) + xfmtext(f);
    }
    if (int c = checkoutput("lyrics", out, {song, s.path, s.audio}); c != argtaken) return c;

    std::string text;
    Cxresult r = songtext(s, f, opts, text);
    if (r.code != 0) {
        std::fprintf(stderr, "canzio: lyrics: %s\n", r.error.c_str());
        return r.code;
    }
    if (f == xfmt::ultrastar && !quiet)
        std::fprintf(stderr, "canzio: lyrics: melody: %s\n", meltext(r.melody).c_str());
    for (const std::string& n : r.notes) std::fprintf(stderr, "canzio: lyrics: warning: %s\n", n.c_str());
    if (folder) {
        std::string dir = out.substr(0, out.rfind('/'));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!isdir(dir)) return clifail("lyrics: cannot create the folder " + dir);
    }
    std::string err;
    if (!wrtextfile(out, text, err)) return clifail("lyrics: " + err);
    if (!quiet) std::printf("%s\n", out.c_str());
    return 0;
}

const bool reg = regcommand({"lyrics", "write the lyrics as LRC, enhanced LRC, ASS, SRT, text or an UltraStar song",
                             &runlyrics});

}  // namespace
