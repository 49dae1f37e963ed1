// The round trip of the wave devices, measured as recording programs do: clicks played on the wave
// output through the recorder are found again in what the wave input captured, and what the
// recorder's own alignment missed becomes a correction kept per pair of devices. The latencies a
// sound server reports through ALSA are not always the ones heard (a PulseAudio sink that rewinds).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "work/recorder.h"

// The clicks: bursts of noise, each unlike the others, one a second after the first second.
struct Cclicks {
    static constexpr int count = 4;
    static constexpr int burst = 1323;  // frames: 30 ms
    static constexpr int first = 44100, spacing = 44100;
    std::vector<int16_t> frames;  // 44100 Hz stereo
    Cclicks();
    int at(int i) const { return first + i * spacing; }
};

struct Ccalibres {
    bool ok = false;
    int64_t frames = 0;  // where the take still has the music late (positive) or early
    int heard = 0;       // clicks found
    std::string why;     // when not ok
    double ms() const { return double(frames) / 44.1; }
};

// Finds the clicks in a take of them aligned by the recorder (44100 Hz stereo frames).
Ccalibres findclicks(const Cclicks& c, const std::vector<int16_t>& take);

// The stored correction of a device pair (wave output, wave input as setting numbers).
struct Clatcorr {
    bool measured = false;
    int64_t frames = 0;  // measured
    int manualms = 0;    // added by hand
    int64_t total() const { return frames + int64_t(manualms) * 441 / 10; }
};
Clatcorr loadcorr(const std::string& ini, int waveout, int wavein);
bool storecorr(const std::string& ini, int waveout, int wavein, const Clatcorr& c);

// One measurement, run on the thread of wnd as the recorder is: the clicks are played a few times,
// each in a stream of its own, and the middle of what they measured is kept (where a sound server
// places a new stream varies by some milliseconds, and now and then by more).
class Ccalib : private Creclis {
public:
    Ccalib(plat::Cnotify* wnd, int wavein, int waveout);
    ~Ccalib() override;
    // Writes the clicks into a folder of its own and plays them; false (after the recorder's box,
    // or with why in result()) when it could not start.
    bool start();
    bool running() const { return between || rec.state != Crecorder::idle; }
    void stop();
    const Ccalibres& result() const { return res; }
    std::function<void()> done;  // the measurement ended (result() says how)

private:
    static constexpr int rounds = 3;
    void stopped() override;
    void finish();
    bool startround();
    plat::Cnotify* wnd;
    std::shared_ptr<Ccalib*> self;  // a round posted for a measurement already gone finds null here
    std::vector<int64_t> measured;
    int heard = 0;
    bool between = false;  // a round ended, the next is on its way
    Cclicks clicks;
    Crecorder rec;
    std::unique_ptr<Cwavfil> track;
    std::string folder, trackpath, takepath;
    Ccalibres res;
};
