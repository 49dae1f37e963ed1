// SoundFont 2 reader and sample loading on arbitrary bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "platform/msgbox.h"

namespace {

std::string tmpfile(const uint8_t* data, size_t size) {
    static std::string path = "/tmp/fuzz_sf2." + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        return true;
    }();
    (void)init;
    Csmpcache cache(1 << 20);
    Csf2file sf(tmpfile(data, size), &cache);
    sf.rdfile();
    for (Csample& s : sf.samples)
        if (s.length < (1u << 20)) {  // lengths past the file only reserve address space
            int16_t* d = cache.getsmp(s, true);
            volatile int16_t sink = d[s.length + smptail - 1];
            (void)sink;
        }
    return 0;
}
