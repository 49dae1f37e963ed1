#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/pcm.h"

TEST(Nullpcm, OutputIsPacedByTheClockAndHoldsItsLatency) {
    setenv("CANZIO_AUDIO", "null", 1);
    auto pcm = plat::openpcm(-1, false, plat::pcmrate, nullptr, 20);
    ASSERT_TRUE(pcm);
    EXPECT_NEAR(pcm->latency(), 0.02, 0.001);
    std::vector<int16_t> buf(2 * 4410);
    // The first 20 ms go in at once; the rest only as fast as they are played.
    EXPECT_EQ(pcm->write(buf.data(), 4410, 0), 882);
    auto t0 = std::chrono::steady_clock::now();
    int n = 882;
    while (n < 4410) {
        int r = pcm->write(buf.data(), 4410 - n, 100);
        ASSERT_GE(r, 0);
        n += r;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(s, 0.07);
    EXPECT_LE(pcm->delay(), 882);
    EXPECT_FALSE(plat::openpcm(-1, false, 10));  // no such rate
}
