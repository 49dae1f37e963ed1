// A song played on the MIDI output: every track merged into one time-ordered play list, and the
// event loop that sends each event when it falls due, waiting on one-shot timers. The player and the
// recorder drive it. The loop runs on the timer's thread and on the window's thread (device
// notifications), one run at a time under one lock, which also covers start, stop and every field
// the two threads share, so nothing is sent after the device was closed.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/evlist.h"

class Cmidfil;
class Cmidev;
struct Cchaninfo;
namespace plat {
class Cnotify;
}

constexpr double finalgap = 10000000.0;  // µs: a longer gap before the last event is cut to this

enum : int { guideon = 0, guidesoft = 1, guideoff = 2 };
// Note-on velocities of a softened guide melody: 12 dB down on the General MIDI curve (40 log10).
constexpr double softvel = 0.501187;

// The clock and the one-shot timers the loop waits on; tests put a simulated clock in.
class Cplayclock {
public:
    virtual ~Cplayclock() = default;
    virtual int64_t now() = 0;  // milliseconds of a steady clock
    // fn runs once on another thread after ms; 0 on failure.
    virtual unsigned arm(int ms, std::function<void(unsigned id)> fn) = 0;
    // After it returns the timer's fn is neither running nor will it run.
    virtual void kill(unsigned id) = 0;
    virtual int maxperiod() = 0;
};
// The platform's timer thread and steady clock.
Cplayclock& sysclock();

// The play list of song: every event of every track, track by track in file order (stable by
// time), except the text events that never show as lyrics.
Cevlist mklist(const Cmidfil& song);
// Time in µs of the last node of the list, whatever its kind, by the song's tempo events.
double lstdur(const Cmidfil& song, const Cevlist& list);

class Csongply {
public:
    // Called with the loop's lock held, on the timer's thread or the window's thread: they may
    // post to a window, never block, and never call into the play-back.
    class Clis {
    public:
        virtual ~Clis() = default;
        virtual void onwait() {}                     // the loop waits: the position moved
        virtual void onsyll(const Cevnode*) {}       // a lyric event came due
        virtual void onsend(const Cmidev&) {}        // a message went to the device
        virtual void onend() {}                      // the song ended; the device is closed
        // On the window's thread, without the lock: the MIDI output has closed.
        virtual void onclose() {}
    };

    struct Copts {
        double seek = 0;                   // µs: earlier events are chased (notes and lyrics left out)
        const Cchaninfo* mutes = nullptr;  // muted channels' notes are not sent
        bool lyrics = false;               // post lyric events
        bool notesoff = true;              // all notes off when the song ends
        int key = 0;                       // semitones the notes are moved (never the drum channel)
        double speed = 1.0;                // of the written speed
        int guidechan = -1;                // the channel of the sung melody, -1 none
        int guide = guideon;               // its notes as written, softer or left out
    };

    explicit Csongply(Clis* lis = nullptr, Cplayclock& clock = sysclock());
    ~Csongply();
    Csongply(const Csongply&) = delete;
    Csongply& operator=(const Csongply&) = delete;

    // Builds the play list of song (the old one goes) and returns the song's duration in µs.
    double load(const Cmidfil& song);
    void clear();
    bool loaded() const { return list.head != nullptr; }
    Cevnode* head() const { return list.head; }
    double duration() const { return dur; }

    // Opens MIDI output device with its notifications through wnd; on the device's open
    // notification the song plays from its start, chasing up to opts.seek. False when the device
    // did not open. The song must stay until the device has closed.
    bool start(Cmidfil& song, int device, plat::Cnotify* wnd, const Copts& opts);
    // Nothing is sent after it returns: the loop stops, all notes off (when asked), the device
    // closes. Safe on the window's thread at any time, also while a long message is under way.
    void stop(bool notesoff = true);
    bool running() const;
    bool open() const;
    // While playing: the notes sounding end and start again in the new key; the time to the next
    // event stretches or shrinks with the speed at once.
    void setkey(int semitones);
    void setspeed(double speed);
    // The guide melody's channel and how it sounds, from the next note on; notes of it sounding
    // when it goes off end at once.
    void setguide(int chan, int guide);
    int key() const;
    double speed() const;
    // µs from the song's start: where the loop is (the time of the next event to send).
    double position() const;
    // The clock's time (ms) of the song's time 0 (the start point less the time before it), once
    // the device has opened and the loop runs; -1 before.
    double zero() const;

private:
    void evloop();
    void endsong();
    void send(const Cmidev& e, bool& wait);
    void notify(int what, unsigned sess);
    void ontimer(unsigned id);
    unsigned closelocked(bool notesoff);
    void note(int chan, int key, int vel);
    void shortmsg(int stat, int d1, int d2);

    Clis* lis;
    Cplayclock& clk;
    Cevlist list;
    double dur = 0;
    const Cmidfil* listof = nullptr;

    mutable std::mutex mx;
    Cmidfil* song = nullptr;  // the device's song while it is open
    Copts opts;
    bool isopen = false;
    bool run = false;
    bool longpend = false;
    unsigned session = 0;  // counts openings of the device
    unsigned timerid = 0;
    double pos = 0;
    double due = 0;  // µs on the clock
    double zerotime = -1;
    double tempo = 0;
    double div = 1;
    Cevnode* cur = nullptr;
    int maxms = 1000;
    // The key each note of the song sounds on now (-1: not sounding), so that its note-off finds it
    // after a key change, and the velocity it was struck with.
    int8_t sounding[16][128];
    uint8_t struck[16][128];
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};
