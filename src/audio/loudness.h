// Loudness by EBU R128 (libebur128): the integrated loudness and the true peak of a written
// WAVE file, and the two ways a rendered song is normalised. By its peak: to full scale, held
// so that its true peak stays at most peakceil. By its loudness: a gain to the target and, only
// where the true peak would pass loudceil, the output stage's look-ahead limiter, so that songs
// of a library come out equally loud.
#pragma once
#include <cstddef>
#include <cstdint>

class Cwavfil;

constexpr double deflufs = -16;    // the loudness target by default, LUFS
constexpr double loudceil = -1;    // true-peak ceiling of the loudness normalisation, dBTP
constexpr double peakceil = -0.3;  // true-peak ceiling of the peak normalisation, dBTP

// A meter of 44100 Hz 16-bit stereo frames: integrated loudness and true peak.
class Cmeter {
public:
    // peaks: the true peak as well (its oversampling costs far more than the loudness).
    explicit Cmeter(bool peaks = true);
    ~Cmeter();
    Cmeter(const Cmeter&) = delete;
    Cmeter& operator=(const Cmeter&) = delete;
    bool ok() const { return st != nullptr; }
    void add(const int16_t* lr, size_t frames);
    // LUFS; -inf (HUGE_VAL negated) for silence or less than 0.4 s of sound.
    double lufs() const;
    // dB against full scale; -inf for silence (and without peaks).
    double truepeak() const;

private:
    struct Cstate;  // the library's state (a typedef there, so not declared here)
    Cstate* st = nullptr;
};

struct Cloudness {
    double lufs = 0;  // integrated loudness, LUFS
    double tp = 0;    // true peak, dBTP
};

// Measures the closed file. False when it could not be read (after the normalize box) or the
// meter could not be made.
bool measure(Cwavfil& w, Cloudness& out);
// The true peak alone, dBTP: the value measure() gives, found at a fraction of its cost. finer
// (may be null): the true peak between the frames sampled finer than the meter does, at or above
// tp and within a few hundredths of a dB of what FFmpeg's meter finds; the peak normalisation holds
// that a tenth of a dB under its ceiling.
bool measuretp(Cwavfil& w, double& tp, double* finer = nullptr);

// The factor in 1/1024 for Cwavfil::normalize that brings a file of this sample peak (1 .. 32768)
// and true peak (dBTP) to full scale with its true peak at most peakceil: normunit when the file
// is to be left alone, below it when only lowering keeps the true peak under the ceiling.
int32_t peakfactor(int32_t peak, double tp);

enum class loudres { done, tooshort, failed };
// Brings the closed file to lufs LUFS with its true peak at most loudceil; got: what it measures
// afterwards. tooshort: no loudness to go by (silence or under 0.4 s of sound), the file is left
// as it was; failed: a read or write failed (after the normalize box), the file is as it was.
loudres loudnorm(Cwavfil& w, double lufs, Cloudness* got = nullptr);
