// MP3+G zips: the zip reader on every entry, then the song reader's pairing and graphics check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/song.h"
#include "song/zipread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Czipread z;
    if (z.open(data, size)) {
        std::vector<uint8_t> out;
        for (const Czipitem& it : z.items()) z.extract(it, out, 4u << 20);
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Csong s;
    std::string err;
    if (!rdmp3g("fuzz.zip", bytes, {}, s, err) && err.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
