/*
 * Plays a WAVE file through the output device named in the settings. start stops any earlier
 * play-back, checks the file and opens the device with a callback that refills buffers and reports
 * progress or the end; stop closes both. A generation counter, raised by every start and stop,
 * lets the callback drop notes from an earlier play-back.
 */
#include "app/waveplay.h"

#include "app/app.h"
#include "app/dlgkit.h"
#include "app/qtnotify.h"
#include "audio/wavfil.h"

class Cwaveplay::Cimpl {
public:
    explicit Cimpl(QObject* t) : note(t) {}
    Cqtnotify note;
    unsigned gen = 0;  // notes of an earlier play-back are ignored
};

Cwaveplay::Cwaveplay(QObject* t, progfn p, endfn e)
    : impl(std::make_unique<Cimpl>(t)), target(t), prog(std::move(p)), end(std::move(e)) {}

Cwaveplay::~Cwaveplay() { stop(); }

bool Cwaveplay::start(const std::string& path, const std::string& what) {
    stop();
    auto w = std::make_unique<Cwavfil>(path);
    total = w->getdur();
    if (!w->openrd()) {
        warnbox("The WAVE file selected appears to be corrupt\nPlease CONVERT " + what + " again", "Invalid Wave file");
        return false;
    }
    if (w->getframes() <= 0) {
        w->closerd();
        warnbox("The WAVE file selected is empty\nPlease CONVERT " + what + " again", "Wave file empty");
        return false;
    }
    // The callback keeps this generation and the raw file pointer; both must still match when a
    // note arrives, or it does nothing.
    const unsigned gen = ++impl->gen;
    Cwavfil* raw = w.get();
    auto onnote = [this, gen, raw](plat::note n, int) {
        if (gen != impl->gen || wav.get() != raw) return;
        if (n == plat::note::wom_open) {
            wav->worefill();
        } else if (n == plat::note::wom_done) {
            // Position in µs from the frames played: 44100 frames at 44100 Hz give 1,000,000; a
            // zero rate gives 0.
            const double pos = wav->getrate() ? double(wav->woplayed()) * 1000000.0 / wav->getrate() : 0;
            wav->worefill();
            if (wav->wodone()) {
                stop();
                if (end) end();
            } else if (prog) {
                prog(pos, total);
            }
        }
    };
    if (!w->woopen(theapp().settings.waveout, &impl->note, onnote)) {
        w->closerd();
        warnbox("The Wave output device is not ready. Possible causes:\n1) There is another application using the "
                "device\n2) Your computer doesn't have sound output capabilities",
                "Wave output busy");
        return false;
    }
    // Stored only once the device has opened; a note handled before this finds wav not yet equal
    // to raw and is ignored.
    wav = std::move(w);
    return true;
}

void Cwaveplay::stop() {
    if (!wav) return;
    // Raising the generation before closing makes any note still queued for this play-back a
    // no-op.
    ++impl->gen;
    wav->woclose();
    wav->closerd();
    wav.reset();
}
