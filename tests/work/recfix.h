// Recorder fixtures: a wave input whose every frame says where it stands, and checks that a take
// is an unbroken run of it.
#pragma once
#include <sys/resource.h>

#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/wavmaker.h"
#include "support/tmpdir.h"

// Frame k: left k % 30011, right k / 30011, so no two frames are alike.
inline std::vector<int16_t> idxframes(uint32_t n, uint32_t from = 0) {
    std::vector<int16_t> v;
    v.reserve(2 * size_t(n));
    for (uint32_t k = from; k < from + n; ++k) {
        v.push_back(int16_t(k % 30011));
        v.push_back(int16_t(k / 30011));
    }
    return v;
}

inline bool writeidx(const std::string& path, uint32_t frames) { return writefile(path, mkwav({}, idxframes(frames))); }

// A tone of frames at 44100 Hz, for play-back.
inline bool writetone(const std::string& path, uint32_t frames) {
    std::vector<int16_t> v;
    for (uint32_t k = 0; k < frames; ++k) {
        int16_t s = int16_t((k % 100) * 300 - 15000);
        v.push_back(s);
        v.push_back(s);
    }
    return writefile(path, mkwav({}, v));
}

struct Ctakeinfo {
    bool valid = false;     // RIFF/WAVE, sizes in the header agree with the file
    uint32_t frames = 0;
    int64_t first = INT64_MIN;  // input frame of take frame 0 (INT64_MIN: not one unbroken run)
};

// The take must hold input frames first, first+1, ... with no gap. A take that starts with silence
// put before the input (an alignment) has a negative first.
inline Ctakeinfo readtake(const std::string& path) {
    Ctakeinfo t;
    std::vector<unsigned char> b = readfile(path);
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return t;
    auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
    uint32_t data = u32(40);
    t.valid = u32(4) == data + 36 && b.size() == 44 + size_t(data) && data % 4 == 0;
    t.frames = uint32_t((b.size() - 44) / 4);
    auto frame = [&](uint32_t k) {
        size_t at = 44 + 4 * size_t(k);
        int l = int16_t(b[at] | b[at + 1] << 8), r = int16_t(b[at + 2] | b[at + 3] << 8);
        return int64_t(r) * 30011 + l;
    };
    // Input frame 0 is silent too: the first frame that is not starts the run.
    uint32_t z = 0;
    while (z < t.frames && frame(z) == 0) ++z;
    if (z == t.frames) return t;
    int64_t first = frame(z) - z;
    if (first < 0 && frame(z) != 1) return t;
    for (uint32_t k = z; k < t.frames; ++k)
        if (frame(k) != first + k) return t;
    t.first = first;
    return t;
}

// While it lives, files of this process cannot grow past limit bytes (a disk that fills up).
class Cfilelimit {
public:
    explicit Cfilelimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &old);
        prev = signal(SIGXFSZ, SIG_IGN);
        rlimit r = old;
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~Cfilelimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, prev);
    }

private:
    rlimit old{};
    void (*prev)(int) = nullptr;
};
