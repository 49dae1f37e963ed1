// canzio record [SONG|WAVE] -o TAKE.wav: the recorder on the terminal.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "base/evlist.h"
#include "base/settings.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "cli/rawkeys.h"
#include "cli/tmpfolder.h"
#include "cli/toolrun.h"
#include "midi/chaninfo.h"
#include "midi/midev.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/alsaenum.h"
#include "platform/notify.h"
#include "platform/sysinfo.h"
#include "platform/timer.h"
#include "sing/take.h"
#include "work/calib.h"
#include "work/guide.h"
#include "work/lyrline.h"
#include "work/player.h"
#include "work/recorder.h"
#include "work/songsound.h"
#include "work/synthport.h"

namespace {

// Implements the record command: options are parsed, then either runcalibrate measures and stores
// a latency correction for one output and input device pair, or a take of the wave input is
// recorded while a song plays on MIDI, while a WAVE file or a song's decoded audio plays on the
// wave output, or while nothing plays. A Crecorder does the playing and capturing, driven by an
// event queue the main loop pumps in 100 ms slices, while keys change key and tempo and the loop
// enforces --seconds and stop signals. Clyrprint receives the lyric events and either feeds a
// Clyrline shown after the status or prints the text to stdout. After the loop the outcome is
// judged in order: a lost device, a failed take, an empty take, then the stall warning, the take's
// path and, with --score, scoring through scoretake and savescore.
enum class devlist { in, out, midi };
// A device number of 'canzio devices' (-1: the default).
bool devexists(devlist which, int n) {
    // Negative numbers mean the default device and are accepted without looking.
    if (n < 0) return true;
    // The list searched matches the option: wave input, wave output or MIDI output.
    size_t have = which == devlist::in ? plat::waveindevs().size()
                  : which == devlist::out ? plat::waveoutdevs().size()
                                          : plat::midioutdevs().size();
    return size_t(n) < have;
}

void usage() {
    // Unlike play's usage this text has no slot for the synthesizer options.
    std::printf(
        "Usage: canzio record [SONG.kar|FILE.wav] -o TAKE.wav [options]\n"
        "Records the wave input into TAKE.wav (44100 Hz 16-bit stereo) while the song plays on the\n"
        "MIDI output or the WAVE file on the wave output; with neither, until --seconds or Ctrl-C.\n"
        "Recording ends one second after the song's last event, or with the WAVE file. The take is\n"
        "aligned so that its first frame is the music's first frame. Ctrl-C ends the take cleanly.\n\n"
        "  -o TAKE.wav       the take (default: take1.wav in the working folder, or the next free\n"
        "                    number: take2.wav, ...)\n"
        "  --lyrics          show the song's lyrics: on a terminal the line being sung after the\n"
        "                    status, else printed as they fall due\n"
        "  --seconds N       stop after N seconds at the latest\n"
        "  --input N         wave input device (a number of 'canzio devices', -1 the default)\n"
        "  --device N        wave output device for a WAVE file\n"
        "  --midi-out N      MIDI output device for a song\n"
        "  --raw             keep the take as captured (no latency compensation)\n"
        "  --key N           the music's key in semitones, -12..12 (+ and - while recording on a terminal)\n"
        "  --speed P         its tempo in percent of the written speed, 50..150 ([ and ]); the take\n"
        "                    follows the music as played, and TAKE.wav.keys notes the key and tempo\n"
        "  --guide on|soft|off   the song's guide melody: as written, 12 dB softer, or left out [on]\n"
        "  --melody N        the channel (1-16) of the guide melody instead of the one found\n"
        "  --calibrate       measure the round trip of the wave output and input: clicks are played\n"
        "                    and found again in the input (let it hear the output); every later take\n"
        "                    of these two devices is corrected by what was measured\n"
        "  --offset MS       with --calibrate, milliseconds added by hand to the measured correction\n"
        "                    (positive: the takes were still late)\n"
        "  --score           with a song: score the take against the song's melody as it was played\n"
        "                    (in the key and tempo heard) when it ends, print the score and keep it\n"
        "                    beside the take (TAKE.score.json); a take cut short by Ctrl-C is scored\n"
        "                    only when it replaced no older take and no older score\n"
        "  --difficulty D    the score's difficulty: easy, medium (the default) or hard\n"
        "  --quiet, -q       no progress bar\n"
        "The devices default to the ones chosen in the settings. The take gets its name only when it\n"
        "ends: nothing is created or replaced when the recording fails. Ctrl-C ends the take (exit 130);\n"
        "it never replaces an older take of that name: it is kept beside it (TAKE-partial.wav).\n");
}

// On a terminal the lyrics show as play --lyrics shows them: the line being sung after the status,
// from the start. Elsewhere they are printed as they fall due; karaoke text starts a line with '/'
// and a paragraph with '\\'.
class Clyrprint : public Creclis {
public:
    explicit Clyrprint(bool on) : on(on) {}
    // With a page open on the terminal every syllable goes to the Clyrline and nothing is printed.
    void lyric(const Cevnode* n) override {
        if (page) {
            page->onsyll(n);
            return;
        }
        // Nodes without an event are skipped.
        if (!on || !n || !n->ev) return;
        std::string t = evtext(*n->ev);
        // "/Hello" prints a newline then "Hello"; "\\Verse" prints a blank line then "Verse".
        if (!t.empty() && (t[0] == '/' || t[0] == '\\')) {
            std::fputs(t[0] == '\\' ? "\n\n" : "\n", stdout);
            t.erase(0, 1);
        }
        std::fputs(t.c_str(), stdout);
        // Flushed each time so lyrics appear as they fall due even when stdout is a pipe.
        std::fflush(stdout);
    }
    bool on;
    std::unique_ptr<Clyrline> page;
};

// Clicks out, found again in the input; the correction is stored for this pair of devices.
int runcalibrate(int input, int output, int offsetms, bool offsetgiven, bool quiet) {
    // The correction lives in the ini file beside the program; its path goes to stdout on success.
    const std::string ini = inipath(plat::progdir());
    plat::Cevqueue q;
    Ccalib cal(&q, input, output);
    bool over = false;
    // done is the only thing that ends the wait loop below.
    cal.done = [&] { over = true; };
    Cboxcatch boxes;
    Cstopsignals stop;
    if (!quiet) std::fprintf(stderr, "Measuring the round trip: clicks on the wave output, heard by the wave input...\n");
    if (!cal.start()) {
        // Caught message boxes, or a failure without a reason, are reported through boxes.fail;
        // otherwise the recorder's own reason is given.
        if (!boxes.kept().empty() || cal.result().why.empty()) return boxes.fail("record", "the measurement did not start");
        boxes.release();
        return clifail("record: " + cal.result().why);
    }
    bool signalled = false;
    while (!over) {
        q.pump([&] { return over; }, 100);
        // The first signal stops the measurement once; the loop keeps pumping until done fires, so
        // the calibration can finish its own shutdown.
        if (Cstopsignals::stopped() && !signalled) {
            signalled = true;
            cal.stop();
        }
    }
    boxes.release();
    // After a signal nothing is stored, even when a result came back.
    if (signalled) return clistopped("record: stopped; nothing was stored");
    const Ccalibres& r = cal.result();
    if (!r.ok) return clifail("record: " + r.why);
    // The stored entry is loaded first so that an earlier manual offset survives when --offset is
    // not given; note the (output, input) order.
    Clatcorr c = loadcorr(ini, output, input);
    c.measured = true;
    c.frames = r.frames;
    if (offsetgiven) c.manualms = offsetms;
    if (!storecorr(ini, output, input, c)) return clifail("record: " + ini + ": the correction could not be stored");
    if (!quiet) {
        char b[160];
        std::snprintf(b, sizeof b, "Round trip: takes corrected by %.1f ms (%lld frames) more%s\n", r.ms(),
                      static_cast<long long>(r.frames),
                      c.manualms ? (", and " + std::to_string(c.manualms) + " ms by hand").c_str() : "");
        std::fputs(b, stderr);
    }
    // The ini path on stdout lets scripts find where the correction went.
    std::printf("%s\n", ini.c_str());
    return 0;
}

// Returns clibad or clifail codes for bad options and failures, clistopped codes after a signal,
// 130 for a signalled take, otherwise 0.
int runrecord(const std::vector<std::string>& args) {
    Csettings& set = clisettings();
    std::string in, out, value;
    bool quiet = false, lyrics = false, raw = false, calibrate = false, scoring = false, outgiven = false;
    level lev = level::medium;
    int offsetms = 0;
    bool offsetgiven = false;
    int key = 0, speed = 100, guide = guideon, melody = -1;
    // Devices start from the settings and are replaced only by their options.
    int seconds = 0, input = set.wavein, output = set.waveout, midi = set.midiout;
    // Options that are whole numbers in an inclusive range: the name, its bounds and the variable
    // it fills; --output fills the same variable as --device.
    struct Cintarg {
        const char* name;
        long lo, hi;
        int* to;
    } intargs[] = {{"--seconds", 1, 86400, &seconds}, {"--input", -1, 255, &input},
                   {"--device", -1, 255, &output},    {"--output", -1, 255, &output},
                   {"--midi-out", -1, 255, &midi}};
    int rc = parseargs(
        args, "record", usage,
        [&](size_t& i) {
            const std::string& a = args[i];
            if (quietopt(a, quiet) == argtaken) return argtaken;
            // The comma sets the flag and then returns argtaken.
            if (a == "--lyrics") return lyrics = true, argtaken;
            if (a == "--raw") return raw = true, argtaken;
            if (a == "--calibrate") return calibrate = true, argtaken;
            if (a == "--score") return scoring = true, argtaken;
            if (takeopt(args, i, "--difficulty", value))
                return parselevel(value, lev) ? argtaken : clibad("record: --difficulty needs easy, medium or hard");
            if (takeopt(args, i, "--key", value)) {
                if (!toint(value, Cplayer::minkey, Cplayer::maxkey, key))
                    return clibad("record: --key wants semitones from -12 to 12");
                return argtaken;
            }
            if (takeopt(args, i, "--speed", value)) {
                if (!toint(value, Cplayer::minspeed, Cplayer::maxspeed, speed))
                    return clibad("record: --speed wants a percentage of the written speed from 50 to 150");
                return argtaken;
            }
            if (takeopt(args, i, "--guide", value)) {
                if (!parseguide(value, guide)) return clibad("record: --guide wants on, soft or off");
                return argtaken;
            }
            if (takeopt(args, i, "--melody", value)) {
                if (!toint(value, 1, 16, melody)) return clibad("record: --melody needs a channel from 1 to 16");
                // Checked while still 1-based: channel 10 is the drum channel.
                if (melody == 10) return clibad("record: --melody 10 is the drum channel, not a melody");
                --melody;
                return argtaken;
            }
            if (takeopt(args, i, "--offset", value)) {
                if (!toint(value, -5000, 5000, offsetms))
                    return clibad("record: --offset wants whole milliseconds from -5000 to 5000");
                offsetgiven = true;
                return argtaken;
            }
            // outgiven separates an explicit -o from the default name chosen later.
            if (takeopt(args, i, "-o", out)) return outgiven = true, argtaken;
            // The first table entry whose name matches consumes the option.
            for (const Cintarg& o : intargs) {
                if (!takeopt(args, i, o.name, value)) continue;
                if (!toint(value, o.lo, o.hi, *o.to))
                    return clibad("record: " + std::string(o.name) + " wants a whole number from " +
                                  std::to_string(o.lo) + " to " + std::to_string(o.hi));
                // --seconds is no device; --input is looked up in the input list, --midi-out in
                // the MIDI list, --device and --output in the output list.
                if (o.to != &seconds && !devexists(o.to == &input ? devlist::in : o.to == &midi ? devlist::midi : devlist::out, *o.to))
                    return clibad("record: " + std::string(o.name) + " " + value + ": no such device; see 'canzio devices'");
                return argtaken;
            }
            return argother;
        },
        [&](const std::string& a) {
            if (!in.empty()) return clibad("record: one song or WAVE file at a time");
            in = a;
            return argtaken;
        });
    if (rc != argtaken) return rc;
    if (calibrate) {
        // Calibration uses only the devices, --offset and --quiet; a file, -o, --lyrics, --raw or
        // --seconds is refused.
        if (!in.empty() || outgiven || lyrics || raw || seconds)
            return clibad("record: --calibrate takes only --input, --device, --offset and --quiet");
        return runcalibrate(input, output, offsetms, offsetgiven, quiet);
    }
    if (offsetgiven) return clibad("record: --offset goes with --calibrate");
    // Scoring compares the take with a song's melody, so it needs a song and not a WAVE file.
    if (scoring && (in.empty() || plat::hasext(in, ".wav")))
        return clibad("record: --score needs the song (.mid, .midi, .kar) whose melody is sung");
    // Key, tempo and guide change the music, so they need something to play.
    if ((key || speed != 100 || guide != guideon) && in.empty())
        return clibad("record: --key, --speed and --guide change the music played (a song or a WAVE file)");
    if (guide != guideon && plat::hasext(in, ".wav")) return clibad("record: --guide changes a song (.mid, .midi, .kar)");
    // The default take never replaces an older one: the next free number.
    if (!outgiven) out = Crecorder::freetake(set.workdir + "/take1.wav");
    // An empty name, whether from -o or from freetake, goes to checkoutput to be reported.
    if (out.empty()) return checkoutput("record", out, {});
    if (!plat::hasext(out, ".wav")) return clibad("record: " + out + ": the take must be a WAVE file (.wav)");
    if (int r = checkoutput("record", out, {in}); r != argtaken) return r;
    // A song with its own audio: the singer sings to that audio, scored against the song's notes.
    songfmt infmt = songfmt::kar;
    // Song formats other than .kar are played from their decoded audio and scored against the
    // song's notes.
    const bool other = !in.empty() && songformat(in, infmt) && infmt != songfmt::kar;
    // playwav stays the input itself unless the song's audio is decoded below.
    std::string playwav = in;
    Ctmpfolder decoded;
    if (other) {
        Csongopts so;
        so.encoding = clisettings().encoding;
        Csong model;
        std::string err;
        if (!opensong(in, so, model, err)) return clifail("record: " + err);
        if (model.audio.empty()) return clifail("record: " + model.path + ": no audio for the song (put its .mp3 beside it)");
        // Decoded audio plays as a plain wave, so key and tempo cannot follow.
        if (key != 0 || speed != 100)
            return clibad("record: " + model.path + ": the key and tempo of a song with recorded sound cannot be changed");
        const Csection sec = cutsection(model);
        if (!decoded.make("record", err)) return clifail("record: " + err);
        playwav = decoded.path() + "/song.wav";
        std::atomic<bool> never{false};
        if (!songsound(model, playwav, nullptr, never, err, sec)) return clifail("record: " + err);
    } else if (!in.empty() && !plat::hasext(in, ".wav") && !plat::hasext(in, ".mid") && !plat::hasext(in, ".midi") &&
        !plat::hasext(in, ".kar")) {
        return clifail("record: " + in + ": not a song (.mid, .midi, .kar, UltraStar, LRC, ASS, MP3+G) or a WAVE file (.wav)");
    }
    // Plain files are checked here; a decoded song was already opened by opensong.
    if (!in.empty() && !other)
        if (int r = checkinputs("record", {in}); r != argtaken) return r;
    // Before the singer sings: the take must be possible.
    if (std::string why = Crecorder::takeproblem(out); !why.empty()) return clifail("record: " + why);
    plat::setconsolededup(true);

    regsynthport(set);
    // Both objects are built from the paths even when only one, or neither, is used.
    Cmidfil song(in);
    Cwavfil wave(playwav);
    plat::Cevqueue q;
    Clyrprint lis(lyrics);
    Crecorder rec(&q, &lis);
    rec.wavein = input;
    rec.waveout = output;
    rec.midiout = midi;
    // --raw keeps the take as captured; otherwise the stored correction below is applied.
    rec.compensate = !raw;
    // The correction measured by runcalibrate for this same output and input pair.
    rec.correction = loadcorr(inipath(plat::progdir()), output, input).total();
    // Points at the shared channel information that scanprg fills below.
    rec.mutes = &chaninfo();
    rec.key = key;
    rec.speed = speed;
    rec.guide = guide;
    rec.melody = melody;
    if (in.empty()) {
        rec.kind = Crecorder::none;
    } else if (other || plat::hasext(in, ".wav")) {
        Cboxcatch quiet;
        // Opened only to prove it is readable, then closed; the recorder is handed the closed
        // file.
        if (!wave.openrd()) return clifail("record: " + in + ": " + wave.rdproblem());
        wave.closerd();
        rec.setwave(&wave);
        rec.kind = Crecorder::wave;
    } else {
        Cboxcatch quiet;
        song.encoding = clisettings().encoding;
        if (!song.rdmidi()) return clifail("record: " + in + ": " + (song.rdproblem().empty() ? "the MIDI/KAR file could not be loaded" : song.rdproblem()));
        clrinfo();
        scanprg(song);
        rec.setsong(&song);
        rec.kind = Crecorder::song;
    }
    // Printed only when nothing will end the take by itself: no music and no --seconds.
    if (rec.kind == Crecorder::none && !seconds && !quiet)
        std::fprintf(stderr, "Recording; Ctrl-C ends the take.\n");
    rec.settake(out);

    Cboxcatch boxes;
    Cstopsignals stop;
    if (!rec.start()) return boxes.fail("record", "the recording did not start");
    // The lyrics line replaces the bar on a terminal; scripts get their progress lines all the same.
    const bool lyrline = lyrics && rec.kind == Crecorder::song && isatty(2) && !quiet &&
                         Cprogress::current() != Cprogress::style::machine;
    // The page starts at 0 because a song is recorded from its beginning.
    if (lyrline) lis.page = std::make_unique<Clyrline>(rec.head(), song.division, 0);
    // With --lyrics the bar is hidden, since the lyrics line or the printed lyrics take its place.
    Cprogress bar(quiet || lyrics);
    bar.setlabel("recording");
    // The input's level rides along, so that a silent or clipping microphone is seen at once.
    Cinmeter meter;
    uint32_t lastline = 0;
    std::string shown;
    // Draws the status, the input level and the lyric line at most every 100 ms unless forced, and
    // writes only when the text changed.
    auto showline = [&](bool force) {
        const uint32_t now = plat::mstime();
        if (!force && now - lastline < 100) return;
        lastline = now;
        std::string sung, unsung;
        lis.page->line(sung, unsung);
        std::string l = "Recording " + rec.postext() + "  in " + meter.text() + "  \033[1;31m" + sung + "\033[0m" + unsung;
        if (l == shown) return;
        std::fprintf(stderr, "\r%s\033[K", l.c_str());
        std::fflush(stderr);
        shown = l;
    };
    // Forced once so the line shows before the first event.
    if (lyrline) showline(true);
    const uint32_t t0 = plat::mstime();
    // With music: position over total; without, elapsed time over --seconds: 15 s of 60 gives
    // 0.25; with neither it stays 0.
    auto fraction = [&] {
        if (rec.kind != Crecorder::none) return rec.total > 0 ? rec.position / rec.total : 0.0;
        return seconds ? (plat::mstime() - t0) / (seconds * 1000.0) : 0.0;
    };
    auto detail = [&] {
        return (rec.kind == Crecorder::none ? rec.rectext().substr(7) : rec.postext()) + "  in " + meter.text();
    };
    bool signalled = false;
    Crawkeys keys(rec.kind != Crecorder::none);
    // Runs until the recorder is idle, which also follows interrupt and stop.
    while (rec.state != Crecorder::idle) {
        q.pump([&] { return rec.state == Crecorder::idle; }, 100);
        switch (keys.key()) {
        // Clamped here: at key 12, + leaves 12.
        case '+': case '=': rec.setkey(std::min(rec.key + 1, int(Cplayer::maxkey))); break;
        case '-': rec.setkey(std::max(rec.key - 1, int(Cplayer::minkey))); break;
        case ']': rec.setspeed(std::min(rec.speed + 5, int(Cplayer::maxspeed))); break;
        case '[': rec.setspeed(std::max(rec.speed - 5, int(Cplayer::minspeed))); break;
        default: break;
        }
        if (Cstopsignals::stopped()) signalled = true;
        // Once signalled, interrupt is called on every pass until the recorder becomes idle.
        if (signalled)
            rec.interrupt();
        else if (seconds && plat::mstime() - t0 >= uint32_t(seconds) * 1000u)
            rec.stop();
        meter.feed(rec.peak(), plat::mstime());
        bar.update(fraction(), detail());
        if (lyrline) showline(false);
    }
    // Ends the last lyric line: the terminal line on stderr, printed lyrics on stdout.
    if (lyrline)
        std::fputs("\n", stderr);
    else if (lyrics && rec.kind == Crecorder::song)
        std::fputs("\n", stdout);
    boxes.release();
    // Where the captured sound is: the kept path when the recorder used one, otherwise out.
    const std::string& at = rec.keptpath().empty() ? out : rec.keptpath();
    // A lost device comes first because the take may still hold sound worth keeping.
    if (!rec.lostwhat().empty()) {
        bar.finish(false);
        return clifail("record: " + rec.lostwhat() +
                       (rec.empty() ? "; nothing was recorded" : "; the take so far is in " + at));
    }
    if (rec.failed()) {
        bar.finish(false);
        return clifail("record: " + rec.take()->errtext() +
                       (rec.keptpath().empty() ? "" : "; what was captured is in " + rec.keptpath()));
    }
    if (rec.empty()) {
        bar.finish(false);
        // A signal before any sound is a stop, not a failure, with its own exit code.
        if (signalled) return clistopped("record: stopped before anything was captured; " + out + " was not written");
        return clifail("record: nothing was captured; " + out + " was not written");
    }
    // A take the sound moved is kept, and said to be out of time where it is.
    if (!rec.stalls().empty()) std::fprintf(stderr, "canzio: record: warning: %s\n", rec.stalls().c_str());
    char took[64];
    // Frames at 44100 per second: 441000 frames prints "10.0 s".
    std::snprintf(took, sizeof took, "%.1f s", rec.take() ? rec.take()->getframes() / 44100.0 : 0.0);
    bar.finish(true, took);
    if (!quiet)
        std::fprintf(stderr, "%s%s\n", took,
                     rec.lag() && !raw ? (", aligned by " + std::to_string(rec.lag()) + " frames").c_str() : "");
    // Cut short with an older take of the name: the older take (and its score) stay as they were.
    if (signalled && !rec.keptpath().empty() && rec.keptpath() != out) {
        // The kept path goes to stdout in place of out, since out still holds the older take.
        std::printf("%s\n", rec.keptpath().c_str());
        std::fflush(stdout);
        return clistoppedkept("record", out, rec.keptpath(), "the take so far (" + std::string(took) + ")");
    }
    std::printf("%s\n", out.c_str());
    if (scoring) {
        // A signalled take is not scored when a score file already exists, so the older take's
        // score is not replaced.
        if (signalled && plat::fileexists(scorepath(out)))
            return clistopped("record: stopped; the take was not scored: " + scorepath(out) + " is an older take's");
        Ctakescore ts;
        std::string err;
        // played() gives the key and tempo as heard, so the score follows the music the singer
        // heard.
        if (!scoretake(out, in, melody, lev, rec.played(), ts)) return clifail("record: score: " + ts.error);
        if (!savescore(ts, out, in, err)) return clifail("record: score: " + err);
        std::fputs(scoretext(ts.sheet, ts.score).c_str(), stdout);
    }
    // A signal that still produced a take ends with 130.
    return signalled ? 130 : 0;
}

// Registration runs at static initialisation, like the play command's.
const bool reg = regcommand({"record", "record the wave input while a song or WAVE file plays", &runrecord});

}  // namespace
