#include "singfix.h"

#include <algorithm>
#include <random>
#include <tuple>
#include <unistd.h>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "support/midiwriter.h"
#include "work/midconv.h"

std::string demosong() { return std::string(CANZIO_SRCDIR) + "/res/demo/demo.kar"; }

std::string defaultbank() {
    std::string p = std::string(CANZIO_BINDIR) + "/DAVODezo.csf";
    return ::access(p.c_str(), R_OK) == 0 ? p : "";
}

bool rendertake(const Csheet& sh, int shift, double delay, const std::string& path, int prog) {
    // 1000 ticks of a millisecond each.
    Cmidiwriter mw(1000, 0);
    mw.track();
    mw.tempo(0, 1000000);
    mw.program(0, 0, uint8_t(prog));
    std::vector<std::tuple<uint32_t, int, int>> ev;  // tick, on (1) or off (0), key
    for (const Cmelnote& n : sh.mel.notes) {
        const int key = std::clamp(n.key + shift, 0, 127);
        ev.emplace_back(uint32_t((n.on + delay) / 1000), 1, key);
        ev.emplace_back(uint32_t((n.off + delay) / 1000), 0, key);
    }
    std::stable_sort(ev.begin(), ev.end());
    uint32_t at = 0;
    for (auto [t, on, key] : ev) {
        if (on)
            mw.noteon(t - at, 0, uint8_t(key), 100);
        else
            mw.noteoff(t - at, 0, uint8_t(key));
        at = t;
    }
    mw.endtrack(1000);
    auto b = mw.bytes();
    Cmidfil mf("take.mid");
    if (!mf.rdmidi(b.data(), b.size())) return false;
    Csettings set;
    effectdefaults(set);
    converterdefaults(set);
    set.bankpath = defaultbank();
    set.bankcsf = true;
    Cchaninfo ci;
    Cmidconv conv(set, &ci);
    Cwavfil wav(path);
    return conv.convert(mf, wav, nullptr) && conv.result != Cmidconv::writefailed;
}

std::vector<float> whitenoise(double secs, float amp) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-amp, amp);
    std::vector<float> v(size_t(secs * pitchrate));
    for (float& x : v) x = u(rng);
    return v;
}
