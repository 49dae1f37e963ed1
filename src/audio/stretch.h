// Key and speed of a WAVE file while it plays: the frames of the reader pass through a real-time
// time-stretcher and pitch-shifter on their way to the wave output. Used on one thread.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Cwavfil;

namespace RubberBand {
class RubberBandStretcher;
}

class Cstretch {
public:
    // Reads up to n frames of 16-bit stereo into buf; fewer (0) at the end of the file.
    using Csource = std::function<uint32_t(int16_t* buf, uint32_t n)>;

    static constexpr int maxkey = 24;
    static constexpr double minspeed = 0.25, maxspeed = 4.0;

    // srcat: the frame of the file the source reads next; outat: the output frame the first one
    // written will be (both counts go on from there).
    Cstretch(uint32_t rate, int semitones, double speed, int64_t srcat = 0, int64_t outat = 0);
    ~Cstretch();
    Cstretch(const Cstretch&) = delete;
    Cstretch& operator=(const Cstretch&) = delete;

    // Takes effect with the next frames made.
    void set(int semitones, double speed);
    int key() const { return semis; }
    double speed() const { return spd; }

    // Fills out with up to n frames; fewer only at the end of the source (0: all given).
    uint32_t fill(const Csource& src, int16_t* out, uint32_t n);
    // The file's frame heard at output frame out (counted as outat was), by the stretches made.
    double srcframe(int64_t out) const;
    int64_t written() const { return outpos; }

    // Fills every free buffer of w's wave output from w's reader through the stretcher; the frames
    // queued.
    uint32_t refill(Cwavfil& w);

private:
    void feed(const Csource& src);

    std::unique_ptr<RubberBand::RubberBandStretcher> rb;
    int semis = 0;
    double spd = 1.0;
    int64_t srcpos = 0;  // frames taken from the source
    int64_t outpos = 0;  // frames given out
    int64_t outat = 0;
    size_t todrop = 0;   // the stretcher's start delay, not given out
    bool ended = false;
    std::vector<int16_t> in;
    std::vector<float> fl, fr;
    // (output frame, file frame) pairs at the ends of the last fills, oldest first.
    std::deque<std::pair<int64_t, double>> marks;
};
