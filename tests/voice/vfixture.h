// Shared pieces of the voice tests: a render context with settings, samples made in memory,
// banks built with the SoundFont writer, and a frequency measure.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "support/msgrec.h"
#include "support/sf2writer.h"
#include "support/spectrum.h"
#include "support/tmpdir.h"
#include "synth/rendctx.h"

struct Cvfix {
    Cvfix();
    void clearmix();
    // Index of the first frame of buffer b that is not zero, or -1.
    long firstsound(int b, uint32_t n) const;

    Crendctx ctx;
    Csettings set;
    Cchaninfo ci;
    Csmpcache cache{1u << 30};
};

// Keeps the left channel of the frames a synthesizer hands over, as floats.
struct Cleftsink : Csink {
    std::vector<float> left;
    bool put(const int16_t* frames, uint32_t n) override {
        for (uint32_t i = 0; i < n; ++i) left.push_back(frames[2 * i] / 32768.0f);
        return true;
    }
};

// A resident sample of the given frames (no file behind it).
std::unique_ptr<Csample> memsample(const std::vector<int16_t>& data, uint32_t rate = 44100, uint8_t root = 60,
                                   int8_t corr = 0, int32_t lpstart = 0, int32_t lpend = 0);

// One cycle of a sine of period frames, repeated count times, at amplitude amp.
std::vector<int16_t> sine(int period, int count, int amp = 16000);

// Writes the bank into dir and reads it back (its own cache).
std::unique_ptr<Csf2file> loadbank(const Csf2writer& w, const Ctmpdir& dir, Csmpcache& cache);

