// A private PulseAudio server with a null sink for tests of the real ALSA path (tests/support/pulse.sh);
// the sink's monitor is the default capture device, so what is played can be recorded back. And a
// signal that can be found again in what was recorded.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef CANZIO_PULSE_SH
#define CANZIO_PULSE_SH "tests/support/pulse.sh"
#endif

inline std::string shellrun(const std::string& cmd, int* rc) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *rc = -1;
        return out;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    *rc = pclose(p);
    return out;
}

// Noise that correlates with itself only at lag 0.
inline std::vector<int16_t> noise(int frames) {
    std::vector<int16_t> v;
    uint32_t s = 12345;
    for (int i = 0; i < frames; ++i) {
        s = s * 1664525u + 1013904223u;
        int16_t x = int16_t(int32_t(s >> 16) - 32768) / 4;
        v.push_back(x);
        v.push_back(int16_t(-x));
    }
    return v;
}

// Correlation of the left channels of n stereo frames.
inline double corr(const int16_t* a, const int16_t* b, int n) {
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
        ab += double(a[2 * i]) * b[2 * i];
        aa += double(a[2 * i]) * a[2 * i];
        bb += double(b[2 * i]) * b[2 * i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The frame of rec (frames long) where the first probe frames of sound start; -1 when none
// correlates. c gets the correlation found.
inline int findlag(const int16_t* sound, const int16_t* rec, int frames, int probe, double& c) {
    int best = -1;
    c = 0;
    for (int lag = 0; lag + probe <= frames; ++lag) {
        double k = corr(sound, rec + 2 * size_t(lag), probe);
        if (k > c) {
            c = k;
            best = lag;
        }
    }
    return best;
}

// One private server; its environment is set for the whole process.
class Cpulse {
public:
    // The sink has PulseAudio's default settings, as users have it; norewinds keeps it from
    // rendering ahead (for tests of the sound itself, not of its timing).
    // mono: the default device has one channel only.
    explicit Cpulse(bool norewinds = false, bool mono = false) {
        char tmpl[] = "/tmp/canzio-pulse.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        int rc;
        std::string out = shellrun(std::string(CANZIO_PULSE_SH) + " start " + dir + (norewinds ? " norewinds" : mono ? " mono" : "") + " 2>&1", &rc);
        if (rc != 0) {
            why = out;
            return;
        }
        size_t pos = 0;
        while (pos < out.size()) {
            size_t nl = out.find('\n', pos);
            std::string line = out.substr(pos, nl - pos);
            pos = nl == std::string::npos ? out.size() : nl + 1;
            size_t eq = line.find('=');
            if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        }
        up = true;
    }
    ~Cpulse() {
        stop();
        int rc;
        if (!dir.empty()) shellrun("rm -rf " + dir, &rc);
    }
    void stop() {
        int rc;
        if (up) shellrun(std::string(CANZIO_PULSE_SH) + " stop " + dir, &rc);
        up = false;
    }
    std::string dir, why;
    bool up = false;
};
