// Canzio's own synthesizer as a MIDI output: the messages a MIDI output gets, played through the
// live synthesizer in blocks of 64 frames to the wave output device, with the bank and Sound
// Effects of the settings. The bank is read once and kept while the program runs.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/midiport.h"
#include "platform/pcm.h"
#include "synth/livesyn.h"

class Csf2file;
struct Csettings;

// The bank the own synthesizer plays for the settings' bank: read on the first call for its path
// and kept; null when it cannot be loaded (then the synthesizer is silent).
Csf2file* livebank(const Csettings& s);
// Makes the samples of the whole bank resident on a thread of its own, once per bank, so that
// every preset is ready before it is asked for. Returns at once.
void preloadbank(Csf2file* bank);

// A moment the own synthesizer's device took nothing for longer than a message may wait: the notes
// of that time were heard late. at: the millisecond clock (plat::mstime) when it began.
struct Csynthstall {
    uint32_t at = 0, ms = 0;
};
// The stalls of every synthesizer port that lasted until since (the millisecond clock) or later.
std::vector<Csynthstall> synthstalls(uint32_t since);

class Csynthport : public plat::Cmidiport {
public:
    static constexpr uint32_t block = Clivesyn::maxblock;
    // The buffer asked of the wave output device, kept full: a message is heard within some 22 ms.
    static constexpr int devicems = 20;
    // The buffer for playing a song, where nothing is played along: a message is heard after some
    // 200 ms. A sound server that gets nothing for longer than its stream holds starts the stream
    // again, which some sinks make a drop-out of seconds, and on a busy machine a server's threads
    // and this program's can be held up for tens of milliseconds.
    static constexpr int playms = 200;
    // Rendered blocks handed to the device in one write at most.
    static constexpr int stagemax = 4096;

    // Plays to out (opened by the caller) with a copy of settings and the bank of livebank().
    Csynthport(const Csettings& settings, std::unique_ptr<plat::Cpcm> out);
    // Plays to what open returns, called on the synthesizer's own thread once that thread has its
    // priority: the threads a sound server's client library starts for the stream inherit it. Waits
    // for the opening; opened() says whether it succeeded.
    Csynthport(const Csettings& settings, std::function<std::unique_ptr<plat::Cpcm>()> open);
    bool opened() const { return pcm != nullptr; }
    ~Csynthport() override;

    void shortmsg(uint32_t word) override;
    void longmsg(const uint8_t* bytes, size_t n, std::function<void()> done) override;
    void reset() override;
    void close() override;
    // The device's buffer (kept full), and half a block that a message waits on average to be
    // rendered.
    double latency() const override;
    bool gone() const override { return lost.load(); }

    // False when the device went away (nothing is heard any more).
    bool playing() const { return !lost.load(); }
    // Waits (at most maxms) until the device takes frames as it plays them, past its own buffer and
    // whatever a sound server takes in before its stream starts: a message sent then is heard
    // after the buffer, as latency() says. False when it did not within maxms.
    bool waitflowing(int maxms);
    // A device that took nothing for this long stalled.
    static constexpr int stallms = 40;
    // Worst time one block took to render, in seconds.
    double worstblock() const { return worst.load(); }

private:
    void run();

    class Cbuf : public Csink {
    public:
        bool put(const int16_t* frames, uint32_t n) override;
        int16_t data[2 * block];
        uint32_t frames = 0;
    } buf;
    int16_t stage[2 * stagemax];
    int staged = 0;
    std::unique_ptr<plat::Cpcm> pcm;
    std::unique_ptr<Clivesyn> syn;
    std::atomic<bool> stop{false}, lost{false}, closed{false};
    std::atomic<double> worst{0};
    std::atomic<int64_t> moved{0};  // frames the device took
    std::function<std::unique_ptr<plat::Cpcm>()> opener;
    std::thread worker;
};

// Registers the own synthesizer as MIDI output 0: each opening plays with the settings as they
// are then (settings must live as long as the program) on their wave output device, buffering
// devicems there.
void regsynthport(const Csettings& settings, int devicems = Csynthport::devicems);
