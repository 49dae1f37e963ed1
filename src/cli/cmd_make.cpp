// canzio make SONG: the whole chain of a song of any format, under one progress bar.
#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/command.h"
#include "cli/hdvideo.h"
#include "cli/makesong.h"
#include "cli/mp3g.h"
#include "cli/progress.h"
#include "cli/rendopts.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio make [options] SONG\n"
        "Makes the karaoke MPEG of a song in one go: renders the song to WAVE, makes the lyrics AVI\n"
        "over it and encodes that into a video-CD MPEG file with DIDIvova. SONG is a MIDI/KAR file, an\n"
        "UltraStar song (.txt or its folder), an LRC or ASS file with its audio beside it, or an MP3+G\n"
        "(.zip, or .cdg with its .mp3): their own audio is the sound, and an MP3+G's graphics the picture.\n\n"
        "  --audio FILE  LRC and ASS songs: their audio, when it is not the file of the same name beside them\n"
        "  -o OUT.mpg    output file (default: the working folder + the song's name + .mpg)\n"
        "  --ntsc        352 x 240 at 29.97 frames/s (the default)\n"
        "  --pal         352 x 288 at 25 frames/s\n"
        "  --bank FILE   sound bank (.sf2, or .csf for the compressed format)\n"
        "  --keep        keep the intermediate WAVE and AVI files (their folder is printed)\n"
        "  --quiet       no progress bar\n"
        "  --threads N   threads rendering the song, 1..64 (default: the processors, at most 4)\n"
        "  --ultrastar   an UltraStar song folder instead: OUT (default the working folder)/Artist - Title/\n"
        "                with the notes (.txt), the audio (.mp3; a song's own MP3 is copied as it is), a\n"
        "                cover and a background picture (.png) and, with --mp4, a video of the background\n"
        "                and the title only (.mp4): the game shows the lyrics itself\n"
        "  --melody N    the channel (1-16) of the sung melody instead of the one found (UltraStar notes,\n"
        "                --guide)\n"
        "  --tempo N     tempo change in percent: positive slower, negative faster (> -100)\n"
        "  --speed P     tempo in percent of the written speed, 50..150 (with --tempo both apply)\n"
        "  --transpose N semitones, positive higher, -24..24 (the drum channel is never\n"
        "                transposed; UltraStar pitches follow)\n"
        "  --guide on|soft|off   the guide melody: as written, 12 dB softer, or left out [on]\n"
        "%s"
        "                [loudness with --mp3g, --ultrastar and --mp4; else peak, or the Options dialog's]\n"
        "The video, the CD+G graphics and the UltraStar notes keep to the changed tempo.\n"
        "%s"
        "%s"
        "With --mp4 the lyrics video is the HD MP4 file itself (default name: the song's + .mp4).\n"
        "  --mp3g        MP3+G for karaoke hosts instead: the MP3 and the CD+G graphics, zipped\n"
        "                together (default name: 'Artist - Title.zip' from the song's tags)\n"
        "  --no-zip      with --mp3g: OUT.mp3 and OUT.cdg side by side instead of the .zip\n"
        "%s"
        "An UltraStar song with #START or #END is made from its start to its end, the lyrics timed from\n"
        "there.\n"
        "The intermediate files go to a temporary folder that is removed at the end. Ctrl-C stops\n"
        "the current stage (an MP4 keeps what was made). The exit status is 1 when any stage fails.\n",
        normhelp, dynhelp, hdhelp, cdghelp);
}

int runmake(const std::vector<std::string>& args) {
    Csettings set = clisettings();
    std::string song, out, value;
    int melody = -1;
    bool normgiven = false;
    Cmakewhat w;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        if (int h = hdoption(args, i, "make", w.hd); h != argother) return h;
        if (int c = cdgoption(args, i, "make", w.cdg); c != argother) return c;
        if (a == "--mp3g" || a == "--no-zip") {
            w.mp3g = true;
            w.nozip = w.nozip || a == "--no-zip";
            return argtaken;
        }
        if (int r = dynopt(args, i, "make", set); r != argother) return r;
        if (a == "--tempo" || a == "--speed" || a == "--transpose" || a == "--guide") {
            if (i + 1 >= args.size()) return clibad("make: " + a + " needs a value");
            return renderoption(args, i, set, "make");
        }
        if (a == "--normalize") {
            normgiven = true;
            return normoption(args, i, set, "make");
        }
        if (a == "-o" || a == "--output") {
            if (!takeopt(args, i, a.c_str(), out)) return clibad("make: " + a + " needs a file name");
            w.outgiven = true;
        } else if (a == "--bank") {
            if (!takeopt(args, i, "--bank", value)) return clibad("make: --bank needs a file name");
            set.bankpath = value;
            set.bankcsf = iscsfpath(value);
        } else if (a == "--pal" || a == "--ntsc") {
            w.pal = a == "--pal";
        } else if (a == "--audio") {
            if (!takeopt(args, i, "--audio", w.audio) || w.audio.empty()) return clibad("make: --audio needs a file name");
        } else if (a == "--keep") {
            w.keep = true;
        } else if (a == "--ultrastar") {
            w.us = true;
        } else if (a == "--melody") {
            if (!takeopt(args, i, "--melody", value) || !toint(value, 1, 16, melody))
                return clibad("make: --melody needs a channel from 1 to 16");
            --melody;
        } else if (a == "--threads") {
            if (!takeopt(args, i, "--threads", value) || !toint(value, 1, 64, set.threads))
                return clibad("make: --threads wants a whole number from 1 to 64");
        } else {
            return quietopt(a, w.quiet);
        }
        return argtaken;
    };
    auto operand = [&song](const std::string& a) {
        if (!song.empty()) return clifail("make: one song at a time");
        song = a;
        return argtaken;
    };
    int rc = parseargs(args, "make", usage, option, operand);
    if (rc != argtaken) return rc;
    if (song.empty()) return clifail("make: no song given; see 'canzio make --help'");
    // Songs for karaoke hosts and players come out at one loudness.
    if (!normgiven && !set.normloud && (w.mp3g || w.us || w.hd.mp4)) setnormalize(set, "loudness");
    if (w.mp3g && w.hd.mp4) return clibad("make: --mp3g and --mp4 make different things; choose one");
    if (w.mp3g && w.us) return clibad("make: --mp3g and --ultrastar make different things; choose one");
    set.melody = melody;
    return makesong(song, out, set, w);
}

const bool reg = regcommand({"make", "render, make the lyrics video and encode the MPEG of a song", &runmake});

}  // namespace
