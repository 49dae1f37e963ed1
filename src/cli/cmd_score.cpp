// canzio score TAKE.wav SONG.kar: the take's score against the song's melody, as singing games
// count it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "platform/sysinfo.h"
#include "sing/take.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio score [options] TAKE.wav SONG\n"
        "Scores a recorded take against the melody of its karaoke song, as singing games count it:\n"
        "9000 points for the notes' beats sung on pitch (in any octave), a 1000-point bonus shared by\n"
        "the lines; freestyle notes count for nothing. The take's time 0 is the song's (as the\n"
        "Recorder keeps it); a singer up to 150 ms early or late is forgiven. A take sung in another\n"
        "key or tempo is scored against the song as it was played: the TAKE.wav.keys the Recorder\n"
        "keeps beside it, or --key and --speed.\n\n"
        "  --difficulty D  easy (the sung tone within 2 semitones), medium (1, the default) or hard\n"
        "                  (the tone itself), rounded to the nearest semitone as singing games do\n"
        "  --key N         the song was played N semitones up or down (-12..12)\n"
        "  --speed P       at P percent of its written speed (50..150); with --key, instead of the\n"
        "                  .keys file beside the take\n"
        "  --melody N      the channel (1-16, not the drums' 10) that carries the sung melody, instead\n"
        "                  of the one whose notes line up best with the syllables\n"
        "  --json          print the score as one JSON object (keys in the help page)\n"
        "  --quiet         print nothing but the score and errors\n"
        "Prints the score, the singer's mean offset in cents and delay in ms, and a line per lyric line\n"
        "with its rating (perfect, good, ok, missed). Exit status: 0 scored, 1 a failure, 2 unusable\n"
        "arguments or a song without a melody to sing.\n");
}

int runscore(const std::vector<std::string>& args) {
    std::string value;
    bool quiet = false, json = false;
    // melody -1 leaves the choice of channel to the scorer; speed is in percent, 100 meaning as
    // written.
    int melody = -1, key = 0, speed = 100;
    bool keygiven = false;
    level lev = level::medium;
    // Handles one argument at index i, which takeopt advances past a taken value; anything not
    // listed here goes to quietopt, whose result is returned as is.
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--difficulty") {
            if (!takeopt(args, i, "--difficulty", value) || !parselevel(value, lev))
                return clibad("score: --difficulty needs easy, medium or hard");
        } else if (a == "--melody") {
            int c = 0;
            if (!takeopt(args, i, "--melody", value) || !toint(value, 1, 16, c))
                return clibad("score: --melody needs a channel from 1 to 16");
            // Channel 10 is the drums in the user's 1-based numbering; it is stored 0-based below.
            if (c == 10) return clibad("score: --melody 10 is the drum channel, not a melody to sing");
            melody = c - 1;
        } else if (a == "--key") {
            if (!takeopt(args, i, "--key", value) || !toint(value, -12, 12, key))
                return clibad("score: --key wants semitones from -12 to 12");
            keygiven = true;
        } else if (a == "--speed") {
            if (!takeopt(args, i, "--speed", value) || !toint(value, 50, 150, speed))
                return clibad("score: --speed wants a percentage of the written speed from 50 to 150");
            // Either --key or --speed marks the playing as given, so the .keys file is then
            // ignored: --speed 80 alone means key 0 at 0.8 speed.
            keygiven = true;
        } else {
            return quietopt(a, quiet);
        }
        return argtaken;
    };
    std::vector<std::string> files;
    int rc = parseargs(args, "score", usage, option, files);
    if (rc != argtaken) return rc;
    if (files.size() != 2) return clibad("score: give the take and the song; see 'canzio score --help'");
    const std::string &take = files[0], &song = files[1];
    if (int c = checkinputs("score", {take}); c != argtaken) return c;

    // How the music was played: as given, else as the Recorder noted it beside the take.
    Cplayed played(key, speed / 100.0);
    if (!keygiven && plat::fileexists(keyspath(take))) {
        std::string err;
        if (!readkeys(keyspath(take), played, err)) return clifail("score: " + err);
        if (!quiet && !json) {
            // Only the first segment is shown; more than one segment is reported as a change while
            // sung.
            const Cplayed::Cseg& g = played.segs.front();
            // The speed ratio is shown as a rounded percent, e.g. 0.97 as 97.
            std::fprintf(stderr, "canzio: score: as played: key %+d, tempo %ld %%%s (%s)\n", g.key,
                         std::lround(g.speed * 100), played.segs.size() > 1 ? ", changed while sung" : "",
                         keyspath(take).c_str());
        }
    }

    Cboxcatch boxes;
    // No bar is drawn with --quiet or --json.
    Cprogress bar(quiet || json);
    bar.setlabel("score");
    Ctakescore ts;
    // scoretake reports progress as a 0..1 fraction; on failure, its error text and its own exit
    // code are returned.
    if (!scoretake(take, song, melody, lev, played, ts, [&bar](double f) { bar.update(f); })) {
        bar.finish(false);
        std::fprintf(stderr, "canzio: score: %s\n", ts.error.c_str());
        return ts.code;
    }
    bar.finish(true);
    // The caught message boxes are released only on this successful path.
    boxes.release();
    const std::string out = json ? scorejson(ts.sheet, ts.score, take, song) : scoretext(ts.sheet, ts.score);
    // A full disk or a closed pipe is a failure, said as one.
    errno = 0;
    const bool wrote = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
    // A short fwrite, a failed flush and the stream's error flag all count as a failed write.
    if (std::fflush(stdout) != 0 || !wrote || std::ferror(stdout)) {
        // When the stream failed without setting errno, EIO stands in; ENOSPC is reported as a
        // full disk.
        const int e = errno ? errno : EIO;
        return clifail("score: the score could not be written: " + std::string(e == ENOSPC ? "disk full" : std::strerror(e)));
    }
    return 0;
}

const bool reg = regcommand({"score", "score a recorded take against the song's melody", &runscore});

}  // namespace
