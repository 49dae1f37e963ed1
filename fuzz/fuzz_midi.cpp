// Reads arbitrary bytes as a MIDI file, then walks everything a song's readers walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "midi/songadj.h"
#include "midi/songtime.h"
#include "platform/msgbox.h"
#include "props/propmid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        return true;
    }();
    (void)quiet;
    Cmidfil mf("fuzz.mid");
    if (!mf.rdmidi(data, size)) return 0;
    Cchaninfo ci;
    scanprg(mf, ci);
    volatile double sink = calcdur(mf, 10) + ticktime(mf, lastevtick(mf));
    Ctickclock clk(mf, -20);
    for (const Cmidev* e : lyricevents(mf)) sink = sink + clk.at(static_cast<uint32_t>(e->time)) + evtext(*e).size();
    Cmidprops p = propmid(&mf);
    sink = sink + p.fields().size();
    // A song made slower inserts and rescales tempo events; its time line must still be walkable.
    std::string why;
    if (scaletempo(mf, 25, why)) sink = sink + calcdur(mf, 10);
    (void)sink;
    return 0;
}
