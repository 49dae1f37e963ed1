// canzio play FILE: the file player on the terminal.
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "cli/rawkeys.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "cli/tmpfolder.h"
#include "cli/toolrun.h"
#include "platform/alsaenum.h"
#include "platform/msgbox.h"
#include "platform/notify.h"
#include "platform/sysinfo.h"
#include "platform/timer.h"
#include "work/guide.h"
#include "work/lyrline.h"
#include "work/player.h"
#include "work/synthport.h"
#include "work/songsound.h"
#include "song/karwr.h"

namespace {

// Implements the play command: options are parsed into locals and into the shared settings, and
// the file is loaded as a MIDI or karaoke song, as a WAVE file, or as another song format whose
// audio is decoded into a temporary WAVE file. The song and the wave are both handed to one
// Cplayer, which is given Clyrics as its listener; Clyrics builds a Clyrline page only when lyrics
// were asked for and a song is loaded. A loop pumps the event queue in 20 ms slices, turns single
// keys into pause, key and tempo changes, and redraws one status line at most every 100 ms. It
// ends when the player leaves the playing and paused states, when q or Escape is pressed, or when
// a stop signal arrives; the player is then stopped and its queue drained before the exit status
// is chosen.
std::string fmtsecs(double s) {
    char b[32];
    // %g gives the shortest form for the error messages: 90 prints as "90" and 2.5 as "2.5".
    std::snprintf(b, sizeof b, "%g", s);
    return b;
}

void usage() {
    // The %s slot takes dynhelp, which sits between the fixed options and the exit status line.
    std::printf(
        "Usage: canzio play FILE [options]\n"
        "Plays a MIDI or karaoke file (.mid, .midi, .kar) on the MIDI output, or a WAVE file (.wav) on the\n"
        "wave output. On a terminal Space pauses and resumes, + and - change the key, [ and ] the tempo,\n"
        "0 returns to both as written, q or Ctrl-C stops.\n\n"
        "  --key N               semitones, -12..12 (a song's drum channel stays as it is)\n"
        "  --speed P             tempo in percent of the written speed, 50..150\n"
        "  --guide on|soft|off   a song's guide melody: as written, 12 dB softer, or left out [on]\n"
        "  --melody N            the channel (1-16) of the guide melody instead of the one found\n"
        "  --lyrics              show the line being sung, its sung part highlighted\n"
        "  --device N            wave output device (a number of 'canzio devices'; -1 the default)\n"
        "  --midi-out N          MIDI output device (0 the program's own synthesizer; -1 the default)\n"
        "  --start SECONDS       start this far into the file\n"
        "  --quiet, -q           no status line\n"
        "%s"
        "Exit status 1 when the sound output is lost while playing, 130 after Ctrl-C or a signal.\n",
        dynhelp);
}

// Listener the player calls with lyric events; when no page is open, syllables are dropped, so
// WAVE-only playback never shows a lyric line.
class Clyrics : public Cplayer::Clis {
public:
    // Nothing opens unless --lyrics survived the checks and a song is loaded; start is kept in
    // from so the loop can give the page the time elapsed since it opened.
    void lyropen(double start, bool t) override {
        if (!want || !song) return;
        from = start;
        timed = t;
        page = std::make_unique<Clyrline>(head, song->division, start);
    }
    // With page gone, the main loop stops appending the sung and unsung parts to the status line.
    void lyrclose() override { page.reset(); }
    void lyrsyll(const Cevnode* node) override {
        if (page) page->onsyll(node);
    }
    // Set by --lyrics and cleared again after init when the player reports no lyrics.
    bool want = false;
    // When false, the loop never calls follow, so the page moves only on the syllables it is sent.
    bool timed = false;
    double from = 0;
    // song and head are filled in after ply.init and before setlyrics, so any lyropen that comes
    // later finds them set.
    Cmidfil* song = nullptr;
    Cevnode* head = nullptr;
    std::unique_ptr<Clyrline> page;
};

}  // namespace

// Returns the exit status: clibad or clifail codes for bad options and load failures, 130 after a
// stop signal, otherwise 0.
int runplay(const std::vector<std::string>& args) {
    // The own synthesizer plays with these settings for as long as the program runs.
    Csettings& set = clisettings();
    std::string file;
    bool quiet = false;
    Clyrics lyr;
    double start = 0;
    // melody stays -1 unless --melody is given.
    int key = 0, speed = 100, guide = guideon, melody = -1;
    // The first callback sees each option and returns argtaken, argother or an error code; the
    // second takes the one positional file.
    int rc = parseargs(
        args, "play", usage,
        [&](size_t& i) {
            const std::string& a = args[i];
            std::string v;
            if (a == "--lyrics") {
                lyr.want = true;
                return argtaken;
            }
            // quietopt handles both --quiet and -q.
            if (quietopt(a, quiet) == argtaken) return argtaken;
            if (takeopt(args, i, "--key", v)) {
                if (!toint(v, Cplayer::minkey, Cplayer::maxkey, key)) return clibad("play: --key wants semitones from -12 to 12");
                return argtaken;
            }
            if (takeopt(args, i, "--speed", v)) {
                if (!toint(v, Cplayer::minspeed, Cplayer::maxspeed, speed))
                    return clibad("play: --speed wants a percentage of the written speed from 50 to 150");
                return argtaken;
            }
            if (takeopt(args, i, "--guide", v)) {
                if (!parseguide(v, guide)) return clibad("play: --guide wants on, soft or off");
                return argtaken;
            }
            if (takeopt(args, i, "--melody", v)) {
                if (!toint(v, 1, 16, melody)) return clibad("play: --melody needs a channel from 1 to 16");
                // Stored 0-based: --melody 4 keeps 3.
                --melody;
                return argtaken;
            }
            // Synthesizer options go straight into the settings; any result other than argother,
            // taken or an error, is passed on.
            if (int r = dynopt(args, i, "play", set); r != argother) return r;
            // --output is accepted as another name for --device.
            if (takeopt(args, i, "--device", v) || takeopt(args, i, "--output", v)) {
                if (!toint(v, -1, 255, set.waveout)) return clibad("play: --device wants a device number");
                // -1 always passes this check, since it is below any device count, zero included.
                if (set.waveout >= int(plat::waveoutdevs().size()))
                    return clibad("play: --device " + v + ": no such device; see 'canzio devices'");
                return argtaken;
            }
            if (takeopt(args, i, "--midi-out", v)) {
                if (!toint(v, -1, 255, set.midiout)) return clibad("play: --midi-out wants a device number");
                if (set.midiout >= int(plat::midioutdevs().size()))
                    return clibad("play: --midi-out " + v + ": no such device; see 'canzio devices'");
                return argtaken;
            }
            if (takeopt(args, i, "--start", v)) {
                // The whole value must be consumed, so "5s" fails because ptr stops at 's';
                // !(start >= 0) also rejects NaN, and isfinite rejects infinity.
                auto r = std::from_chars(v.data(), v.data() + v.size(), start);
                if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !(start >= 0) || !std::isfinite(start))
                    return clibad("play: --start wants seconds, 0 or more");
                return argtaken;
            }
            return argother;
        },
        [&](const std::string& a) {
            if (!file.empty()) return clibad("play: one file at a time");
            file = a;
            return argtaken;
        });
    if (rc != argtaken) return rc;
    if (file.empty()) return clibad("play: no file given; see 'canzio play --help'");
    plat::setconsolededup(true);

    std::shared_ptr<Cmidfil> song;
    std::unique_ptr<Cwavfil> wave;
    Csong model;
    Ctmpfolder decoded;
    // .kar files take the MIDI path below; other song formats are recognised here and their audio
    // is decoded.
    if (songfmt sf; songformat(file, sf) && sf != songfmt::kar) {
        // A song with its own audio plays that audio (through the stretcher for key and tempo) under its lyrics.
        Csongopts so;
        so.encoding = clisettings().encoding;
        std::string err;
        if (!opensong(file, so, model, err)) return clifail("play: " + err);
        if (model.audio.empty()) return clifail("play: " + model.path + ": no audio for the song (put its .mp3 beside it)");
        const Csection sec = cutsection(model);
        // Formats other than MP3+G also get a MIDI version of the song, so the player has both the
        // song's events and its audio; an MP3+G leaves song null, so no lyrics page can open.
        if (model.fmt != songfmt::mp3g && !(song = karmidi(model, err))) return clifail("play: " + err);
        // decoded is declared at function scope, outside this branch, so its folder and song.wav
        // stay in place for the whole playback.
        if (!decoded.make("play", err)) return clifail("play: " + err);
        const std::string wavpath = decoded.path() + "/song.wav";
        // A flag that is never raised, so the decoding runs to its end.
        std::atomic<bool> never{false};
        if (!quiet) std::fprintf(stderr, "canzio: play: reading %s\n", model.audio.c_str());
        if (!songsound(model, wavpath, nullptr, never, err, sec)) return clifail("play: " + err);
        Cboxcatch quietboxes;
        wave = std::make_unique<Cwavfil>(wavpath);
        // Opened only to prove it is readable and closed again; the player reads it itself.
        if (!wave->openrd()) return clifail("play: " + model.audio + ": " + wave->rdproblem());
        wave->closerd();
        if (model.fmt == songfmt::mp3g && !quiet)
            std::fprintf(stderr, "canzio: play: an MP3+G's graphics are shown by the desktop player; here its sound plays\n");
    } else if (int r = checkinputs("play", {file}); r != argtaken) {
        return r;
    } else switch (browsekind(file)) {
    case filekind::song: {
        Cboxcatch quiet;
        song = std::make_shared<Cmidfil>(file);
        song->encoding = clisettings().encoding;
        if (!song->rdmidi()) return clifail("play: " + file + ": " + (song->rdproblem().empty() ? "the MIDI/KAR file could not be loaded" : song->rdproblem()));
        // clrinfo runs first so scanprg starts from empty channel information.
        clrinfo();
        scanprg(*song);
        break;
    }
    case filekind::wave: {
        Cboxcatch quiet;
        wave = std::make_unique<Cwavfil>(file);
        if (!wave->openrd()) return clifail("play: " + file + ": " + wave->rdproblem());
        // Counted before closerd: a WAVE file with zero frames is refused instead of playing
        // nothing.
        const bool none = wave->getframes() == 0;
        wave->closerd();
        if (none) return clifail("play: " + file + ": the WAVE file holds no sound");
        break;
    }
    default:
        return clifail("play: " + file + ": not a song or a WAVE file (.mid, .midi, .kar, UltraStar .txt, .lrc, .ass, MP3+G .zip/.cdg, .wav)");
    }

    regsynthport(set, Csynthport::playms);
    plat::Cevqueue q;
    Cplayer ply(&q, &lyr);
    ply.midiout = set.midiout;
    ply.waveout = set.waveout;
    // init has to run before key, speed, guide and melody are set, and state is only meaningful
    // after it; plnone means it found nothing to play.
    ply.init(song.get(), wave.get());
    ply.key = key;
    ply.speed = speed;
    ply.guide = guide;
    ply.melody = melody;
    if (ply.state == plnone) return clifail("play: " + file + ": nothing to play");
    lyr.song = song.get();
    lyr.head = ply.head();
    // --lyrics is dropped quietly when the song has none, so setlyrics gets 0.
    if (lyr.want && !ply.haslyrics()) lyr.want = false;
    ply.setlyrics(lyr.want ? 1 : 0);
    // total is in microseconds: with total 185e6, t is 185 and the message reads "(3:05)"; --start
    // 200 is refused with it.
    if (start > 0 && start * 1e6 >= ply.total) {
        const unsigned t = unsigned(ply.total / 1e6);
        char b[32];
        std::snprintf(b, sizeof b, "%u:%02u", t / 60, t % 60);
        return clibad("play: " + file + ": --start " + fmtsecs(start) + " is past the end (" + b + ")");
    }
    // seek takes microseconds, so --start 12.5 seeks to 12500000.
    if (start > 0) ply.seek(start * 1e6);

    Cstopsignals stop;
    Cboxcatch boxes;
    if (!ply.play()) return boxes.fail("play", file + ": could not be played");
    // In machine style no status line is drawn; the progress gets fractions instead.
    const bool machine = Cprogress::current() == Cprogress::style::machine;
    Cprogress prog(quiet);
    prog.setlabel("playing");
    // The status line needs stderr to be a terminal, no --quiet and no machine style.
    const bool tty = isatty(2) != 0 && !quiet && !machine;
    Crawkeys keys;
    // Time of the last redraw in ms; the unsigned subtraction below stays correct when mstime
    // wraps.
    uint32_t last = 0;
    std::string shown;
    for (;;) {
        // Waits up to 20 ms for events, or less once a stop signal is seen.
        q.pump([] { return Cstopsignals::stopped(); }, 20);
        if (Cstopsignals::stopped()) break;
        int k = keys.key();
        // Space only toggles between playing and paused; any other state ignores it.
        if (k == ' ') {
            if (ply.state == plplaying)
                ply.pause();
            else if (ply.state == plpaused)
                ply.play();
        } else if (k == 'q' || k == 'Q' || k == 27) {
            break;
        } else if (k == '+' || k == '=') {
            ply.setkey(ply.key + 1);
        } else if (k == '-' || k == '_') {
            ply.setkey(ply.key - 1);
        } else if (k == ']') {
            // Tempo moves in steps of 5 percent: 100 becomes 105.
            ply.setspeed(ply.speed + 5);
        } else if (k == '[') {
            ply.setspeed(ply.speed - 5);
        } else if (k == '0') {
            ply.setkey(0);
            ply.setspeed(100);
        }
        // The end of the file, or anything else that leaves neither playing nor paused, ends the
        // loop.
        if (ply.state != plplaying && ply.state != plpaused) break;
        if (lyr.page && lyr.timed) lyr.page->follow(ply.heard() - lyr.from);
        // Fraction heard so far: 30e6 heard of 120e6 total gives 0.25.
        if (machine) prog.update(ply.total > 0 ? ply.heard() / ply.total : 0);
        uint32_t now = plat::mstime();
        // Redraws at most every 100 ms and only on a terminal.
        if (!tty || now - last < 100) continue;
        last = now;
        std::string line = ply.timetext();
        if (lyr.page) {
            std::string sung, unsung;
            lyr.page->line(sung, unsung);
            // The sung part is bold red and the colour is reset before the unsung part.
            line += "  \033[1;31m" + sung + "\033[0m" + unsung;
        }
        // Written only when changed; \r returns to the line start and \033[K clears what an older,
        // longer line left behind.
        if (line != shown) {
            std::fprintf(stderr, "\r%s\033[K", line.c_str());
            std::fflush(stderr);
            shown = line;
        }
    }
    // Ctrl-C, q or the end: all notes off and the device closed before the program goes.
    const bool signalled = Cstopsignals::stopped();
    ply.stop();
    // The predicate never ends the wait early, so events raised by stop are handled within the 50
    // ms.
    q.pump([] { return false; }, 50);
    // The final time with a newline, only when a status line was shown, so the shell prompt starts
    // on a fresh line.
    if (tty && !shown.empty()) std::fprintf(stderr, "\r%s\033[K\n", ply.timetext().c_str());
    boxes.release();
    // A lost output reports its reason through clifail, the exit status 1 that usage promises.
    if (!ply.lostwhat().empty()) {
        prog.finish(false);
        return clifail("play: " + file + ": " + ply.lostwhat());
    }
    prog.finish(!signalled);
    return signalled ? 130 : 0;
}

namespace {
// Registration runs at static initialisation, before main looks the command up.
const bool reg = regcommand({"play", "play a MIDI, karaoke or WAVE file, with its lyrics", &runplay});
}
