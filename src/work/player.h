// The file player's work without its window: the current song on the MIDI output or the current
// WAVE file on the wave output, the state and position, pause, resume and seek, and which file a
// name given to the player becomes. The dialog and `canzio play` drive it on their window thread
// (the thread that pumps the notifications of wnd).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "work/songply.h"

class Cmidfil;
class Cwavfil;
class Cstretch;

enum plstate : int32_t { plnone = 0, plstopped = 1, plplaying = 2, plpaused = 3 };

enum class filekind { unknown, song, wave };
// A file chosen in the Open-file dialog: the extension, without regard to case.
filekind browsekind(const std::string& path);
// A dropped file: names of 6 to 259 characters ending ".wav", ".kar" or ".mid" only.
filekind dropkind(const std::string& path);
// Karaoke songs come with their lyrics: the name ends ".kar", without regard to case.
bool iskar(const std::string& name);

namespace playmsg {
extern const char* const badsong;
extern const char* const badsongcap;
extern const char* const unknown;
extern const char* const unknowncap;
extern const char* const badwave;
extern const char* const badwavecap;
extern const char* const emptywave;
extern const char* const emptywavecap;
extern const char* const waveout;
extern const char* const waveoutcap;
extern const char* const midiout;
extern const char* const midioutcap;
extern const char* const lostcap;
}  // namespace playmsg

class Cplayer : private Csongply::Clis {
public:
    // Everything on the window thread.
    class Clis {
    public:
        virtual ~Clis() = default;
        virtual void changed() {}  // state, mode, total or position: show them again
        virtual void moved() {}    // the position moved while playing
        // The lyrics show from start µs; timed: from heard() (a WAVE file), else by lyrsyll.
        virtual void lyropen(double /*start*/, bool /*timed*/) {}
        virtual void lyrclose() {}
        virtual void lyrsyll(const Cevnode*) {}
    };

    Cplayer(plat::Cnotify* wnd, Clis* lis, Cplayclock& clock = sysclock());
    ~Cplayer() override;
    Cplayer(const Cplayer&) = delete;
    Cplayer& operator=(const Cplayer&) = delete;

    // The current files (not owned, null when none): the WAVE file is played when it exists or when
    // there is no song. Then position 0, the play list, lyrics mode and total, state.
    void init(Cmidfil* song, Cwavfil* wave);
    // The owner replaced the current song (null: it did not load; the box is shown here) or WAVE file.
    void songloaded(Cmidfil* song);
    void waveloaded(Cwavfil* wave);
    // After any load: stopped when the file of the mode exists, else no file.
    void afterload();
    void setmode(bool wave);
    void setlyrics(int mode);

    // False (after its box) when play-back did not start.
    bool play();
    void pause();
    void stop();
    // The dialog ends: play-back stops; sysclose also returns to the start.
    void close(bool sysclose = false);
    // The position bar moved (0..10000) while stopped or paused.
    void seekbar(int bar);
    void seek(double us);

    // Key (semitones) and speed (percent of the written speed) of the play-back; changed while
    // playing they take effect at once. Clamped to the ranges below; false when nothing changed.
    bool setkey(int semitones);
    bool setspeed(int percent);
    static constexpr int minkey = -12, maxkey = 12, minspeed = 50, maxspeed = 150;
    int key = 0;
    int speed = 100;
    // The guide melody (guideon, guidesoft, guideoff) on channel melody (0..15), or on the one that
    // fits the lyrics (-1), found when the song starts.
    int guide = 0;
    int melody = -1;
    // Changed while playing, from the next note on.
    void setguide(int g);

    // "Playing   01:05 / 03:20", the times as heard at the speed chosen; " key +2  tempo 80 %"
    // follows when either is changed.
    std::string timetext() const;
    int barpos() const;
    // µs of the WAVE file heard so far (the device's delay taken off); the position otherwise.
    double heard() const;
    bool dropsok() const { return state == plnone || state == plstopped; }
    bool haslyrics() const;
    Cevnode* head() const { return sp.head(); }
    // "sound output lost (NAME)" when the output went away during the last play-back (it then
    // stopped, after a box); empty otherwise.
    const std::string& lostwhat() const { return lostmsg; }
    // Messages sent to the MIDI output so far (for the terminal and tests).
    uint64_t sent() const { return nsent.load(); }

    int midiout = -1;  // devices, -1 the default
    int waveout = -1;

    bool wavemode = true;
    int lyrmode = 0;  // 0 none, 1 window, 2 full screen
    int state = plnone;
    double total = 0;     // µs
    double position = 0;  // µs
    Cmidfil* song = nullptr;
    Cwavfil* wave = nullptr;

private:
    bool playsong();
    bool playwave();
    void endwave();
    void closewave();
    void refill();
    void stretchwave();
    void onwave(int what);
    void outlost();
    // From the loop (lock held, any thread): handed to the window thread.
    void onwait() override;
    void onsyll(const Cevnode* node) override;
    void onsend(const Cmidev&) override { nsent.fetch_add(1, std::memory_order_relaxed); }
    void onend() override;
    void onclose() override;
    void post(std::function<void()> fn);

    Csongply sp;
    plat::Cnotify* wnd;
    Clis* lis;
    bool waveopen = false;
    double wavestart = 0;  // µs of the file where the device started
    double from = 0;       // µs of the song where the own output started
    // A WAVE file played in another key or at another speed passes through it; frames given to
    // the device count from the start of the play-back either way.
    std::unique_ptr<Cstretch> str;
    int64_t outframes = 0;
    std::atomic<unsigned> gen{0};  // counts play-backs, so a late notice finds the one it belongs to
    std::atomic<bool> movepend{false};
    std::atomic<uint64_t> nsent{0};
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::string lostmsg;
};
