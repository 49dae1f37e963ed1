/*
 * Tests for the reverb, chorus and delay effects, mostly driven by impulses, noise or silence with
 * fixed seeds so every run is the same. Reverb and chorus take a send pair and add their output to
 * the caller's frame through process, while the delay rewrites its frames in place; each effect
 * also has a block call, and tests feed identical input to two instances, one frame by frame and
 * one in chunks, and require bit-identical output. Delay parameters are built from a settings
 * object through Cdlyprm::from, the same conversion a rendering uses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/settings.h"
#include "synth/chorus.h"
#include "synth/delay.h"
#include "synth/reverb.h"

namespace {

// Uniform in [-amp, amp), reproducible from the seed.
std::vector<float> noise(size_t n, unsigned seed, float amp = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Silence, noise, then silence again: exercises both the skipped and the computed paths.
std::vector<float> burst(size_t n, unsigned seed) {
    std::vector<float> v = noise(n, seed);
    // With n = 40000 this keeps frames 10000 to 20000 and zeroes the rest.
    for (size_t i = 0; i < n; ++i)
        if (i < n / 4 || i > n / 2) v[i] = 0;
    return v;
}

double energy(const std::vector<float>& v, size_t from, size_t to) {
    double e = 0;
    // Sums in double over the half-open range [from, to).
    for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
    return e;
}

}  // namespace

TEST(Reverb, RoomSizeGivesCombFeedback) {
    struct {
        float room;
        float feedback;
    } cases[] = {{1.0f, 0.98f}, {0.0f, 0.7f}, {0.5f, 0.84f}};
    auto rv = std::make_unique<Creverb>();
    for (auto c : cases) {
        rv->setroom(c.room);
        for (int i = 0; i < Creverb::ncomb; ++i) EXPECT_FLOAT_EQ(rv->combfeedback(i), c.feedback) << c.room;
    }
    rv->setdamp(0.5f);
    // getdamp returns the stored value, not the argument: 0.5 in, 0.2 out.
    EXPECT_FLOAT_EQ(rv->getdamp(), 0.2f);
}

TEST(Reverb, AddsToCallerFrameAndLeavesDecayingTail) {
    auto a = std::make_unique<Creverb>();
    auto b = std::make_unique<Creverb>();
    std::vector<float> wa(20000), wb(20000);
    for (size_t i = 0; i < wa.size(); ++i) {
        const float s = i == 0 ? 1.0f : 0.0f;
        float l = 0, r = 0;
        a->process(s, s, l, r);
        wa[i] = l;
        // b starts from a nonzero frame to prove process adds to it instead of overwriting it; the
        // right side therefore trails a's by exactly 0.25.
        float l2 = 0.25f, r2 = -0.25f;
        b->process(s, s, l2, r2);
        wb[i] = l2;
        EXPECT_FLOAT_EQ(r2, r - 0.25f);
    }
    for (size_t i = 0; i < wa.size(); ++i) ASSERT_FLOAT_EQ(wb[i], wa[i] + 0.25f) << i;
    // Nothing comes back before the shortest comb has gone round, then a tail that dies away.
    EXPECT_EQ(energy(wa, 0, 1116), 0.0);
    EXPECT_GT(energy(wa, 1116, 1116 + Creverb::taillen()), 0.0);
    EXPECT_LT(energy(wa, 15000, 20000), energy(wa, 1116, 6116));
}

TEST(Reverb, FreezeKeepsItsLinesThroughMute) {
    auto rv = std::make_unique<Creverb>();
    float l = 0, r = 0;
    // Loads the combs with 100 frames of input, then lets them ring for the rest of the 3000.
    for (int i = 0; i < 3000; ++i) rv->process(i < 100 ? 1.0f : 0.0f, 0, l, r);
    // Mode 1 freezes: input gain 0 and comb feedback 1, so the lines circulate without loss.
    rv->setmode(1);
    EXPECT_EQ(rv->getgain(), 0.0f);
    EXPECT_EQ(rv->combfeedback(0), 1.0f);
    rv->mute();  // does nothing while frozen
    std::vector<float> out(40000);
    for (auto& o : out) {
        float ol = 0, orr = 0;
        rv->process(1.0f, 1.0f, ol, orr);  // the input is ignored (gain 0)
        o = ol;
    }
    const double early = energy(out, 0, 10000), late = energy(out, 30000, 40000);
    EXPECT_GT(early, 0);
    // Over half the early energy 30000 frames later shows the tail is not decaying.
    EXPECT_GT(late, 0.5 * early);  // no decay
    rv->setmode(0);
    // Once unfrozen, mute does empty the lines, so silence in gives exactly 0 out.
    rv->mute();
    float ol = 0, orr = 0;
    for (int i = 0; i < 2000; ++i) rv->process(0, 0, ol, orr);
    EXPECT_EQ(ol, 0.0f);
}

TEST(Reverb, DenormalInputIsFlushed) {
    auto rv = std::make_unique<Creverb>();
    float l = 0, r = 0;
    rv->process(1e-38f, 0, l, r);  // 1e-38 * 0.015 lands in the denormal range
    // After 5000 silent frames the output must be exactly zero, not a denormal still decaying.
    for (int i = 0; i < 5000; ++i) rv->process(0, 0, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(Reverb, BlockMatchesFrameByFrame) {
    auto a = std::make_unique<Creverb>();
    auto b = std::make_unique<Creverb>();
    const size_t n = 40000;
    auto sl = burst(n, 1), sr = burst(n, 2);
    // Outputs start at 0.1 and 0.2 so both paths must add to the caller's frames.
    std::vector<float> al(n, 0.1f), ar(n, 0.2f), bl(al), br(ar);
    for (size_t i = 0; i < n; ++i) a->process(sl[i], sr[i], al[i], ar[i]);
    for (size_t i = 0; i < n; i += 1000) b->block(&sl[i], &sr[i], &bl[i], &br[i], 1000);
    EXPECT_EQ(al, bl);
    EXPECT_EQ(ar, br);
}

TEST(Chorus, DelaySweep) {
    // At counter 0 the delay is the base in ms times 44.1 frames: 25 ms gives 1102.5.
    EXPECT_DOUBLE_EQ(Cchorus::delayof(0, 25), 1102.5);
    // Halfway through the 22050-frame sweep the delay is 3 ms longer: 28 ms, 1234.8 frames; 33 ms
    // rises to 36.
    EXPECT_NEAR(Cchorus::delayof(11025, 25), 1234.8, 1e-9);  // both branches give t = 33075
    EXPECT_NEAR(Cchorus::delayof(11024, 25), Cchorus::delayof(11026, 25), 1e-9);
    EXPECT_DOUBLE_EQ(Cchorus::delayof(0, 33), 33 * 44.1);
    EXPECT_NEAR(Cchorus::delayof(11025, 33), 36 * 44.1, 1e-9);
}

// An impulse into one side shows where each frame reads the line: the fraction f of the delay
// weights the sample one step newer than the integer delay.
TEST(Chorus, ImpulseResponseFollowsSweepAndRightLeads) {
    auto ch = std::make_unique<Cchorus>();
    const uint32_t n = 4096;
    std::vector<float> ol(n), orr(n);
    for (uint32_t j = 0; j < n; ++j) {
        float l = 0, r = 0;
        ch->process(j == 0 ? 1.0f : 0.0f, j == 0 ? 1.0f : 0.0f, l, r);
        ol[j] = l;
        orr[j] = r;
    }
    auto expected = [](uint32_t j, uint32_t c, double base) {
        // Past linelen frames the line has wrapped and the impulse is gone.
        if (j >= Cchorus::linelen) return 0.0;
        const double d = Cchorus::delayof(c, base);
        const uint32_t k = uint32_t(d);
        // f is rounded to float to match the effect's own arithmetic.
        const double f = float(d - k);
        const uint32_t r = (j - k) & (Cchorus::linelen - 1);
        // The impulse appears at frame k with weight 1 - f and at frame k - 1 with weight f.
        return (r == 0 ? 1 - f : 0.0) + (((r + 1) & (Cchorus::linelen - 1)) == 0 ? f : 0.0);
    };
    double suml = 0, sumr = 0;
    for (uint32_t j = 0; j < n; ++j) {
        ASSERT_NEAR(ol[j], expected(j, j, 25), 1e-6) << j;
        // The right side runs a quarter sweep (5512 frames) ahead with a 33 ms base.
        ASSERT_NEAR(orr[j], expected(j, (j + 5512) % 22050, 33), 1e-6) << j;
        suml += ol[j];
        sumr += orr[j];
    }
    // The delay grows by 0.012 frames a frame in the rising half of the sweep, so the read
    // position moves at 0.988 frames a frame and gathers a little less than the impulse.
    EXPECT_NEAR(suml, 1 / 1.012, 1e-3);
    EXPECT_NEAR(sumr, 1 / 1.012, 1e-3);
}

TEST(Chorus, SilentOnceLinesEmptyAndCountersRunOn) {
    auto ch = std::make_unique<Cchorus>();
    auto s = noise(3000, 3);
    float l = 0, r = 0;
    for (float x : s) ch->process(x, x, l, r);
    // 2048 silent frames empty both lines; afterwards every frame must be exactly zero.
    for (int i = 0; i < 2048; ++i) ch->process(0, 0, l, r);
    for (int i = 0; i < 5000; ++i) {
        float a = 0, b = 0;
        ch->process(0, 0, a, b);
        ASSERT_EQ(a, 0.0f);
        ASSERT_EQ(b, 0.0f);
    }
    const uint32_t c = ch->getc(), w = ch->getw();
    // clear empties the lines but keeps the sweep counter and write position.
    ch->clear();
    EXPECT_EQ(ch->getc(), c);
    EXPECT_EQ(ch->getw(), w);
    // The counter wraps at 22050: 10048 frames in, it reads 10048.
    EXPECT_EQ(c, (3000u + 2048 + 5000) % 22050);
}

TEST(Chorus, BlockMatchesFrameByFrame) {
    auto a = std::make_unique<Cchorus>();
    auto b = std::make_unique<Cchorus>();
    const size_t n = 60000;
    auto sl = burst(n, 4), sr = burst(n, 5);
    std::vector<float> al(n, 0.1f), ar(n, 0.2f), bl(al), br(ar);
    for (size_t i = 0; i < n; ++i) a->process(sl[i], sr[i], al[i], ar[i]);
    // Forty blocks of 1500 must also leave the sweep counter where the per-frame path leaves it.
    for (size_t i = 0; i < n; i += 1500) b->block(&sl[i], &sr[i], &bl[i], &br[i], 1500);
    EXPECT_EQ(al, bl);
    EXPECT_EQ(ar, br);
    EXPECT_EQ(a->getc(), b->getc());
}

namespace {

// t is delay in ms, m sweep in ms, fb feedback, a wet amount, s right-side spread in ms.
Cdlyprm dlyprm(int t, int m, float fb, float a, int s) {
    Csettings set;
    set.dlytime = t;
    set.dlymod = m;
    set.dlyfb = fb;
    set.dlyamt = a;
    set.dlyspread = s;
    return Cdlyprm::from(set);
}

// Feeds an impulse into both sides and returns n frames of output.
void impulse(Cdelay& d, uint32_t n, std::vector<float>& l, std::vector<float>& r) {
    l.assign(n, 0);
    r.assign(n, 0);
    // One impulse on both sides at frame 0, processed in place by one block call.
    l[0] = r[0] = 1;
    d.block(l.data(), r.data(), n);
}

}  // namespace

TEST(Delay, FullAmountWithoutFeedbackIsADelayedCopy) {
    auto d = std::make_unique<Cdelay>();
    d->setprm(dlyprm(20, 0, 0, 1, 8));
    std::vector<float> l, r;
    impulse(*d, 3000, l, r);
    EXPECT_EQ(l[0], 0.0f);
    // 20 ms at 44.1 frames per ms is 882 frames.
    EXPECT_NEAR(l[882], 1.0f, 1e-5);  // 20 ms
    // Right: 28 ms = 1234.8 frames; the fraction 0.8 goes to the newer sample.
    EXPECT_NEAR(r[1233], 0.8f, 1e-5);
    EXPECT_NEAR(r[1234], 0.2f, 1e-5);
    double sl = 0, sr = 0;
    for (uint32_t i = 0; i < 3000; ++i) {
        sl += l[i];
        sr += r[i];
    }
    // The interpolated parts add to 1, so no energy is lost or gained.
    EXPECT_NEAR(sl, 1.0, 1e-5);
    EXPECT_NEAR(sr, 1.0, 1e-5);
}

TEST(Delay, FeedbackDecaysPerPass) {
    auto d = std::make_unique<Cdelay>();
    d->setprm(dlyprm(20, 0, 0.9f, 1, 0));
    std::vector<float> l, r;
    impulse(*d, 3000, l, r);
    EXPECT_NEAR(l[882], 1.0f, 1e-5);
    // Each trip round the line multiplies by the feedback: 0.9 at 1764, 0.81 at 2646.
    EXPECT_NEAR(l[1764], 0.9f, 1e-5);
    EXPECT_NEAR(l[2646], 0.81f, 1e-5);
    EXPECT_NEAR(r[2646], 0.81f, 1e-5);
}

TEST(Delay, HalfAmountMixesDryAndWet) {
    auto d = std::make_unique<Cdelay>();
    d->setprm(dlyprm(20, 0, 0, 0.5f, 0));
    std::vector<float> l, r;
    impulse(*d, 1000, l, r);
    // Amount 0.5 splits the impulse into half dry at frame 0 and half wet at 882.
    EXPECT_FLOAT_EQ(l[0], 0.5f);
    EXPECT_NEAR(l[882], 0.5f, 1e-5);
}

// The longest settings (1000 ms + 40 ms spread + 20 ms sweep) reach beyond one second: the line
// holds them, and values outside the ranges are held to them.
TEST(Delay, LongestDelayStaysInsideTheLine) {
    struct {
        int t, m, s;
        uint32_t lpeak, rpeak;  // frame where the impulse comes out, 0 when it sweeps
    } cases[] = {
        {1000, 0, 40, 44100, 45864},
        {100000, -5, 1000, 44100, 45864},  // held to 1000 ms, 0 ms, 40 ms
        {-3, 0, 0, 44, 44},                // held to 1 ms (44.1 frames)
        {1000, 20, 40, 0, 0},
    };
    // Summing three neighbours catches an impulse split across frames by a fractional delay.
    auto around = [](const std::vector<float>& v, uint32_t at) { return v[at - 1] + v[at] + v[at + 1]; };
    for (auto c : cases) {
        auto d = std::make_unique<Cdelay>();
        d->setprm(dlyprm(c.t, c.m, 0, 1, c.s));
        std::vector<float> l, r;
        impulse(*d, 70000, l, r);
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_LE(std::fabs(l[i]), 1.0f) << i;
            ASSERT_LE(std::fabs(r[i]), 1.0f) << i;
        }
        if (c.lpeak) {
            EXPECT_NEAR(around(l, c.lpeak), 1.0f, 1e-5) << c.t;
        }
        if (c.rpeak) {
            EXPECT_NEAR(around(r, c.rpeak), 1.0f, 1e-5) << c.t;
        }
    }
    // 1060 ms is 46746 frames, the longest delay the held ranges allow.
    EXPECT_GE(Cdelay::linelen, 46748u);
}

TEST(Delay, ProcessMatchesBlockAndClearKeepsCounters) {
    auto a = std::make_unique<Cdelay>();
    auto b = std::make_unique<Cdelay>();
    const auto p = dlyprm(50, 10, 0.5f, 0.6f, 20);
    a->setprm(p);
    b->setprm(p);
    auto l = noise(30000, 7), r = noise(30000, 8);
    auto l2 = l, r2 = r;
    // process rewrites l[i] and r[i] in place, like block does on l2 and r2.
    for (size_t i = 0; i < l.size(); ++i) a->process(l[i], r[i]);
    b->block(l2.data(), r2.data(), uint32_t(l2.size()));
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
    a->clear();
    // The sweep counter wraps at 22050 while the write position counts every frame; clear leaves
    // both.
    EXPECT_EQ(a->getc(), 30000u % 22050);
    EXPECT_EQ(a->getw(), 30000u);
}
