// The pitch of a sung voice, 100 times a second: aubio's YIN (its difference function through the FFT) over a window
// long enough for a bass, and a frame called voiced only when the tracker is sure of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int pitchrate = 44100;
constexpr int pitchhop = 441;     // 10 ms
constexpr int pitchwin = 2048;    // two periods of 43 Hz
constexpr float minconf = 0.8f;   // below this the frame is unvoiced (noise, breath, consonants)
constexpr float silencedb = -50;  // quieter frames are unvoiced
constexpr float lowkey = 28, highkey = 100;  // a voice's range with margin (41 Hz .. 2.6 kHz)

struct Cpitch {
    float key = 0;   // MIDI key with fraction (69 = 440 Hz); 0 when unvoiced
    float conf = 0;  // 0..1
    bool voiced() const { return key > 0; }
};

// Frame k (from 0) ends at (k + 1) * hop samples of the input. YIN compares the first half of the
// window with the lags after it, so what it hears is centred a quarter of the window in, not half.
constexpr double pitcht0 = double(pitchhop - pitchwin * 3 / 4) / pitchrate * 1e6;  // µs
constexpr double pitchstep = double(pitchhop) / pitchrate * 1e6;            // µs

struct Cpitchtrack {
    std::vector<Cpitch> fr;
    static double time(size_t k) { return pitcht0 + double(k) * pitchstep; }
    // The frame nearest to t µs, or -1 outside the take.
    long at(double t) const;
};

class Cpitchtrk {
public:
    // method: aubio's name; the benchmark compares others ("yinfft" reports no confidence here).
    explicit Cpitchtrk(const char* method = "yinfast");
    ~Cpitchtrk();
    Cpitchtrk(const Cpitchtrk&) = delete;
    Cpitchtrk& operator=(const Cpitchtrk&) = delete;
    bool ok() const { return p != nullptr; }
    // Mono samples in -1..1; returns the frames completed, at most cap of them into out. Nothing
    // here allocates: it may run on a live path.
    size_t feed(const float* x, size_t n, Cpitch* out, size_t cap);
    void reset();

private:
    struct Caubio;
    Caubio* p = nullptr;
    size_t fill = 0;
};

// The pitch of a whole take (any WAVE file the reader takes, at 44.1 kHz); false with err one line.
bool trackwav(const std::string& path, Cpitchtrack& tr, std::string& err,
              const std::function<void(double)>& progress = nullptr);
bool tracksamples(const std::vector<float>& mono, Cpitchtrack& tr);
