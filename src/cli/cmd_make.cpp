// canzio make SONG.kar: the whole chain, song to WAVE to AVI to MPEG, under one progress bar.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/wavfil.h"
#include "bank/sf2file.h"
#include "base/settings.h"
#include "cli/command.h"
#include "cli/hdvideo.h"
#include "cli/makesong.h"
#include "cli/mp3g.h"
#include "cli/progress.h"
#include "cli/rendopts.h"
#include "cli/toolrun.h"
#include "cli/usmake.h"
#include "export/lyrics.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "midi/songadj.h"
#include "midi/songtime.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "song/song.h"
#include "work/midconv.h"
#include "work/avijob.h"
#include "work/cdgjob.h"
#include "video/lyrpag.h"
#include "work/mp3conv.h"
#include "work/guide.h"
#include "work/mpegconv.h"

namespace {

// Shares of the bar, from the times the three stages take on a typical song.
constexpr double wrender = 0.45, wvideo = 0.15, wmpeg = 0.4;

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
        "                with the notes (.txt), the audio (.mp3), a cover and a background picture\n"
        "                (.png) and, with --mp4, a video of the background and the title only (.mp4):\n"
        "                the game shows the lyrics itself\n"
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
        "The intermediate files go to a temporary folder that is removed at the end. Ctrl-C stops\n"
        "the current stage. The exit status is 1 when any stage fails.\n",
        normhelp, dynhelp, hdhelp, cdghelp);
}

// Song times as info gives a song's length (h:mm:ss from an hour on).
std::string mmss(double us) { return lentext(wholesecs(us)); }

// The song's file name without its folder and extension.
std::string stem(const std::string& path) {
    std::string n = plat::basename(path);
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    return n.empty() ? "song" : n;
}

std::string folderof(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class Crenderbar : public Cworklis {
public:
    Crenderbar(Cprogress& bar, Cmidconv& conv, const Cwavfil& wav) : bar(bar), conv(conv), wav(wav) {}
    void progress(const Cworkstep& s) override {
        if (Cstopsignals::stopped() || wav.wrerror()) conv.abort();
        bar.update(wrender * s.pct / 100.0, "render " + mmss(s.pos) + " / " + mmss(s.total));
    }

private:
    Cprogress& bar;
    Cmidconv& conv;
    const Cwavfil& wav;
};

class Cvideobar : public Cworklis {
public:
    Cvideobar(Cprogress& bar, Cavijob& job) : bar(bar), job(job) {}
    void progress(const Cworkstep& s) override {
        const double vt = s.pos, total = s.total;
        if (Cstopsignals::stopped()) job.stopcode = stopbutton;
        bar.update(wrender + wvideo * (total > 0 ? vt / total : 1.0), "video " + mmss(vt) + " / " + mmss(total));
    }

private:
    Cprogress& bar;
    Cavijob& job;
};

// Removes the temporary folder unless it is to be kept.
struct Ctemp {
    std::string dir;
    bool keep = false;
    ~Ctemp() {
        if (dir.empty()) return;
        if (keep) {
            std::fprintf(stderr, "canzio: make: intermediate files kept in %s\n", dir.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

int runmake(const std::vector<std::string>& args) {
    Csettings set = clisettings();
    std::string song, out, value;
    bool pal = false, keep = false, quiet = false, outgiven = false, us = false;
    int melody = -1;
    std::string audio;
    Chdargs hd;
    bool mp3g = false, nozip = false, normgiven = false;
    Ccdgopts cdgo;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        if (int h = hdoption(args, i, "make", hd); h != argother) return h;
        if (int c = cdgoption(args, i, "make", cdgo); c != argother) return c;
        if (a == "--mp3g" || a == "--no-zip") {
            mp3g = true;
            nozip = nozip || a == "--no-zip";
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
            outgiven = true;
        } else if (a == "--bank") {
            if (!takeopt(args, i, "--bank", value)) return clibad("make: --bank needs a file name");
            set.bankpath = value;
            set.bankcsf = iscsfpath(value);
        } else if (a == "--pal" || a == "--ntsc") {
            pal = a == "--pal";
        } else if (a == "--audio") {
            if (!takeopt(args, i, "--audio", audio) || audio.empty()) return clibad("make: --audio needs a file name");
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--ultrastar") {
            us = true;
        } else if (a == "--melody") {
            if (!takeopt(args, i, "--melody", value) || !toint(value, 1, 16, melody))
                return clibad("make: --melody needs a channel from 1 to 16");
            --melody;
        } else if (a == "--threads") {
            if (!takeopt(args, i, "--threads", value) || !toint(value, 1, 64, set.threads))
                return clibad("make: --threads wants a whole number from 1 to 64");
        } else {
            return quietopt(a, quiet);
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
    if (!normgiven && !set.normloud && (mp3g || us || hd.mp4)) setnormalize(set, "loudness");
    if (mp3g && hd.mp4) return clibad("make: --mp3g and --mp4 make different things; choose one");
    if (mp3g && us) return clibad("make: --mp3g and --ultrastar make different things; choose one");
    if (songfmt sf; songformat(song, sf) && sf != songfmt::kar) {
        Cmakewhat w;
        w.pal = pal;
        w.keep = keep;
        w.quiet = quiet;
        w.outgiven = outgiven;
        w.us = us;
        w.mp3g = mp3g;
        w.nozip = nozip;
        w.hd = hd;
        w.cdg = cdgo;
        set.melody = melody;
        w.audio = audio;
        return makesong(song, out, set, w);
    }
    if (!audio.empty()) return clibad("make: --audio is for LRC and ASS songs; a MIDI song is rendered");
    if (us && !outgiven) out = set.workdir;
    // A new folder named for the UltraStar song is made, as the batch makes its folders.
    if (us) {
        std::error_code ec;
        std::filesystem::create_directories(out, ec);
    }
    if (!outgiven && !us) out = set.workdir + "/" + stem(song) + (mp3g ? (nozip ? ".cdg" : ".zip") : hd.mp4 ? ".mp4" : ".mpg");
    // Karaoke hosts list MP3+G files by their names, read as "Artist - Title".
    if (!outgiven && mp3g) {
        Cboxcatch boxes;
        Cmidfil peek(song);
        if (peek.rdmidi()) out = set.workdir + "/" + songname(peek) + (nozip ? ".cdg" : ".zip");
    }
    if (int c = checkoutput("make", out, {song, set.bankpath}); c != argtaken) return c;
    // The name says what the file is: an MP4 under ".mpg" (or the reverse) would mislead every player.
    if (hd.mp4 && (plat::hasext(out, ".mpg") || plat::hasext(out, ".mpeg")))
        return clibad("make: " + out + ": --mp4 writes an MP4 video; name it .mp4");
    if (!hd.mp4 && plat::hasext(out, ".mp4"))
        return clibad("make: " + out + ": an .mp4 name wants --mp4 (without it the video is a video-CD MPEG)");

    // Things that would only fail at the end are checked before the long stages.
    if (int c = checkinputs("make", {song}); c != argtaken) return c;
    std::string encoder = Cmpegconv::program(plat::progdir());
    if (mp3g) encoder = Cmp3conv::program(plat::progdir());
    if (!hd.mp4 && !us && access(encoder.c_str(), X_OK) != 0) return clifail("make: cannot run " + encoder);
    if (access(folderof(out).c_str(), W_OK) != 0) return clifail("make: cannot write into " + folderof(out));
    if (int c = checkinputs("make", {set.bankpath}); c != argtaken) return c;

    plat::setconsolededup(true);
    Cmidfil mf(song);
    mf.encoding = clisettings().encoding;
    {
        Cboxcatch quietboxes;
        if (!mf.rdmidi())
            return clifail("make: " + song + ": " + (mf.rdproblem().empty() ? "the song could not be read" : mf.rdproblem()));
    }
    clrinfo();
    scanprg(mf);
    // The song itself is made at the new tempo, so that the sound, the video and the notes share one clock.
    foldspeed(set);
    if (std::string why; !scaletempo(mf, set.tempoadj, why)) return clibad("make: " + song + ": " + why);
    set.tempoadj = 0;
    if (applyguide(chaninfo(), mf, set.guide, melody) < 0 && set.guide != guideon)
        std::fprintf(stderr, "canzio: make: --guide %s: no channel carries the melody; the music plays as written\n",
                     guidename(set.guide));
    if (us)
        if (int c = uscheck(mf, out); c != argtaken) return c;
    if (mf.lyrtyp == 0 && !mp3g)
        std::fprintf(stderr, "canzio: make: warning: %s has no lyrics; the video shows only the credit\n", song.c_str());

    Ctemp tmp;
    tmp.keep = keep;
    {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/canzio-make-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return clifail("make: cannot create a temporary folder in " + tmpl);
        tmp.dir = buf.data();
    }
    const std::string tmphint = " (the temporary folder; TMPDIR names another)";
    std::string wavpath = tmp.dir + "/" + stem(song) + ".wav";
    std::string avipath = tmp.dir + "/" + stem(song) + ".avi";

    Cstopsignals stop;

    Cprogress bar(quiet);
    bar.setmedia(calcdur(mf, set.tempoadj));
    bar.setlabel("make");

    // 1. The song to WAVE.
    {
        Cmidconv conv(set, &chaninfo());
        Cwavfil wav(wavpath);
        Crenderbar lis(bar, conv, wav);
        Cboxcatch boxes;
        if (!conv.start(mf, wav, &lis)) {
            bar.finish(false);
            if (wav.wrerror()) return boxes.fail("make", wav.errtext() + tmphint);
            if (conv.bank && !conv.bank->loaded) {
                boxes.release();
                return clifail("make: " + set.bankpath + ": " + clibadbank);
            }
            return boxes.fail("make", "the song could not be rendered");
        }
        conv.finish();
        boxes.release();
        if (wav.wrerror()) {
            bar.finish(false);
            return clifail("make: " + wav.errtext() + tmphint);
        }
        if (conv.ctx.aborted() || Cstopsignals::stopped()) {
            bar.finish(false);
            return clistopped("make: stopped");
        }
    }

    if (mp3g) {
        cdgo.colours = hd.opts.colours;
        return runmp3g(mf, wavpath, out, nozip, cdgo, bar, wrender, quiet);
    }
    if (us) return usfinish(mf, wavpath, out, hd, set.tempoadj, melody, bar, wrender, quiet, set.transpose);

    // 2. The lyrics video over that WAVE: the HD file is the end of the chain.
    if (hd.mp4) {
        hd.opts.held = lastheld(mf);
        rc = runmp4(bldlist(mf), mf.division, wavpath, out, hd, 0, bar, wrender, 1 - wrender, "make");
        if (rc == 0 && !quiet) std::printf("%s\n", out.c_str());
        return rc;
    }
    {
        Cevlist list = bldlist(mf);
        Cwavfil wave(wavpath);
        Cavijob job(list, mf.division, wave, avipath, pal, 0);
        job.setsongpath(song);
        job.credit = hd.opts.credit;
        avires r = job.start();
        if (r != avires::ok) {
            bar.finish(false);
            if (r == avires::aviopen && job.writer().failed())
                return clifail("make: " + job.writer().errtext() + tmphint);
            Cavimsg m = avimessage(r);
            return clifail("make: " + plat::flattenmsg({m.text, m.title, plat::mbicon::warning, plat::mbbuttons::ok}));
        }
        Cvideobar lis(bar, job);
        job.run(&lis);
        if (job.writer().failed()) {
            bar.finish(false);
            return clifail("make: " + job.writer().errtext() + tmphint);
        }
        if (Cstopsignals::stopped()) {
            bar.finish(false);
            return clistopped("make: stopped");
        }
    }

    // 3. The AVI to MPEG.
    Cboxcatch boxes;
    Cmpegconv conv(plat::progdir(), [&bar](int pct, const std::string& t) {
        bar.update(wrender + wvideo + wmpeg * pct / 100.0, "mpeg " + t);
    });
    conv.start(avipath, out);
    rc = awaittool(conv, bar, boxes, "make", encoder, "mpeg " + mpegtimetext(100, conv.duration()));
    if (rc == 0 && !quiet) std::printf("%s\n", out.c_str());
    return rc;
}

const bool reg = regcommand({"make", "render, make the lyrics video and encode the MPEG of a song", &runmake});

}  // namespace
