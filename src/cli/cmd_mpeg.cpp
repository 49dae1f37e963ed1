// canzio mpeg IN.avi OUT.mpg: the MPEG converter on the terminal.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/progress.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "video/mpegconv.h"

namespace {

volatile std::sig_atomic_t stopped = 0;
void onstop(int) { stopped = 1; }

// A message box as one line of text: without the program's own name as its title, and without the
// separator a closing line break leaves.
std::string oneline(plat::msgrequest r) {
    if (r.caption == "Canzio") r.caption.clear();
    std::string s = plat::flattenmsg(r);
    while (!s.empty() && (s.back() == ' ' || s.back() == ':')) s.pop_back();
    return s;
}

void usage() {
    std::printf(
        "Usage: canzio mpeg [--quiet] IN.avi OUT.mpg\n"
        "Encodes an AVI file (as 'canzio video' makes it) into a video-CD MPEG file with the encoder\n"
        "DIDIvova of the program folder. Ctrl-C stops the encoder and leaves no output file.\n"
        "The exit status is 1 when the input is missing or not an AVI file, or the encoder fails.\n");
}

int runmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool quiet = false, opts = true;
    for (const auto& a : args) {
        if (opts && (a == "--help" || a == "-h")) {
            usage();
            return 0;
        }
        if (opts && a == "--") {
            opts = false;
        } else if (opts && (a == "--quiet" || a == "-q")) {
            quiet = true;
        } else if (opts && a.size() > 1 && a[0] == '-') {
            return clifail("mpeg: unknown option '" + a + "'; see 'canzio mpeg --help'");
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return clifail("mpeg: give one AVI file and one MPEG file; see 'canzio mpeg --help'");

    // The tool's message boxes become the one line of a failure.
    std::vector<plat::msgrequest> boxes;
    plat::msghandler prev = plat::setmsghandler([&boxes](const plat::msgrequest& r) {
        boxes.push_back(r);
        return plat::mbresult::ok;
    });
    auto failbox = [&](const std::string& fallback) {
        plat::setmsghandler(prev);
        return clifail("mpeg: " + (boxes.empty() ? fallback : oneline(boxes.front())));
    };

    Cprogress bar(quiet);
    bar.setlabel("mpeg");
    Cconresult res;
    Cmpegconv conv(
        plat::progdir(), [&bar](int pct, const std::string& t) { bar.update(pct / 100.0, t); },
        [&res](const Cconresult& r) { res = r; });
    if (!conv.start(files[0], files[1])) return failbox("cannot start the conversion");

    stopped = 0;
    struct sigaction sa = {}, oldint, oldterm;
    sa.sa_handler = onstop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldint);
    sigaction(SIGTERM, &sa, &oldterm);
    while (conv.running()) {
        if (stopped) conv.abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    conv.wait();
    sigaction(SIGINT, &oldint, nullptr);
    sigaction(SIGTERM, &oldterm, nullptr);

    if (!res.started) {
        bar.finish(false);
        return failbox("cannot run " + Cmpegconv::program(plat::progdir()));
    }
    plat::setmsghandler(prev);
    if (res.aborted) {
        bar.finish(false);
        return clifail("mpeg: stopped");
    }
    if (res.exitcode != 0) {
        bar.finish(false);
        std::string why = res.lastline.empty() ? "exit status " + std::to_string(res.exitcode) : res.lastline;
        return clifail("mpeg: the encoder failed: " + why);
    }
    bar.finish(true, mpegtimetext(100, conv.duration()));
    return 0;
}

const bool reg = regcommand({"mpeg", "encode an AVI file into a video-CD MPEG file", &runmpeg});

}  // namespace
