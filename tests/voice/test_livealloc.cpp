// The live synthesizer's render thread neither allocates nor frees memory, on real material: a
// piano under the sustain pedal piling up notes in each of its zones, strings, drums, program
// changes and controllers, with the sender building players between blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <thread>

#include "base/settings.h"
#include "bank/smpcache.h"
#include "synth/livesyn.h"
#include "work/synthport.h"
#include "support/alloccount.h"

// The system's General MIDI bank, loaded for live playing; the tests skip where it is not installed.
class Livealloc : public ::testing::Test {
protected:
    void SetUp() override {
        effectdefaults(set);
        set.bankpath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
        if (!std::ifstream(set.bankpath)) GTEST_SKIP() << "no " << set.bankpath;
        bank = livebank(set);
        ASSERT_NE(bank, nullptr);
    }
    Csettings set;
    Csf2file* bank = nullptr;
};

TEST_F(Livealloc, RenderThreadNeverAllocates) {
    struct Cdrop : Csink {
        long frames = 0;
        bool put(const int16_t*, uint32_t n) override {
            frames += n;
            return true;
        }
    } out;
    Clivesyn syn(set, bank, &out);
    auto block = [&] {
        counting = true;
        syn.render(Clivesyn::maxblock);
        counting = false;
    };
    const int progs[] = {0, 48, 0, 33, 0, 24, 0, 80};
    syn.post(0xb0 | 64 << 8 | 127 << 16);  // sustain: the piano's notes ring on in their zones
    std::mt19937 rnd(7);
    long notes = 0;
    for (int b = 0; b < 3000; ++b) {
        if (b % 375 == 0) {
            syn.post(0xb1 | 0 << 8 | (b / 375) % 2 << 16);  // bank select, then the program
            syn.post(0xc1 | progs[(b / 375) % 8] << 8);
            syn.post(0xb1 | 7 << 8 | (60 + b % 60) << 16);
        }
        if (b % 500 == 100) syn.post(0xb0 | 0 << 8 | (b / 500) % 2 << 16);  // a bank select alone
        if (b % 500 == 250) syn.post(0xb0 | 64 << 8);  // pedal up, then down again
        if (b % 500 == 260) syn.post(0xb0 | 64 << 8 | 127 << 16);
        for (int k = 0; k < 3; ++k) {
            const int c = k == 2 ? 9 : k;
            const int key = c == 9 ? 35 + int(rnd() % 47) : 48 + int(rnd() % 24);
            syn.post(uint32_t(0x90 | c) | uint32_t(key) << 8 | uint32_t(40 + rnd() % 87) << 16);
            if (rnd() % 2) syn.post(uint32_t(0x80 | c) | uint32_t(key) << 8 | 64u << 16);
            ++notes;
        }
        if (b % 7 == 0) syn.post(0xe0 | (b % 128) << 16);
        block();
        EXPECT_EQ(allocs.load(), 0) << "block " << b;
        if (allocs.load()) break;
    }
    syn.silence();
    for (int b = 0; b < 40; ++b) block();
    EXPECT_EQ(allocs.load(), 0);
    EXPECT_EQ(out.frames, 3040L * Clivesyn::maxblock);
    std::printf("[ live     ] %ld notes in %ld blocks, %ld allocations on the render thread\n", notes, 3040L, allocs.load());
}

// The sender builds players and voices while the render thread renders: nothing is shared but
// through the queues (under ThreadSanitizer: no report), and voices keep coming.
TEST_F(Livealloc, SenderAndRenderThreadsSideBySide) {
    struct Cpeak : Csink {
        std::atomic<int> peak{0};
        bool put(const int16_t* f, uint32_t n) override {
            int p = peak.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < 2 * n; ++i) p = std::max(p, std::abs(int(f[i])));
            peak.store(p, std::memory_order_relaxed);
            return true;
        }
    } out;
    Clivesyn syn(set, bank, &out);
    std::atomic<bool> done{false};
    std::thread render([&] {
        Csmpcache::realtime(true);
        while (!done.load()) syn.render(Clivesyn::maxblock);
    });
    std::mt19937 rnd(11);
    for (int i = 0; i < 4000; ++i) {
        const int c = int(rnd() % 16);
        if (i % 50 == 0) syn.post(uint32_t(0xc0 | c) | uint32_t(rnd() % 128) << 8);
        syn.post(uint32_t(0xb0 | c) | 64u << 8 | (i % 400 < 300 ? 127u : 0u) << 16);
        syn.post(uint32_t(0x90 | c) | uint32_t(36 + rnd() % 60) << 8 | uint32_t(30 + rnd() % 97) << 16);
        if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    syn.silence();
    done = true;
    render.join();
    EXPECT_GT(out.peak.load(), 1000);
}
