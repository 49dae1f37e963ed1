// canzio score TAKE.wav SONG.kar: the take's score against the song's melody, as singing games
// count it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "sing/take.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio score [options] TAKE.wav SONG.kar\n"
        "Scores a recorded take against the melody of its karaoke song, as singing games count it:\n"
        "9000 points for the notes' beats sung on pitch (in any octave), a 1000-point bonus shared by\n"
        "the lines; freestyle notes count for nothing. The take's time 0 is the song's (as the\n"
        "Recorder keeps it); a singer up to 150 ms late is forgiven.\n\n"
        "  --difficulty D  easy (within 2 semitones), medium (1, the default) or hard (half a semitone)\n"
        "  --melody N      the channel (1-16) that carries the sung melody, instead of the one whose\n"
        "                  notes line up best with the syllables\n"
        "  --json          print the score as one JSON object (keys in the help page)\n"
        "  --quiet         print nothing but the score and errors\n"
        "Prints the score, the singer's mean offset in cents and delay in ms, and a line per lyric line\n"
        "with its rating (perfect, good, ok, missed). Exit status: 0 scored, 1 a failure, 2 unusable\n"
        "arguments or a song without a melody to sing.\n");
}

int runscore(const std::vector<std::string>& args) {
    std::string value;
    bool quiet = false, json = false;
    int melody = -1;
    level lev = level::medium;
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
            melody = c - 1;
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
    if (int c = checkinputs("score", {take, song}); c != argtaken) return c;

    Cboxcatch boxes;
    Cprogress bar(quiet || json);
    bar.setlabel("score");
    Ctakescore ts;
    if (!scoretake(take, song, melody, lev, ts, [&bar](double f) { bar.update(f); })) {
        bar.finish(false);
        std::fprintf(stderr, "canzio: score: %s\n", ts.error.c_str());
        return ts.code;
    }
    bar.finish(true);
    boxes.release();
    const std::string out = json ? scorejson(ts.sheet, ts.score, take, song) : scoretext(ts.sheet, ts.score);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

const bool reg = regcommand({"score", "score a recorded take against the song's melody", &runscore});

}  // namespace
