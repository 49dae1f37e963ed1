// The AVI probe on arbitrary file contents, and the lyric video renderer on arbitrary songs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "video/aviwr.h"
#include "video/lyravi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    if (data[0] & 1) {
        static const std::string path = "/tmp/fuzz_avi." + std::to_string(getpid());
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
        double d = 0;
        aviprobe(path, d);
        return 0;
    }
    Cmidfil mf("fuzz.kar");
    mf.rdmidi(data + 1, size - 1);
    Cevlist list = bldlist(mf);
    Clyravi r(list.head, mf.division, (data[0] >> 1) * 100000.0, data[0] & 2);
    std::vector<uint8_t> buf(size_t(aviwidth) * r.canvas().height());
    // A few minutes of video at a coarse step keep each run short.
    for (double t = 0; t < 300e6; t += 200000) {
        int32_t m = r.tick(t);
        if (m) r.readpix(buf.data(), m);
    }
    return 0;
}

// fontconfig keeps a few bytes of its parsed configuration unreachable for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
