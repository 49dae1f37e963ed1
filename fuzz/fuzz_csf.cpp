// Compressed-bank reader and sample decoding on arbitrary bytes. The input is the file before
// masking, so the fuzzer can reach past the magic numbers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bank/compsf.h"
#include "bank/smpcache.h"
#include "platform/msgbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        return true;
    }();
    (void)init;
    std::vector<uint8_t> f(data, data + size);
    if (f.size() > csf::hdrsize) csf::mask(f.data() + csf::hdrsize, f.size() - csf::hdrsize, csf::hdrsize);
    static std::string path = "/tmp/fuzz_csf." + std::to_string(getpid());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);

    Csmpcache cache(1 << 20);
    Ccompsf sf(path, &cache);
    sf.rdfile();
    for (Csample& s : sf.samples)
        if (s.length < (1u << 20)) {
            int16_t* d = cache.getsmp(s, true);
            volatile int16_t sink = d[s.length + smptail - 1];
            (void)sink;
        }
    return 0;
}
