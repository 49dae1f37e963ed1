// canzio render SONG: the MIDI converter on the terminal.
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/wavfil.h"
#include "bank/sf2file.h"
#include "base/settings.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "cli/rendopts.h"
#include "cli/toolrun.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/msgbox.h"
#include "work/guide.h"
#include "work/midconv.h"

namespace {

// The three %s slots take the shared help texts keyhelp, normhelp and dynhelp, in that order.
void usage() {
    std::printf(
        "Usage: canzio render SONG [options]\n"
        "Renders a MIDI or karaoke file (.mid, .midi, .kar) to a 44100 Hz 16-bit stereo WAVE file\n"
        "through the sound bank of the settings, with reverb, chorus, delay and limiter.\n\n"
        "  -o OUT.wav            output file (default: the working folder + the song's name + .wav)\n"
        "  --bank FILE           sound bank (.sf2, or .csf for the compressed format)\n"
        "  --tempo N             tempo change in percent: positive slower, negative faster (> -100)\n"
        "  --transpose N         semitones, positive higher, -24..24 (the drum channel is never transposed)\n"
        "%s"
        "%s"
        "                        [peak, or the choice of the Options dialog]\n"
        "  --no-normalize        neither; suggest a master volume when the result peaks low\n"
        "  --verbose             report MIDI and sound bank errors (each distinct message once)\n"
        "%s"
        "  --quiet, -q           no progress bar\n"
        "  --threads N           threads rendering the song, 1..64 (default: the processors, at most 4);\n"
        "                        the result is the same for every N\n"
        "  --polyphony N         voices sounding at once, 0 (no limit)..65535 [256]\n"
        "Sound effects (defaults in brackets):\n"
        "  --reverb X            reverb amount added to every voice, -1..1 [0]\n"
        "  --room-size X         reverb room size, 0..1 [0.5]\n"
        "  --damping N           reverb damping, 0..100 [50]\n"
        "  --chorus X            chorus amount added to every voice, -1..1 [0]\n"
        "  --master-volume N     dB, -20..20 [-10]\n"
        "  --comp-level N        compressor make-up level, 0..20 [8]\n"
        "  --delay-time N        ms, 1..1000 [20]\n"
        "  --delay-mod N         ms, 0..20 [0]\n"
        "  --delay-feedback X    0..0.9 [0]\n"
        "  --delay-amount X      0..1 [0.5]\n"
        "  --delay-spread N      ms, 0..40 [8]\n",
        keyhelp, normhelp, dynhelp);
}

// Song times as info gives a song's length (h:mm:ss from an hour on).
std::string mmss(double us) { return lentext(wholesecs(us)); }

// Joins the converter to the progress bar: progress and done are called as the listener of
// conv.start, and finished is atomic because runrender polls it from its own loop while the worker
// sets it.
class Cbar : public Cworklis {
public:
    Cbar(Cprogress& p, const Cmidconv& c) : prog(p), conv(c) {}
    // The step's percentage, 0..100, becomes the bar's 0..1 fraction; the detail shows the
    // converter's elapsed time over the song's duration.
    void progress(const Cworkstep& s) override { prog.update(s.pct / 100.0, detail()); }
    void done(const Cworkend&) override { finished.store(true); }
    std::string detail() const { return mmss(conv.elapsed()) + " / " + mmss(conv.duration()); }
    std::atomic<bool> finished{false};

private:
    Cprogress& prog;
    const Cmidconv& conv;
};

int runrender(const std::vector<std::string>& args) {
    // A copy of the settings, so the options below change this render only.
    Csettings set = clisettings();
    std::string song, out, value;
    bool quiet = false, outgiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (a == "--quiet" || a == "-q") {
            quiet = true;
            continue;
        }
        if (takeopt(args, i, "-o", out)) {
            outgiven = true;
            continue;
        }
        // renderoption returns argother for arguments it does not know, argtaken when it consumed
        // one, and any other value is an exit code returned at once.
        if (int r = renderoption(args, i, set, "render"); r != argother) {
            if (r != argtaken) return r;
            continue;
        }
        // Anything starting with '-' that no option claimed is refused; a lone "-" is taken as the
        // song.
        if (a.size() > 1 && a[0] == '-')
            return clibad("render: unknown option or missing value '" + a + "'; see 'canzio render --help'");
        if (!song.empty()) return clifail("render: one song at a time");
        song = a;
    }
    if (song.empty()) return clifail("render: no song given; see 'canzio render --help'");
    // Without -o, the output goes into the working folder under the song's name.
    if (!outgiven) out = wavpath(set.workdir, song);
    // The output is checked against the song and the bank, and only then are the inputs checked;
    // each returns argtaken when all is well.
    if (int rc = checkoutput("render", out, {song, set.bankpath}); rc != argtaken) return rc;
    if (int rc = checkinputs("render", {song, set.bankpath}); rc != argtaken) return rc;
    // Repeated console messages are shown once, as the help for --verbose promises.
    plat::setconsolededup(true);

    Cmidfil mf(song);
    mf.encoding = clisettings().encoding;
    {
        // Message boxes raised while the MIDI file is read are caught, and the failure is reported
        // through clifail with the reader's own problem text when it has one.
        Cboxcatch quiet;
        if (!mf.rdmidi())
            return clifail("render: " + song + ": " + (mf.rdproblem().empty() ? "the MIDI/KAR file could not be loaded" : mf.rdproblem()));
    }
    // Order matters here: the shared channel info is cleared, then filled from this song, before
    // applyguide and the converter read it through chaninfo().
    clrinfo();
    scanprg(mf);
    foldspeed(set);
    // A negative result means no channel carries the melody; the warning is skipped when the guide
    // is guideon, and the song then plays as written.
    if (applyguide(chaninfo(), mf, set.guide, set.melody) < 0 && set.guide != guideon)
        std::fprintf(stderr, "canzio: render: --guide %s: no channel carries the melody; the music plays as written\n",
                     guidename(set.guide));

    Cmidconv conv(set, &chaninfo());
    Cwavfil wav(out);
    Cprogress prog(quiet);
    // The bar's media length is the song's duration at the adjusted tempo, so the bar's time
    // matches the rendered time.
    prog.setmedia(calcdur(mf, set.tempoadj));
    Cbar bar(prog, conv);
    // Installed before start so a Ctrl-C during rendering is caught rather than ending the
    // process.
    Cstopsignals stop;
    {
        Cboxcatch boxes;
        // When start fails, a write error is reported first, then a bank that did not load (with
        // its boxes released and a plain message), else a general failure.
        if (!conv.start(mf, wav, &bar)) {
            if (wav.wrerror()) return boxes.fail("render", wav.errtext());
            if (conv.bank && !conv.bank->loaded) {
                boxes.release();
                return clifail("render: " + set.bankpath + ": " + clibadbank);
            }
            return boxes.fail("render", "nothing was rendered");
        }
    }
    // Ctrl-C stops the worker at its next test, as the converter's Abort does; so does a failed write.
    while (!bar.finished.load()) {
        // abort may be called again on later passes until the worker reports done; a write error
        // stops the render just as Ctrl-C does.
        if (Cstopsignals::stopped() || wav.wrerror()) conv.abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Read before finish, which decides how the file is closed from this flag.
    const bool aborted = conv.ctx.aborted();
    Cboxcatch boxes;
    conv.finish(aborted);
    boxes.release();
    // A failed final write wins over every other result, including an abort.
    if (conv.result == Cmidconv::writefailed) {
        prog.finish(false);
        return clifail("render: " + wav.errtext());
    }
    prog.finish(!aborted, bar.detail());
    // An aborted render keeps what was written and reports the name it was kept as.
    if (aborted) return clistoppedkept("render", wav.name(), wav.keptas(), "what was rendered");
    switch (conv.result) {
    case Cmidconv::normfailed:
        // Normalising failed after rendering: the written WAVE stays, and the message names the
        // write error if there was one.
        return clifail("render: " + (wav.wrerror() ? wav.errtext() : wav.name() + ": could not be normalised") +
                       "; the file is kept as rendered, without normalising");
    // A silent result is only a warning; the exit status stays 0.
    case Cmidconv::silent:
        std::fprintf(stderr, "canzio: render: warning: %s has no sound: the song has no notes or no program "
                             "changes, or the bank lacks its presets; --verbose shows the song's and the bank's "
                             "errors\n", wav.name().c_str());
        break;
    case Cmidconv::advised: {
        // How far the peak lies below 16-bit full scale, truncated to whole dB: a peak of 8192
        // gives 20 * log10(32767 / 8192) = 12.04, so 12 dB, and with master volume -10 the
        // suggestion is 2, never above 20.
        unsigned db = static_cast<unsigned>(std::trunc(20 * std::log10(32767.0 / conv.peak)));
        std::fprintf(stderr, "canzio: render: the result peaks %u dB below full scale; for better dynamics "
                             "render again with --master-volume %d (or without --no-normalize)\n",
                     db, set.mastervol + int(db) > 20 ? 20 : set.mastervol + int(db));
        break;
    }
    default:
        // For every other result, the message boxes caught while finishing are shown now.
        for (const auto& b : boxes.kept()) plat::msgbox(b.text, b.caption, b.icon, b.buttons);
    }
    if (!quiet) std::printf("%s\n", wav.name().c_str());
    return 0;
}

// Registers the command during static initialisation; the value itself is never read.
const bool reg = regcommand({"render", "render a MIDI or karaoke file to a WAVE file", &runrender});

}  // namespace
