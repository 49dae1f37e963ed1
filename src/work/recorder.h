// The recorder's work without its window: the take (a WAVE file written from wave input), the
// play-back heard while singing (the song on the MIDI output, a WAVE file on the wave output, or
// nothing), and playing the take back. Everything runs on the thread of the window given at
// construction: device notes and timers reach it through that window's queue.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/notify.h"
#include "sing/score.h"

class Cmidfil;
class Cwavfil;
class Cstretch;
class Cevnode;
struct Cchaninfo;
class Clivepitch;

// What the recorder tells its window; every call comes on the window's thread.
class Creclis {
public:
    virtual ~Creclis() = default;
    // The play-back moved (or the take being played): bar and "mm:ss / mm:ss".
    virtual void position() {}
    // With nothing playing, the take grew by a buffer: the recorded time.
    virtual void recorded() {}
    // The recorder went idle by itself: end of the music (and its last second), end of the take,
    // a device lost, or a take that could not be written (after its box).
    virtual void stopped() {}
    // A lyric event of the song fell due.
    virtual void lyric(const Cevnode*) {}
};

// The input level as a meter shows it: the peak of the last moments in dB of full scale, the
// highest of the last second and a half held, and a clip warning held for two seconds.
struct Cinmeter {
    double db = -90, hold = -90;
    bool clip = false;
    void feed(int peak, uint32_t nowms);
    // "-12 dB", "-12 dB CLIP"
    std::string text() const;

private:
    uint32_t holdat = 0, clipat = 0;
};

class Crecorder {
public:
    enum kind_t { none = 0, song = 1, wave = 2 };
    enum state_t { idle = 0, recording = 1, playing = 2 };

    Crecorder(plat::Cnotify* wnd, Creclis* lis);
    ~Crecorder();
    Crecorder(const Crecorder&) = delete;
    Crecorder& operator=(const Crecorder&) = delete;

    // Devices as in the settings (-1: the default).
    int wavein = -1, waveout = -1, midiout = -1;
    // Store the take so that its frame 0 is the music's frame 0; off keeps it as captured.
    bool compensate = true;
    // Frames the measured round trip of these devices adds to the alignment of a take against a
    // WAVE file (see calib.h).
    int64_t correction = 0;
    // The MIDI mixer's mutes for the song (may be null).
    const Cchaninfo* mutes = nullptr;
    // Tracks the singer's pitch from the input while recording (may be null; not owned). Its
    // frame times are the input's: the music's time is that less lagus().
    Clivepitch* live = nullptr;
    double lagus() const { return double(lag()) * 1e6 / 44100.0; }
    // The music's key (semitones) and speed (percent of the written speed), also changed while it
    // plays, and a song's guide melody (guideon, guidesoft, guideoff; melody -1: the channel found).
    // The take follows the music as it was heard; a note beside it says the key and speed (keyspath).
    int key = 0, speed = 100, guide = 0, melody = -1;
    void setkey(int semitones);
    void setspeed(int percent);
    // The guide melody, also while a song plays.
    void setguide(int g);
    // "take1.wav" -> "take1.wav.keys": key=, speed= and the song, for a take of a song not as written
    // (with the changes made while it was sung: sing/take.h reads it).
    static std::string keyspath(const std::string& take);
    // How the music of the last (or the running) recording was played, by its written time: the song's
    // µs, or the WAVE file's.
    const Cplayed& played() const { return how; }

    // Play-back sources, not owned; they must stay while recording. setsong builds the play list
    // and takes the song's duration (0 without a song).
    void setsong(Cmidfil* s);
    void setwave(Cwavfil* w) { wav = w; }
    Cmidfil* cursong() const { return mid; }
    Cwavfil* curwave() const { return wav; }
    bool haslist() const;
    Cevnode* head() const;
    // µs of the play-back WAVE file heard so far (the device's delay taken off).
    double heard() const;
    kind_t kind = none;

    // The take: a new file object for path, not opened (the old one goes). A numbered take
    // ("take1.wav") moves on to the next free number at start() rather than replace an older one.
    void settake(const std::string& path, bool numbered = false);
    Cwavfil* take() const { return tk.get(); }
    const std::string& takepath() const { return tkpath; }
    std::unique_ptr<Cwavfil> releasetake();
    bool takeondisk() const;

    // Start recording with the play-back of kind; false (after its box) leaves it idle.
    bool start();
    // Back to idle; a take being recorded is finished.
    void stop();
    // The same for a take cut short (Ctrl-C): it is a fragment, and goes beside an older take of its
    // name (keptpath()) rather than replace it.
    void interrupt();
    // Plays the take; false after its box.
    bool play();
    // While idle the wave input can be open for the meter alone (start() closes it); false when
    // the input did not open.
    bool monitor(bool on);
    bool monitoring() const { return mon != nullptr; }
    // Largest |sample| from the input since the last call (the take's input, or the meter's).
    int peak();
    // Leaving the dialog: the take is finished and kept (Close) or dropped (Esc).
    void leave(bool keep);

    state_t state = idle;
    double songdur = 0;   // µs, the time of the song's last event
    double total = 0;     // µs: scale of position
    double position = 0;  // µs from the start of the play-back
    // Seconds recorded so far (whole frames of the take / rate).
    double recsecs() const;
    // Frames dropped from (positive) or added to (negative) the start of the last take to align it.
    // The measured round trip of the devices corrects it whether the music comes from a WAVE file or
    // from a song through the own synthesizer (which plays on the same wave output); another MIDI
    // output's sound does not pass through them.
    int64_t lag() const { return lagknown ? lagframes + (ownout ? correction : 0) : 0; }
    // The last take could not be written in full.
    bool failed() const { return wrfailed; }
    // Where the part of a failed take that was captured was kept (beside its name); empty if none.
    const std::string& keptpath() const { return keptat; }
    // A device went away during the last recording or play-back: "sound input lost (NAME)" or
    // "sound output lost (NAME)"; empty when none did.
    const std::string& lostwhat() const { return lostmsg; }
    // The last recording ended before its first frame was captured: no take was written.
    bool empty() const { return notake; }
    // A song's take during which the sound stalled (the music's output took nothing, or the input
    // lost frames) for stallms or more: "the sound stalled for 140 ms at 00:12.3 ...", as one line;
    // empty when it kept time. From the first stall on the take may be out of time (a sound server
    // may keep more of the music buffered after it).
    const std::string& stalls() const { return stallmsg; }
    static constexpr int stallms = 40;
    // The same as (seconds into the song, milliseconds), in order.
    const std::vector<std::pair<double, double>>& stalltimes() const { return stallsat; }

    // Why a take cannot be written under path (a missing or read-only folder, a name too long, a
    // folder of that name), as one line; empty when it can.
    static std::string takeproblem(const std::string& path);
    // path itself when it is free, else the same name with the first free number in place of
    // the one it ends with ("take1.wav" -> "take2.wav").
    static std::string freetake(const std::string& path);

    // "mm:ss / mm:ss" of position and total; "       mm:ss" of the recorded time.
    std::string postext() const;
    std::string rectext() const;

private:
    plat::devfn devnotes();
    void onnote(plat::note what, int hdr);
    void onwomdone();
    void onwimdata(int hdr);
    void endsong();
    void tailend();
    void finishtake();
    void abortstart();
    bool sampledelay();
    void armsampler();
    void halt(bool tell);

    plat::Cnotify* wnd;
    Creclis* lis;
    std::shared_ptr<Crecorder*> self;  // notes queued for a recorder already gone find null here
    Cmidfil* mid = nullptr;
    Cwavfil* wav = nullptr;
    std::unique_ptr<Cwavfil> tk;
    std::unique_ptr<Cwavfil> mon;
    unsigned mongen = 0;
    std::string tkpath;
    unsigned tailtimer = 0;
    unsigned gen = 0;  // counts recordings and play-backs
    bool lagknown = false;
    bool ownout = false;  // the music goes out on the wave output
    unsigned sampler = 0;
    int nsamples = 0, tries = 0;
    std::vector<int64_t> samples;  // lag estimates while the play-back runs
    int64_t lagframes = 0;
    bool wrfailed = false;
    bool numbered = false;
    bool notake = false;
    std::string keptat, lostmsg;
    std::string besideat;  // where a fragment goes when an older take has the take's name
    std::string stallmsg;
    uint32_t startms = 0;   // the millisecond clock when the recording started
    std::vector<std::pair<double, double>> drops;  // input frames lost: (s into the song, ms)
    int64_t dropbase = INT64_MIN;
    std::vector<int64_t> watched;
    std::vector<std::pair<double, double>> stallsat;
    void stalltext();
    void watchinput();
    void devlost(bool input);
    void tellkept(const char* what, const char* cap);
    bool lostin = false;
    bool keyed = false;  // key or speed changed during the take
    bool cut = false;    // the take was interrupted
    Cplayed how;
    void playedchange();
    struct Csong;
    std::unique_ptr<Csong> sp;
    // A WAVE file played in another key or at another speed passes through it.
    std::unique_ptr<Cstretch> str;
    void wavrefill();
    void stretchwave();
};

// The recorder's boxes (texts as the user knows them).
namespace recmsg {
extern const char* const wrerr;
extern const char* const wrerrcap;
extern const char* const inbusy;
extern const char* const inbusycap;
extern const char* const badwave;
extern const char* const badwavecap;
extern const char* const outbusy;
extern const char* const outbusycap;
extern const char* const midbusy;
extern const char* const midbusycap;
extern const char* const badtake;
extern const char* const takeisinput;
extern const char* const lostcap;
}  // namespace recmsg
