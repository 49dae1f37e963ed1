#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/midfil.h"
#include "midi/songadj.h"
#include "midi/songtime.h"
#include "support/midiwriter.h"

namespace {
bool load(Cmidfil& mf, const Cmidiwriter& w) {
    std::vector<uint8_t> b = w.bytes();
    return mf.rdmidi(b.data(), b.size());
}
}  // namespace

TEST(Songadj, SpeedFoldsIntoTheTempoAdjustment) {
    EXPECT_EQ(speedadj(0, 100), 0);
    EXPECT_EQ(speedadj(0, 80), 25);
    EXPECT_EQ(speedadj(0, 125), -20);
    EXPECT_EQ(speedadj(0, 50), 100);
    EXPECT_EQ(speedadj(20, 80), 50);  // 1.2 × 1.25
    EXPECT_EQ(speedadj(0, 70), 43);   // the nearest whole percent of 1.4286
}

// The song's own clock moves: every tick lands where the converter's tempo adjustment puts it,
// also in a song that has no tempo event at its start.
TEST(Songadj, ScaledSongKeepsTheConvertersTimes) {
    for (bool lead : {true, false}) {
        Cmidiwriter w(96, 1);
        w.track();
        if (lead) w.tempo(0, 600000);
        w.tempo(192, 400000);
        w.endtrack(96);
        w.track();
        w.noteon(0, 0, 60, 100);
        w.noteoff(400, 0, 60);
        w.endtrack(0);
        Cmidfil a("a.mid"), b("b.mid");
        ASSERT_TRUE(load(a, w));
        ASSERT_TRUE(load(b, w));
        std::string why;
        ASSERT_TRUE(scaletempo(b, 25, why)) << why;
        for (uint32_t tick : {0u, 50u, 192u, 250u, 400u})
            EXPECT_NEAR(ticktime(b, tick), ticktime(a, tick, 25), 2.0) << "tick " << tick << (lead ? "" : " (no tempo at 0)");
        EXPECT_NEAR(calcdur(b, 0), calcdur(a, 0) * 1.25, 5.0);
    }
}

TEST(Songadj, TooSlowForATempoEventIsRefusedAndChangesNothing) {
    Cmidiwriter w(96, 0);
    w.track();
    w.tempo(0, 8000000);
    w.noteon(0, 0, 60, 100);
    w.noteoff(96, 0, 60);
    w.endtrack(0);
    Cmidfil mf("a.mid");
    ASSERT_TRUE(load(mf, w));
    std::string why;
    EXPECT_FALSE(scaletempo(mf, 200, why));
    EXPECT_FALSE(why.empty());
    EXPECT_DOUBLE_EQ(ticktime(mf, 96), 8000000.0);
}
