// Feeds arbitrary bytes to the WAVE reader (header, reads, seeks, duration) and to the AVI page.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/wavfil.h"
#include "platform/msgbox.h"
#include "props/propavi.h"
#include "props/propwav.h"

namespace {
// An anonymous in-memory file, reached by path: nothing is left behind, and rewriting it never
// waits for a disk.
std::string scratch() {
    static std::string p = [] {
        int fd = memfd_create("fuzz_wav", 0);
        return fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string("/tmp/fuzz_wav.scratch");
    }();
    return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        return true;
    }();
    (void)init;
    std::string p = scratch();
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Cwavfil w(p);
    (void)w.getdur();
    if (w.openrd()) {
        // The first bytes steer the reads and seeks so that every path is reachable.
        uint32_t n = size > 0 ? uint32_t(data[0]) * 64 + 1 : 4096;
        static unsigned char buf[16384 + 64];
        for (int i = 0; i < 8 && w.rddata(buf, n); ++i) {}
        double t = size > 1 ? double(data[1]) * 1e5 - 1e6 : 0;
        w.seekus(t);
        w.rddata(buf, 4096);
        w.closerd();
    }
    (void)propwav(p);
    (void)propavi("fuzz.avi", data, size);
    return 0;
}
