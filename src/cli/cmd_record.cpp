// canzio record [SONG|WAVE] -o TAKE.wav: the recorder on the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "base/evlist.h"
#include "base/settings.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "midi/chaninfo.h"
#include "midi/midev.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/notify.h"
#include "platform/sysinfo.h"
#include "platform/timer.h"
#include "work/recorder.h"
#include "work/synthport.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio record [SONG.kar|FILE.wav] -o TAKE.wav [options]\n"
        "Records the wave input into TAKE.wav (44100 Hz 16-bit stereo) while the song plays on the\n"
        "MIDI output or the WAVE file on the wave output; with neither, until --seconds or Ctrl-C.\n"
        "Recording ends one second after the song's last event, or with the WAVE file. The take is\n"
        "aligned so that its first frame is the music's first frame. Ctrl-C ends the take cleanly.\n\n"
        "  -o TAKE.wav       the take (default: take1.wav in the working folder)\n"
        "  --lyrics          print the song's lyrics as they fall due\n"
        "  --seconds N       stop after N seconds at the latest\n"
        "  --input N         wave input device (a number of 'canzio devices', -1 the default)\n"
        "  --output N        wave output device for a WAVE file\n"
        "  --midi-out N      MIDI output device for a song\n"
        "  --raw             keep the take as captured (no latency compensation)\n"
        "  --quiet, -q       no progress bar\n"
        "The devices default to the ones chosen in the settings.\n");
}

// Karaoke text starts a line with '/' and a paragraph with '\'.
class Clyrprint : public Creclis {
public:
    explicit Clyrprint(bool on) : on(on) {}
    void lyric(const Cevnode* n) override {
        if (!on || !n || !n->ev) return;
        std::string t = evtext(*n->ev);
        if (!t.empty() && (t[0] == '/' || t[0] == '\\')) {
            std::fputs(t[0] == '\\' ? "\n\n" : "\n", stdout);
            t.erase(0, 1);
        }
        std::fputs(t.c_str(), stdout);
        std::fflush(stdout);
    }

private:
    bool on;
};

int runrecord(const std::vector<std::string>& args) {
    Csettings& set = clisettings();
    std::string in, out, value;
    bool quiet = false, lyrics = false, raw = false;
    int seconds = 0, input = set.wavein, output = set.waveout, midi = set.midiout;
    struct Cintarg {
        const char* name;
        long lo, hi;
        int* to;
    } intargs[] = {{"--seconds", 1, 86400, &seconds}, {"--input", -1, 255, &input},
                   {"--output", -1, 255, &output},    {"--midi-out", -1, 255, &midi}};
    int rc = parseargs(
        args, "record", usage,
        [&](size_t& i) {
            const std::string& a = args[i];
            if (quietopt(a, quiet) == argtaken) return argtaken;
            if (a == "--lyrics") return lyrics = true, argtaken;
            if (a == "--raw") return raw = true, argtaken;
            if (takeopt(args, i, "-o", out)) return argtaken;
            for (const Cintarg& o : intargs) {
                if (!takeopt(args, i, o.name, value)) continue;
                if (!toint(value, o.lo, o.hi, *o.to))
                    return clifail("record: " + std::string(o.name) + " wants a whole number from " +
                                   std::to_string(o.lo) + " to " + std::to_string(o.hi));
                return argtaken;
            }
            return argother;
        },
        [&](const std::string& a) {
            if (!in.empty()) return clifail("record: one song or WAVE file at a time");
            in = a;
            return argtaken;
        });
    if (rc != argtaken) return rc;
    if (out.empty()) out = set.workdir + "/take1.wav";
    if (!plat::hasext(out, ".wav")) return clifail("record: " + out + ": the take must be a WAVE file (.wav)");
    plat::setconsolededup(true);

    regsynthport(set);
    Cmidfil song(in);
    Cwavfil wave(in);
    plat::Cevqueue q;
    Clyrprint lis(lyrics);
    Crecorder rec(&q, &lis);
    rec.wavein = input;
    rec.waveout = output;
    rec.midiout = midi;
    rec.compensate = !raw;
    rec.mutes = &chaninfo();
    if (in.empty()) {
        rec.kind = Crecorder::none;
    } else if (plat::hasext(in, ".wav")) {
        rec.setwave(&wave);
        rec.kind = Crecorder::wave;
    } else if (plat::hasext(in, ".mid") || plat::hasext(in, ".midi") || plat::hasext(in, ".kar")) {
        if (!song.rdmidi()) return clifail("record: " + in + ": the MIDI/KAR file could not be loaded");
        clrinfo();
        scanprg(song);
        rec.setsong(&song);
        rec.kind = Crecorder::song;
    } else {
        return clifail("record: " + in + ": not a song (.mid, .midi, .kar) or a WAVE file (.wav)");
    }
    if (rec.kind == Crecorder::none && !seconds && !quiet)
        std::fprintf(stderr, "Recording; Ctrl-C ends the take.\n");
    rec.settake(out);

    Cboxcatch boxes;
    Cstopsignals stop;
    if (!rec.start()) return boxes.fail("record", "the recording did not start");
    Cprogress bar(quiet || lyrics);
    bar.setlabel("recording");
    const uint32_t t0 = plat::mstime();
    auto fraction = [&] {
        if (rec.kind != Crecorder::none) return rec.total > 0 ? rec.position / rec.total : 0.0;
        return seconds ? (plat::mstime() - t0) / (seconds * 1000.0) : 0.0;
    };
    auto detail = [&] { return rec.kind == Crecorder::none ? rec.rectext().substr(7) : rec.postext(); };
    while (rec.state != Crecorder::idle) {
        q.pump([&] { return rec.state == Crecorder::idle; }, 100);
        if (Cstopsignals::stopped() || (seconds && plat::mstime() - t0 >= uint32_t(seconds) * 1000u)) rec.stop();
        bar.update(fraction(), detail());
    }
    if (lyrics) std::fputs("\n", stdout);
    if (rec.failed()) {
        bar.finish(false);
        return boxes.fail("record", "the take could not be written");
    }
    boxes.release();
    char took[64];
    std::snprintf(took, sizeof took, "%.1f s", rec.take() ? rec.take()->getframes() / 44100.0 : 0.0);
    bar.finish(true, took);
    if (!quiet)
        std::fprintf(stderr, "%s: %s%s\n", out.c_str(), took,
                     rec.lag() && !raw ? (", aligned by " + std::to_string(rec.lag()) + " frames").c_str() : "");
    return 0;
}

const bool reg = regcommand({"record", "record the wave input while a song or WAVE file plays", &runrecord});

}  // namespace
