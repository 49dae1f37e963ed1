// FFmpeg's command-line tools, used to check what the writers make as a user's player would read it.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool haveff() { return ::access("/usr/bin/ffprobe", X_OK) == 0 && ::access("/usr/bin/ffmpeg", X_OK) == 0; }

// Runs cmd through the shell and returns what it printed on standard output.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace
