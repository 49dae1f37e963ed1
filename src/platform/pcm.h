// PCM streams of 44100 Hz 16-bit stereo frames: the wave output and input devices underneath
// Cwavfil. Back ends: ALSA, or with CANZIO_AUDIO=null a clock-paced output and an input giving
// silence or the frames of the WAVE file named by CANZIO_AUDIO_IN.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

constexpr int pcmrate = 44100;
constexpr int pcmchans = 2;

// Results of write and read besides a frame count.
constexpr int pcmlost = -1;  // the device is gone; nothing more will move

class Cpcm {
public:
    virtual ~Cpcm() = default;
    // Moves up to n frames, waiting at most waitms for room (or data); returns the frames moved
    // (0 when the wait ran out) or pcmlost. Underruns and overruns are recovered from inside.
    virtual int write(const int16_t* frames, int n, int waitms) = 0;
    virtual int read(int16_t* frames, int n, int waitms) = 0;
    // Frames handed over but not yet heard (output) or captured but not yet read (input).
    virtual int64_t delay() = 0;
    // Frames waiting in the device's own buffer to be read (input) or room in it (output): what
    // moves at the next transfer, without what a sound server behind it holds.
    virtual int64_t avail() = 0;
    virtual void pause(bool on) = 0;
    // Discards whatever is queued and stops at once.
    virtual void drop() = 0;
    // Seconds of buffering the device reported when it was set up.
    virtual double latency() const = 0;
};

// Opens wave output (capture false) or input device index of the setting's list (-1: the
// default) for stereo 16-bit frames at rate, buffering about latencyms (0: 200 ms for output, a
// second for input), in periods of about periodms where given and the device allows. Null with a
// reason in err when it cannot be opened.
std::unique_ptr<Cpcm> openpcm(int device, bool capture, unsigned rate = pcmrate, std::string* err = nullptr,
                              int latencyms = 0, int periodms = 0);

// Why the last device that failed to open did not ("no sound server or sound device answers for the
// sound input (default) (Connection refused)", "... is in use by another application"), as one line;
// empty when none failed since clearpcmproblem().
std::string pcmproblem();
void clearpcmproblem();

// CANZIO_AUDIO=null is set: no device of the system is touched.
bool nullaudio();
// The null back end's clock runs this many times faster than real time (tests). Default 1.
void setnullspeed(double factor);

}  // namespace plat
