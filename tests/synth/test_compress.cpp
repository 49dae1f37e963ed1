#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "synth/compress.h"

// One full-scale frame at +6 dB: the gain falls in a straight line to 1/p over exactly the
// look-ahead, reaching it as that frame leaves the line, then climbs back to 1 over as long.
TEST(Compressor, SingleLoudFrameRampsDownAndBack) {
    Ccomp c;
    c.reset(6, 8);
    EXPECT_NEAR(c.pre, 1.9952623, 1e-6);
    EXPECT_NEAR(c.post, 2.5118864, 1e-6);
    const double p = c.pre * 1.0;
    c.cmpgain(p);
    EXPECT_EQ(c.G, 1.0);
    const double g = 1 / p;
    const double step = (g - 1) / lookahead;
    std::vector<double> G(3 * lookahead);
    for (uint32_t j = 1; j < G.size(); ++j) {
        c.cmpgain(0);
        G[j] = c.G;
    }
    for (uint32_t j = 1; j < lookahead; ++j) ASSERT_NEAR(G[j], 1 + j * step, 1e-12) << j;
    EXPECT_GT(G[lookahead - 1], g);
    EXPECT_EQ(G[lookahead], g);
    EXPECT_NEAR(g, 0.5, 0.002);
    const double up = (1 - g) / lookahead;
    for (uint32_t j = 1; j < lookahead; ++j) ASSERT_NEAR(G[lookahead + j], g + j * up, 1e-12) << j;
    EXPECT_LT(G[2 * lookahead - 1], 1.0);
    EXPECT_EQ(G[2 * lookahead], 1.0);
    EXPECT_EQ(G.back(), 1.0);
    EXPECT_EQ(c.slope, 0.0);
}

TEST(Compressor, PeaksWithinFullScaleKeepGainAtOne) {
    Ccomp c;
    c.reset(0, 8);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(0, 1);
    for (int i = 0; i < 300000; ++i) {
        c.cmpgain(d(rng));
        ASSERT_EQ(c.G, 1.0);
    }
}

// Whatever the peaks, no frame leaves the look-ahead line above full scale, and the gain never
// falls below 0 (which would turn a frame over at full size): also under spikes far above full
// scale that come while the gain is still falling for an earlier one.
TEST(Compressor, NoFrameLeavesAboveFullScale) {
    for (double spike : {1.5, 40.0}) {
        Ccomp c;
        c.reset(0, 0);
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> level(0, 1);
        std::vector<double> line(lookahead, 0.0);
        uint32_t idx = 0;
        double worst = 0, lowest = 1;
        for (uint32_t i = 0; i < 8 * lookahead; ++i) {
            // Bursts of varying loudness separated by quiet stretches.
            const uint32_t seg = (i / 20000) % 7;
            const double amp = seg == 0 ? 0.5 : seg == 3 ? 8.0 : seg == 5 ? 1.7 : 1.0 + seg;
            const double p = (i % 977 == 0 ? amp * spike : amp) * level(rng);
            c.cmpgain(p);
            worst = std::max(worst, std::fabs(line[idx] * c.G));
            lowest = std::min(lowest, c.G);
            line[idx] = p;
            idx = (idx + 1) % lookahead;
        }
        EXPECT_LE(worst, 1.0 + 1e-9) << spike;
        EXPECT_GT(worst, 0.9) << spike;
        EXPECT_GE(lowest, 0.0) << spike;
    }
}

TEST(Compressor, SoftClipRisesSmoothlyTowardsFullScale) {
    struct {
        double x;
        int expected;
    } cases[] = {
        {24575, 24575},   {24575.9, 24575}, {25000, 24979},  {-25000, -24979},  {32767, 28672},
        {32767.5, 28672}, {-32768, -28672}, {40000, 29927},  {-40000, -29927},  {1e6, 32703},
        {1e300, 32767},   {-1e300, -32768}, {1000.7, 1000},  {-1000.7, -1000},  {0, 0},
    };
    for (auto c : cases) EXPECT_EQ(softclip(c.x), c.expected) << c.x;
    // Monotonic and without jumps: no flat top that sends a loud passage back down.
    int last = softclip(0);
    for (double x = 0; x <= 200000; x += 0.5) {
        const int y = softclip(x);
        EXPECT_GE(y, last) << x;
        EXPECT_LE(y - last, 1) << x;
        if (y < last || y - last > 1) break;
        last = y;
    }
    EXPECT_EQ(softclip(INFINITY), 32767);
    EXPECT_EQ(softclip(NAN), 0);
}

TEST(Compressor, ToI16TruncatesAndHoldsRange) {
    EXPECT_EQ(toi16(1234.9), 1234);
    EXPECT_EQ(toi16(-1234.9), -1234);
    EXPECT_EQ(toi16(32767.9), 32767);
    EXPECT_EQ(toi16(40000), 32767);
    EXPECT_EQ(toi16(-40000), -32768);
    EXPECT_EQ(toi16(NAN), 0);
}
