// A song read from a test's MIDI writer, and a player clock that jumps to the next timer at once:
// minutes of song in no time.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/midiwriter.h"
#include "midi/midfil.h"
#include "work/songply.h"

inline std::unique_ptr<Cmidfil> song(const Cmidiwriter& w, const std::string& name = "song.mid") {
    auto mf = std::make_unique<Cmidfil>(name);
    std::vector<uint8_t> b = w.bytes();
    EXPECT_TRUE(mf->rdmidi(b.data(), b.size()));
    return mf;
}

class Cfakeclock : public Cplayclock {
public:
    int64_t now() override { return t; }
    unsigned arm(int ms, std::function<void(unsigned)> fn) override {
        timers[next] = {t + ms, std::move(fn)};
        return next++;
    }
    void kill(unsigned id) override { timers.erase(id); }
    int maxperiod() override { return 1000; }
    // Runs the earliest timer; false when none is armed.
    bool fire() {
        if (timers.empty()) return false;
        auto it = std::min_element(timers.begin(), timers.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        unsigned id = it->first;
        auto fn = std::move(it->second.fn);
        t = std::max(t, it->second.at);
        timers.erase(it);
        fn(id);
        return true;
    }
    int64_t t = 5000;

private:
    struct Ctm {
        int64_t at;
        std::function<void(unsigned)> fn;
    };
    std::map<unsigned, Ctm> timers;
    unsigned next = 1;
};
