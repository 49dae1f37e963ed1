// Reads a 16-bit stereo WAVE file recorded at another rate as 44100 Hz frames, so that an input
// of any rate can be mixed with the others value by value.
#pragma once
#include <cstdint>
#include <memory>

class Cwavfil;
struct SwrContext;

class Cratecv {
public:
    ~Cratecv();
    // False when the converter cannot be made for that rate.
    bool open(uint32_t inrate);
    // Fills nframes frames at 44100 Hz from the file's read position; past its end, zeros.
    void read(Cwavfil& f, int16_t* out, uint32_t nframes);

private:
    static constexpr uint32_t inlen = 4096;  // frames read from the file per step
    SwrContext* swr = nullptr;
    std::unique_ptr<int16_t[]> inbuf;
    bool ended = false;   // the file is read to its end
    bool flushed = false;  // and the converter's own delay given out
};
