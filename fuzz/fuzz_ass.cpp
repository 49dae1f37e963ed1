// Arbitrary bytes read as an ASS or SSA karaoke file; what is accepted must be a whole song.
#include <cstddef>
#include <cstdint>
#include <string>

#include "songcheck.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = quietboxes();
    (void)quiet;
    if (size < 1) return 0;
    Csongopts o;
    o.part = data[0] % 3;
    // An audio file that is always there, so that songs naming theirs are still read to the end.
    o.audio = "/proc/self/exe";
    Csong s;
    std::string err;
    if (rdass("fuzz.ass", std::string(reinterpret_cast<const char*>(data + 1), size - 1), o, s, err)) checksong(s);
    return 0;
}
