/*
 * Starts the console encoder on an AVI file and turns each piece of its output into an overall
 * percentage and an elapsed/total time text. Ctoolconv runs the process, calls parse for every
 * piece of output and ranout once the encoder has run. start probes the AVI first and keeps its
 * duration in durus, which both the time text and the final 100 % line use.
 */
#include "work/mpegconv.h"

#include <cstdio>

#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "video/aviwr.h"

namespace {
bool isdigitc(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Worked example: for " 50%1" the scan stops at '%', walks back over "50", finds a blank before it
// and gets 50; '1' has low bits 1, so the result is 50 * 60 / 100 = 30. "50%" at the very start of
// the piece gives -1, because the digits need a character before them.
int mpegprogress(const char* piece) {
    const char* pc = piece;
    while (*pc && *pc != '%') ++pc;
    if (!*pc) return -1;
    const char* d = pc;
    while (d > piece && isdigitc(d[-1])) --d;
    if (d == pc || d == piece || d[-1] != ' ') return -1;
    long long v = 0;
    for (const char* p = d; p < pc; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 1000000) v = 1000000;  // far past 100 already; keeps the arithmetic in range
    }
    switch (pc[1] & 0x0F) {
    case 1: v = v * 60 / 100; break;
    case 2: v = 60 + v * 30 / 100; break;
    case 3: v = 90 + v * 5 / 100; break;
    case 4: v = 95 + v * 5 / 100; break;
    default: break;
    }
    return static_cast<int>(v > 100 ? 100 : v);
}

// Worked example: pct 50 and durus 200e6 give a total of 200 s and an elapsed 100 s, so the text
// is "01:40 / 03:20". A duration of zero or less shows zeros.
std::string mpegtimetext(int pct, double durus) {
    unsigned total = durus > 0 ? static_cast<unsigned>(durus / 1000000.0) : 0;
    unsigned el = durus > 0 ? static_cast<unsigned>(durus * pct / 100.0 / 1000000.0) : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02u:%02u / %02u:%02u", el / 60, el % 60, total / 60, total % 60);
    return buf;
}

Cmpegconv::Cmpegconv(std::string progdir, progfn prog, donefn done)
    : Ctoolconv(std::move(progdir), std::move(prog), std::move(done)) {}

Cmpegconv::Cmpegconv(std::string progdir, Cworklis* lis) : Ctoolconv(std::move(progdir), lis) {}

// close() runs here, before Ctoolconv's own teardown, so a running encoder is aborted while this
// object is still whole.
Cmpegconv::~Cmpegconv() { close(); }

std::string Cmpegconv::program(const std::string& progdir) { return progdir + "/DIDIvova"; }

std::vector<std::string> Cmpegconv::arguments(const std::string& avi, const std::string& mpg) {
    return {"-e", avi, mpg};
}

// durus changes only after the probe succeeds, so a refused start leaves the earlier duration in
// place.
bool Cmpegconv::start(const std::string& avi, const std::string& mpg) {
    if (running()) return false;
    if (!plat::fileexists(avi)) {
        plat::msgbox("The input AVI file does not exist", "File doesn't exist", plat::mbicon::error);
        return false;
    }
    double d = 0;
    if (!aviprobe(avi, d)) {
        plat::msgbox("The input AVI file is corrupt\nor it has an invalid format", "Invalid file", plat::mbicon::error);
        return false;
    }
    durus = d;
    launch(program(dir), arguments(avi, mpg));
    return true;
}

bool Cmpegconv::parse(const char* piece, int& pct, std::string& text) {
    pct = mpegprogress(piece);
    if (pct < 0) return false;
    text = mpegtimetext(pct, durus);
    return true;
}

// The bar always ends at 100 with the full duration, even when the encoder's last piece reported
// less.
void Cmpegconv::ranout() {
    if (prog) prog(100, mpegtimetext(100, durus));
}
