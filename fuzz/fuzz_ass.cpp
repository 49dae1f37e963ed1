// Arbitrary bytes read as an ASS or SSA karaoke file; what is accepted must be a whole song.
#include <cstddef>
#include <cstdint>
#include <string>

#include "songcheck.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsong(static_cast<textreader>(rdass), "fuzz.ass", data, size);
}
