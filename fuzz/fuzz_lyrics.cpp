// The lyric engine on a fuzzed song: the AVI host draws up to half a minute of frames and reads them
// back, as the video maker does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "video/aviwr.h"
#include "video/lyravi.h"
#include "video/lyrpag.h"

// fontconfig keeps a few bytes of its configuration for the life of the process (the library's own).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    Cmidfil mf("fuzz.kar");
    if (!mf.rdmidi(data + 1, size - 1)) return 0;
    const bool pal = data[0] & 1;
    // Offsets into the song and endings of the video from the first byte too.
    const double start = (data[0] >> 1 & 7) * 2.5e6;
    const double end = (data[0] >> 4) * 2e6 + 1e6;
    Cevlist list = bldlist(mf);
    Clyravi r(list.head, mf.division, start, pal);
    r.setend(end);
    std::vector<uint8_t> frame(static_cast<size_t>(aviwidth) * (pal ? aviheightpal : aviheightntsc));
    const double step = Caviwr::usperframe(pal);
    for (double t = step; t <= end; t += step) {
        int32_t m = r.tick(t);
        if (m) r.readpix(frame.data(), m);
    }
    return 0;
}
