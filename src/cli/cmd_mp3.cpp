// canzio mp3 IN OUT: the MP3 converter on the terminal; the extensions give the direction.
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
#include "video/mp3conv.h"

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
        "Usage: canzio mp3 [--quiet] IN.wav OUT.mp3\n"
        "       canzio mp3 [--quiet] IN.mp3 OUT.wav\n"
        "Encodes a WAVE file into MP3 (192 kbit/s stereo), or decodes an MP3 file into a 44 100 Hz\n"
        "16-bit stereo WAVE file, with the program RU3Zevor of the program folder. Ctrl-C stops it\n"
        "and leaves no output file. The exit status is 1 on any failure.\n");
}

int runmp3(const std::vector<std::string>& args) {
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
            return clifail("mp3: unknown option '" + a + "'; see 'canzio mp3 --help'");
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return clifail("mp3: give an input and an output file; see 'canzio mp3 --help'");

    std::vector<plat::msgrequest> boxes;
    plat::msghandler prev = plat::setmsghandler([&boxes](const plat::msgrequest& r) {
        boxes.push_back(r);
        return plat::mbresult::ok;
    });
    auto failbox = [&](const std::string& fallback) {
        plat::setmsghandler(prev);
        return clifail("mp3: " + (boxes.empty() ? fallback : oneline(boxes.front())));
    };

    Cprogress bar(quiet);
    Cconresult res;
    std::string last;
    Cmp3conv conv(
        plat::progdir(),
        [&bar, &last](int pct, const std::string& status) {
            last = status;
            bar.update(pct / 100.0, status);
        },
        [&res](const Cconresult& r) { res = r; });
    if (!conv.start(files[0], files[1])) return failbox("cannot start the conversion");
    bar.setlabel(conv.decoding() ? "mp3 to wave" : "wave to mp3");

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
        return failbox("cannot run " + Cmp3conv::program(plat::progdir()));
    }
    plat::setmsghandler(prev);
    if (res.aborted) {
        bar.finish(false);
        return clifail("mp3: stopped");
    }
    if (res.exitcode != 0) {
        bar.finish(false);
        std::string why = res.lastline.empty() ? "exit status " + std::to_string(res.exitcode) : res.lastline;
        return clifail("mp3: the encoder failed: " + why);
    }
    bar.finish(true, last);
    return 0;
}

const bool reg = regcommand({"mp3", "convert WAVE to MP3 or MP3 to WAVE (by the file extensions)", &runmp3});

}  // namespace
