/*
 * Renders a MIDI song to a WAVE file on a worker thread, then checks the result. start validates
 * the output path, bank, tempo and length, opens the file and launches rndwork with a progress
 * forwarder. finish joins the worker and closes the file as complete or stopped, then normalises
 * it (by loudness, falling back to peak) or advises raising the master volume. start copies the
 * settings into set, so the worker reads a snapshot while live may change. wav, sink and ctx.sink
 * stay set from start until finish, so each start must be paired with a finish.
 */
#include "work/midconv.h"

#include <cmath>
#include <cstdio>

#include "audio/wavfil.h"
#include "bank/compsf.h"
#include "bank/sf2file.h"
#include "base/settings.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/fileio.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"

namespace convmsg {
const char* const nobank =
    "The sound bank named in the settings does not exist\n"
    "Please go to Settings/Options, select another sound bank and try again";
const char* const badbank =
    "The sound bank could not be loaded\nIt is either corrupt or it has an unknown format\n"
    "Please go to Settings/Options, select another sound bank and try again";
const char* const nowav =
    "There was an error while creating the WAVE file\nPlease check if:\na) Your hard drive is not "
    "full\nb) You have write premission for the file\nc) The file is nor read-only";
const char* const empty =
    "The WAVE file created has no sound. Possible causes:\n1) Your MIDI/Kar file doesn't have sound "
    "generating commands\n2) Your MIDI/Kar file doesn't have preset selection commands\n3) Your Sound "
    "Font doesn't have the required presets\nSuggestion: Activate 'Show MIDI error messages' then "
    "check\nyour MIDI/Kar file and Sound Font file and try again";
const char* const normerr =
    "An error ocurred while normalizing the values in the \noutput WAVE file.\nPlease check your "
    "hard-disk space and try again";
const char* const toolong =
    "The song lasts %u:%02u:%02u, longer than the 10 hours a conversion may take\n"
    "Please check the MIDI file's tempo and timing";
const char* const advice =
    "To obtain better dynamics in your WAVE file\nyou should go to Settings/Effects, increase the\n"
    "Master Volume by %u dB and try again";
}  // namespace convmsg

namespace {
void warn(const std::string& text, const char* caption) { plat::msgbox(text, caption, plat::mbicon::warning); }

// Only '/' counts as a separator, so a path with backslashes comes back whole.
std::string basename(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}
// The synthesizer's progress in the shape of the tools' work.
class Crndfwd : public Crndlis {
public:
    // Holds the synth by reference to read elapsed time, duration and the abort flag at each
    // report; it lives on the worker's stack for the whole render.
    Crndfwd(Cworklis* lis, const Csynth& syn) : lis(lis), syn(syn) {}
    void progress(int percent) override {
        if (lis) lis->progress({percent, syn.getelapsed(), syn.getduration(), {}});
    }
    void done() override {
        // Reports success exactly when the render was not aborted.
        if (lis) lis->done({!syn.ctx.aborted(), syn.ctx.aborted(), {}});
    }

private:
    Cworklis* lis;
    const Csynth& syn;
};
}  // namespace

std::string wavname(const std::string& songpath) {
    std::string n = basename(songpath);
    // The dot is searched in the name part only: "dir.x/a.b.kar" gives "a.b.wav", and a name
    // without a dot just gets ".wav" appended.
    size_t d = n.rfind('.');
    if (d != std::string::npos) n.erase(d);
    return n + ".wav";
}

std::string wavpath(const std::string& workdir, const std::string& songpath) {
    return workdir + "/" + wavname(songpath);
}

// ctx is wired to the member copy set, not to live, so the worker sees the settings as they were
// when start copied them.
Cmidconv::Cmidconv(const Csettings& s, Cchaninfo* ci) : syn(ctx), live(s), set(s) {
    ctx.settings = &set;
    ctx.chaninfo = ci;
}

// Aborts before joining, so destruction doesn't wait for a whole render.
Cmidconv::~Cmidconv() {
    if (worker.joinable()) {
        abort();
        worker.join();
    }
}

bool Cmidconv::loadbank() {
    // The bank object is built once and kept even when loading fails, so a later change of bank
    // path in the settings is not read again by this converter.
    if (!bank) {
        if (live.bankcsf)
            bank = std::make_unique<Ccompsf>(live.bankpath);
        else
            bank = std::make_unique<Csf2file>(live.bankpath);
        bank->rdfile();
    }
    if (bank->loaded) return true;
    if (!plat::fileexists(live.bankpath))
        warn(convmsg::nobank, "Couldn't find sound bank");
    else
        warn(convmsg::badbank, "Couldn't load sound bank");
    return false;
}

bool Cmidconv::start(const Cmidfil& song, Cwavfil& w, Cworklis* lis) {
    // A worker that finish has not yet joined blocks a new start, even when it has already ended.
    if (worker.joinable()) return false;
    result = notdone;
    peak = 0;
    set = live;
    if (plat::outisinput(w.name(), {song.name(), set.bankpath})) return false;
    if (!loadbank()) return false;
    if (!tempoadjok(set.tempoadj)) {
        warn(tempoadjmsg, "Invalid MIDI tempo");
        return false;
    }
    // Written as !(d <= max) so that a NaN duration is rejected too.
    if (double d = calcdur(song, set.tempoadj); !(d <= maxsongus)) {
        const uint32_t s = wholesecs(d);  // as the song's properties give its length
        char text[200];
        // Example: 37230 s prints as 10:20:30.
        std::snprintf(text, sizeof text, convmsg::toolong, s / 3600, s / 60 % 60, s % 60);
        warn(text, "Song too long");
        return false;
    }
    if (!w.openwr()) {
        warn(convmsg::nowav, "Couldn't create the WAVE file");
        return false;
    }
    wav = &w;
    ctx.bank = bank.get();
    sink = std::make_unique<Cwavsink>(w);
    ctx.sink = sink.get();
    ctx.abortflag.store(0, std::memory_order_relaxed);
    // The lambda holds song by reference, so the song must outlive finish.
    worker = std::thread([this, &song, lis] {
        Cworkroute route(lis);
        Crndfwd fwd(lis, syn);
        rndwork(syn, song, &fwd);
    });
    return true;
}

void Cmidconv::finish(bool skipcheck) {
    if (worker.joinable()) worker.join();
    if (!wav) return;
    // A stopped conversion keeps what it wrote, but never in place of an existing file.
    const bool stopped = ctx.aborted();
    // The abort flag, read after the join, decides which close is used.
    const bool written = stopped ? wav->closestopped() : wav->closewr(false, 0);
    ctx.sink = nullptr;
    sink.reset();
    if (!written) {
        warn(convmsg::nowav, "Couldn't create the WAVE file");
        result = writefailed;
    } else if (!skipcheck && wav->keptas() == wav->name()) {  // the check rewrites the file of that name
        check();
    }
    wav = nullptr;
}

bool Cmidconv::convert(const Cmidfil& song, Cwavfil& w, Cworklis* lis) {
    if (!start(song, w, lis)) return false;
    finish();
    return true;
}

void Cmidconv::check(Cwavfil& w) {
    // Refused while a worker runs, since this check uses wav and set, which the running conversion
    // also uses.
    if (running()) return;
    set = live;
    wav = &w;
    check();
    wav = nullptr;
}

void Cmidconv::check() {
    peak = wav->getpeak();
    loud = Cloudness{};
    // A peak of zero means every sample was zero; the result is silent and nothing is normalised.
    if (peak <= 0) {
        warn(convmsg::empty, "WAVE file empty");
        result = silent;
        return;
    }
    if (set.normflag) {
        result = leftalone;
        if (set.normloud) {
            const loudres r = loudnorm(*wav, set.normlufs, &loud);
            if (r == loudres::done) {
                result = normalized;
                return;
            }
            if (r == loudres::failed) {
                warn(convmsg::normerr, "Error in WAVE file");
                result = normfailed;
                return;
            }
            // Too short to have a loudness: by its peak.
        }
        double tp = 0, finer = 0;
        int32_t factor = 0;
        // If the true peak can't be measured, factor stays 0, which differs from normunit and so
        // ends as normfailed.
        if (measuretp(*wav, tp, &finer)) factor = peakfactor(peak, finer);
        if (factor != normunit) {
            if (factor > 0 && wav->normalize(factor)) {
                result = normalized;
            } else {
                warn(convmsg::normerr, "Error in WAVE file");
                result = normfailed;
            }
        }
        return;
    }
    result = leftalone;
    // Example: peak 16384 gives 20·log10(2.0) ≈ 6.02, truncated to 6 dB; a peak above about 29204
    // gives less than 1 dB and no advice.
    unsigned db = static_cast<unsigned>(std::trunc(20 * std::log10(32767.0 / peak)));
    if (db >= 1) {
        char text[200];
        std::snprintf(text, sizeof text, convmsg::advice, db);
        warn(text, "Adjust Master Volume");
        result = advised;
    }
}
