// A fuzzed song rendered through a fuzzed bank: one render block (5 s) with every effect on.
// Input: 4 bytes (little-endian) giving the song's length L, L bytes of MIDI, then the bank: a
// SoundFont 2 file, or a compressed bank when the first byte is odd.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bank/compsf.h"
#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "base/settings.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/msgbox.h"
#include "synth/outstg.h"
#include "synth/rendctx.h"
#include "synth/synth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int bankfd = [] {
        plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        return memfd_create("fuzzbank", 0);
    }();
    if (size < 4 || bankfd < 0) return 0;
    uint32_t l = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    size_t n = l % (size - 3);
    Cmidfil mf("fuzz.mid");
    if (!mf.rdmidi(data + 4, n)) return 0;
    if (!(calcdur(mf, 0) <= maxsongus)) return 0;  // the converter refuses these before rendering

    // The bank is read from a file, as always: a file in memory.
    if (ftruncate(bankfd, 0) != 0) return 0;
    const size_t banklen = size - 4 - n;
    if (banklen && pwrite(bankfd, data + 4 + n, banklen, 0) != static_cast<ssize_t>(banklen)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(bankfd);
    Csmpcache cache(64u << 20);
    std::unique_ptr<Csf2file> bank =
        (data[0] & 1) ? std::make_unique<Ccompsf>(path, &cache) : std::make_unique<Csf2file>(path, &cache);
    bank->rdfile();

    Csettings set;
    effectdefaults(set);
    converterdefaults(set);
    set.revamt = 0.5f;
    set.choramt = 0.5f;
    set.dlyfb = 0.5f;
    Crendctx ctx;
    ctx.settings = &set;
    ctx.bank = bank->loaded ? bank.get() : nullptr;
    Csynth syn(ctx);
    syn.build(mf);
    ctx.outstg().start();
    syn.rndblk();
    return 0;
}
