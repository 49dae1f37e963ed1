// The MIDI converter's work without its window: the sound bank (read once and kept), the output
// WAVE file, the conversion worker, and the check of the result (normalise or advise).
#pragma once
#include <memory>
#include <string>
#include <thread>

#include "audio/loudness.h"
#include "base/settings.h"
#include "synth/outstg.h"
#include "synth/rendctx.h"
#include "synth/synth.h"
#include "work/worklis.h"

class Cmidfil;
class Cwavfil;
class Csf2file;
struct Cchaninfo;

// The converter's default output: workdir + "/" + the song's file name with everything from its
// last '.' replaced by ".wav".
std::string wavpath(const std::string& workdir, const std::string& songpath);
// The name part of the same ("song.wav" for ".../song.kar").
std::string wavname(const std::string& songpath);

class Cmidconv {
public:
    // settings: read by loadbank and start, which takes the copy the worker renders with (a
    // change made while it runs applies to the next conversion).
    Cmidconv(const Csettings& settings, Cchaninfo* chaninfo);
    ~Cmidconv();
    Cmidconv(const Cmidconv&) = delete;
    Cmidconv& operator=(const Cmidconv&) = delete;

    // The bank named by the settings, read on the first call and kept, loaded or not. On failure
    // the converter's warning box ("Couldn't find sound bank" / "Couldn't load sound bank").
    bool loadbank();
    // Convert, up to starting the worker: bank, tempo check, openwr, then the worker thread with
    // lis (may be null) for its progress, done and messages. False (after its box) when nothing
    // started.
    bool start(const Cmidfil& song, Cwavfil& wav, Cworklis* lis);
    // Waits for the worker, closes the file and, unless skipcheck, checks the result. A file whose
    // writing failed is removed, with the nowav box (result writefailed).
    void finish(bool skipcheck = false);
    // start, then finish: the whole conversion on the calling thread's watch.
    bool convert(const Cmidfil& song, Cwavfil& wav, Cworklis* lis);
    void abort() { ctx.abortflag.store(1, std::memory_order_relaxed); }
    bool running() const { return worker.joinable(); }

    // The result check alone, of a written and closed file, with the settings as they stand.
    void check(Cwavfil& w);

    // After the conversion's last file operation: the peak before any normalising, and what
    // was done with it.
    enum outcome { notdone, silent, normalized, leftalone, advised, normfailed, writefailed };
    int32_t peak = 0;
    outcome result = notdone;
    // Measured after a loudness normalisation.
    Cloudness loud;

    double elapsed() const { return syn.getelapsed(); }
    double duration() const { return syn.getduration(); }

    Crendctx ctx;
    Csynth syn;
    std::unique_ptr<Csf2file> bank;

private:
    void check();
    const Csettings& live;
    Csettings set;  // the copy of the running conversion
    Cwavfil* wav = nullptr;
    std::unique_ptr<Cwavsink> sink;
    std::thread worker;
};

// The converter's own warning boxes; warning icon, owned by the converter.
namespace convmsg {
extern const char* const nobank;
extern const char* const badbank;
extern const char* const nowav;
extern const char* const empty;
extern const char* const normerr;
extern const char* const toolong;  // printf format with hours, minutes, seconds
extern const char* const advice;  // printf format with %u dB
}  // namespace convmsg
