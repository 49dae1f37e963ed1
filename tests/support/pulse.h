// A private PulseAudio server with a null sink for tests of the real ALSA path (tests/support/pulse.sh);
// the sink's monitor is the default capture device, so what is played can be recorded back.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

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

// One private server; its environment is set for the whole process.
class Cpulse {
public:
    Cpulse() {
        char tmpl[] = "/tmp/canzio-pulse.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        int rc;
        std::string out = shellrun(std::string(CANZIO_PULSE_SH) + " start " + dir + " 2>&1", &rc);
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
