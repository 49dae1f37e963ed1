// The audio mixer's work without its window: an output and four input WAVE files, each with a
// volume, pan and time offset; a live preview, the mix into the output file (optionally through the
// effects chain, its quiet end trimmed, and normalised) and playing the result.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/notify.h"
#include "work/ratecv.h"

class Cwavfil;
struct Crendctx;
class Csink;
struct Csettings;

constexpr int nslots = 5;       // slot 0 is the output, 1 to 4 the inputs
constexpr int mixvolmax = 20;   // volume slider range 0..20
constexpr int mixpanmax = 10;   // pan 0..10, 5 = centre
constexpr double maxoffset = 6000000000.0;  // +-100 minutes, in microseconds
constexpr double offstep = 10000.0;         // one spin step: 0.01 s

struct Cmixslot {
    Cmixslot();
    ~Cmixslot();
    std::string path, title;
    std::unique_ptr<Cwavfil> file;
    // Inputs: > 0 skips that much of the file's start, < 0 starts it that much later. Output: the
    // seconds of silence appended after the mix. Microseconds.
    double offset = 0;
    int64_t delay = 0;  // bytes of silence still due before an input with a negative offset starts
    int volume = 0;
    int pan = 5;
    int lgain = 100, rgain = 100;  // percent
    std::unique_ptr<Cratecv> cv;   // inputs at another rate than 44100 Hz
    bool open = false;             // read during the current preview or mix
};

// The offset field's text is read as the AVI maker's is (its parseoffset, declared again here so
// that windows need not see the video headers); shown as "%i:%02.2f" from one minute up in either
// direction, else "%01.2f" seconds.
double parseoffset(const std::string& text);
std::string showoffset(double us);
// One spin step of a slot's offset (output: never below 0).
double spinoffset(double us, bool up, bool output);
// A chosen file's extension must be "wav", in any case.
bool iswavname(const std::string& path);

class Cmixer {
public:
    explicit Cmixer(const Csettings& settings);
    ~Cmixer();
    Cmixer(const Cmixer&) = delete;
    Cmixer& operator=(const Cmixer&) = delete;

    enum state_t { none, ready, previewing, mixing, playing };
    state_t state = none;

    Cmixslot slot[nslots];
    // The check boxes: apply effects, trim silence, normalize output file.
    bool effects = false, trim = true, normflag = true;

    // Choosing a file for a slot (false, after its box, when it is no WAVE file name), emptying
    // one, and emptying all. Loading or clearing an input shares the volume among the inputs.
    bool setfile(int i, const std::string& path);
    void clear(int i);
    void reset();
    void setvolume(int i, int volume);
    void setpan(int i, int pan);
    void setoffset(int i, double us);
    int loaded() const;
    // ready when an output is chosen and an input loaded, else none (outside an action).
    void updstate();

    // Mix: start (false after its box when nothing started), then one second per step until it
    // returns false. stop() ends any action; a mix stopped keeps what was written.
    bool startmix();
    bool mixstep();
    void stop();
    enum result_t { notdone, done, stopped, failed, silent, normfailed };
    result_t result = notdone;

    // Preview (the inputs live through the wave output device; volume and pan changes are heard
    // with the next second) and Play (the output file). Device notes reach onnote() through wnd;
    // changed runs after each, on the window's thread. False after its box when nothing started.
    bool startpreview(int device, plat::Cnotify* wnd);
    bool startplay(int device, plat::Cnotify* wnd);
    void onnote(plat::note what);
    std::function<void()> changed;
    // Whether the output file is there to be played.
    bool outexists() const;
    // Where the last mix's file went: the output's name, or beside it when a stopped mix found a
    // file of that name (kept as it was); "" when nothing was kept.
    std::string outkept() const;

    // Position and total length of the action, microseconds; progress in percent; "mm:ss / mm:ss".
    double pos = 0, total = 0;
    int percent() const;
    std::string timetext() const;

    // One second of the inputs mixed at the current gains (88200 values).
    void mixsec(int16_t* out);
    // Opens the inputs for an action; false (after its box) when the action must not start.
    bool prepare();
    void closeinputs();

private:
    const Csettings& set;
    std::unique_ptr<int16_t[]> rdbuf;  // one second of one input
    std::unique_ptr<int16_t[]> mixbuf;  // one second of the mix
    std::unique_ptr<int32_t[]> acc;     // the sums before the output gain
    std::unique_ptr<Crendctx> ctx;      // the effects chain, made on the first mix with effects
    std::unique_ptr<Csink> fxsink;      // the output file as the chain's destination
    bool runfx = false, runtrim = true, runnorm = true;
    int64_t totalfr = 0, consumed = 0;

    void balance();
    void readin(Cmixslot& s, int16_t* buf, uint32_t nbytes);
    void endmix(bool complete);
    void feed();  // refills the free device buffers while the preview lasts
};

// The mixer's boxes; warning icon.
namespace mixmsg {
extern const char* const badtype;   // caption "Invalid file type"
extern const char* const corrupt;   // %s = title; caption "Invalid Wave file"
extern const char* const empty;     // %s = title; caption "Wave file empty"
extern const char* const format;    // %s = title; caption "Invalid Wave file"
extern const char* const nowav;     // caption "WAVE file error"
extern const char* const nosound;   // caption "WAVE file empty"
extern const char* const normerr;   // caption "Error in WAVE file"
extern const char* const devbusy;   // caption "Wave output busy" (preview)
extern const char* const sameout;   // caption "WAVE file error"
extern const char* const outcorrupt;  // caption "Invalid Wave file" (play)
extern const char* const playbusy;  // caption "Wave output busy" (play)
}  // namespace mixmsg
