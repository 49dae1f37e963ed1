// The singer's pitch while recording: the input's frames pass through a ring that the capture
// thread fills without waiting or allocating, and the tracker runs on the thread that reads it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/wavfil.h"
#include "sing/pitch.h"

constexpr size_t livering = size_t(1) << 18;  // samples: six seconds of a window thread that is busy

class Clivepitch : public Cwitap {
public:
    Clivepitch();
    // The capture thread: mono into the ring; what does not fit is counted as dropped.
    void captured(const int16_t* frames, int n) override;
    // The reader's thread: tracks what has arrived; returns the frames added.
    size_t pump();
    // Before a new recording, with no capture running.
    void restart();
    // Frames since the recording began, frame k at Cpitchtrack::time(k) of the input.
    const Cpitchtrack& track() const { return tr; }
    uint64_t received() const { return in.load(std::memory_order_acquire); }
    uint64_t dropped() const { return lost.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<float[]> ring;
    std::atomic<uint64_t> in{0}, out{0}, lost{0};
    Cpitchtrk trk;
    Cpitchtrack tr;
    std::vector<float> chunk;
    std::vector<Cpitch> got;
};
