#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "support/tmpdir.h"
#include "synth/outstg.h"

namespace {

// A render context writing to a WAVE file in a fresh folder.
struct Cfixture {
    Ctmpdir dir;
    Csettings set;
    Crendctx ctx;
    std::unique_ptr<Cwavfil> wav;
    std::unique_ptr<Cwavsink> sink;
    explicit Cfixture(const char* name = "out.wav") {
        ctx.settings = &set;
        wav = std::make_unique<Cwavfil>(dir.file(name));
        sink = std::make_unique<Cwavsink>(*wav);
        ctx.sink = sink.get();
    }
    Coutstg& out() { return ctx.outstg(); }
    // Closes the file and returns its samples, interleaved.
    std::vector<int16_t> samples() {
        wav->closewr(false, 0);
        auto bytes = readfile(wav->path);
        std::vector<int16_t> v;
        if (bytes.size() < wavhdrlen) return v;
        v.resize((bytes.size() - wavhdrlen) / 2);
        std::memcpy(v.data(), bytes.data() + wavhdrlen, v.size() * 2);
        return v;
    }
};

void plain(Csettings& s) {
    s.mastervol = 0;
    s.complevel = 0;
    s.dlyamt = 0;
}

void fillnoise(Crendctx& ctx, uint32_t n, unsigned seed, bool sends) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    for (uint32_t i = 0; i < n; ++i)
        for (int b = 0; b < nmix; ++b) ctx.mix[b][i] = (b < 2 || sends) ? d(rng) : 0.0f;
}

}  // namespace

TEST(Outstg, PlainLevelsWriteTruncatedSamplesAfterTheLookahead) {
    Cfixture f;
    plain(f.set);
    ASSERT_TRUE(f.wav->openwr());
    f.out().start();
    const uint32_t n = 1000;
    std::vector<float> l(n), r(n);
    for (uint32_t i = 0; i < n; ++i) {
        l[i] = f.ctx.mix[mixdryl][i] = 0.9f * std::sin(i * 0.05f);
        r[i] = f.ctx.mix[mixdryr][i] = -0.5f + i / 2000.0f;
    }
    f.out().wrblk(n);
    EXPECT_EQ(f.wav->getframes(), 0);  // still inside the look-ahead line
    EXPECT_EQ(f.out().skipleft(), lookahead - n);
    for (int b = 0; b < nmix; ++b)
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(f.ctx.mix[b][i], 0.0f);
    f.out().drain();
    const auto s = f.samples();
    ASSERT_EQ(s.size(), 2 * size_t(n + Creverb::taillen()));
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(s[2 * i], int16_t(std::trunc(double(l[i]) * 32767))) << i;
        ASSERT_EQ(s[2 * i + 1], int16_t(std::trunc(double(r[i]) * 32767))) << i;
    }
    for (size_t i = 2 * n; i < s.size(); ++i) ASSERT_EQ(s[i], 0);
}

// start then drain writes N - 131072 frames of silence; one block of 44100 adds exactly its length.
TEST(Outstg, DrainLength) {
    struct {
        float dlyamt;
        uint32_t block;
        uint32_t frames;
    } cases[] = {
        {0.0f, 0, 2794},
        {0.5f, 0, 2794 + 44100},
        {0.0f, 44100, 44100 + 2794},
        {0.5f, 44100, 44100 + 2794 + 44100},
    };
    for (auto c : cases) {
        Cfixture f;
        f.set.dlyamt = c.dlyamt;
        ASSERT_TRUE(f.wav->openwr());
        f.out().start();
        EXPECT_EQ(f.out().drainlen(), Creverb::taillen() + lookahead + (c.dlyamt > 0 ? 44100 : 0));
        if (c.block) f.out().wrblk(c.block);
        f.out().drain();
        const auto s = f.samples();
        EXPECT_EQ(s.size(), 2 * size_t(c.frames)) << c.dlyamt << " " << c.block;
        for (int16_t v : s) ASSERT_EQ(v, 0);
    }
}

// Splitting a rendering into blocks changes nothing, and the chunked effects path gives exactly
// what the per-frame path of the effects and master() gives. With the General MIDI dynamics the
// sends are added back to the dry sound after the delay; the classic dynamics leave it as it is.
TEST(Outstg, BlocksMatchFrameByFrameReference) {
    for (bool classic : {false, true}) {
        Cfixture a("a.wav"), b("b.wav");
        for (Csettings* s : {&a.set, &b.set}) {
            s->dlyamt = 0.4f;
            s->dlyfb = 0.5f;
            s->dlymod = 7;
            s->roomsize = 0.8f;
            s->mastervol = 10;
            s->complevel = 8;
            s->classicdyn = classic;
        }
        ASSERT_TRUE(a.wav->openwr());
        ASSERT_TRUE(b.wav->openwr());
        a.out().start();
        b.out().start();
        const uint32_t n = blocklen;
        std::vector<std::vector<float>> keep(nmix, std::vector<float>(n));
        fillnoise(a.ctx, n, 11, true);
        for (int m = 0; m < nmix; ++m) std::copy(a.ctx.mix[m], a.ctx.mix[m] + n, keep[m].begin());
        a.out().wrblk(n);
        a.out().drain();

        Coutstg& o = b.out();
        const Cdlyprm p = Cdlyprm::from(b.set);
        o.delay().setprm(p);
        for (uint32_t i = 0; i < n; ++i) {
            float l = keep[mixdryl][i], r = keep[mixdryr][i];
            o.delay().process(l, r);
            if (!classic) {
                l += keep[mixrevl][i] + keep[mixchol][i];
                r += keep[mixrevr][i] + keep[mixchor][i];
            }
            o.reverb().process(keep[mixrevl][i], keep[mixrevr][i], l, r);
            o.chorus().process(keep[mixchol][i], keep[mixchor][i], l, r);
            o.master(l, r);
        }
        for (uint32_t i = 0; i < o.drainlen(); ++i) {
            float l = 0, r = 0;
            o.delay().process(l, r);
            o.reverb().process(0, 0, l, r);
            o.master(l, r);
        }
        const auto sa = a.samples(), sb = b.samples();
        ASSERT_EQ(sa.size(), sb.size());
        EXPECT_TRUE(sa == sb) << classic;
        int peak = 0;
        for (int16_t v : sa) peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 20000);
        // The limiter keeps the frames within full scale before the make-up gain of 8 dB.
        EXPECT_LE(peak, softclip(32767.0 * std::pow(10.0, 8 / 20.0)));
    }
}

TEST(Outstg, SplitBlocksEqualOneBlock) {
    Cfixture a("a.wav"), b("b.wav");
    ASSERT_TRUE(a.wav->openwr());
    ASSERT_TRUE(b.wav->openwr());
    a.out().start();
    b.out().start();
    const uint32_t n = 90000, part = 30000;
    fillnoise(a.ctx, n, 5, true);
    std::vector<std::vector<float>> keep(nmix);
    for (int m = 0; m < nmix; ++m) keep[m].assign(a.ctx.mix[m], a.ctx.mix[m] + n);
    a.out().wrblk(n);
    for (uint32_t at = 0; at < n; at += part) {
        for (int m = 0; m < nmix; ++m) std::copy(&keep[m][at], &keep[m][at] + part, b.ctx.mix[m]);
        b.out().wrblk(part);
    }
    a.out().drain();
    b.out().drain();
    EXPECT_TRUE(a.samples() == b.samples());
}

// The mixer's sends: the classic dynamics take them out of the dry sound (a negative reverb amount
// makes the dry factor larger than 1); the General MIDI dynamics add them to the whole dry sound,
// as a rendering does, so that a mix with reverb is not quieter than one without.
TEST(Outstg, MixblkDryFactor) {
    struct {
        bool classic;
        float rev, cho, dry;
    } cases[] = {{true, -0.5f, 0, 1.5f}, {true, 0.4f, 0.2f, 0.4f}, {false, -0.5f, 0, 1}, {false, 0.4f, 0.2f, 1}};
    for (const auto& c : cases) {
        Cfixture f;
        plain(f.set);
        f.set.revamt = c.rev;
        f.set.choramt = c.cho;
        f.set.classicdyn = c.classic;
        ASSERT_TRUE(f.wav->openwr());
        f.out().start();
        std::vector<int16_t> in(2 * 500);
        for (size_t i = 0; i < in.size(); i += 2) {
            in[i] = 10000;
            in[i + 1] = -8000;
        }
        f.out().mixblk(in.data(), uint32_t(in.size()));
        f.out().mixblk(in.data(), 3);  // an odd count makes one more frame
        EXPECT_EQ(f.out().framesin(), 502u);
        f.out().drain();
        const auto s = f.samples();
        ASSERT_GE(s.size(), 1000u);
        // The reverb and the chorus return nothing before 1102 frames (the chorus's shortest delay).
        EXPECT_NEAR(s[0], c.dry * (10000 / 32768.0f) * 32767.0, 1.0) << c.classic << " " << c.rev;
        EXPECT_NEAR(s[1], c.dry * (-8000 / 32768.0f) * 32767.0, 1.0) << c.classic << " " << c.rev;
    }
}

TEST(Outstg, AbortStopsBlockAndStillClearsBuffers) {
    Cfixture f;
    ASSERT_TRUE(f.wav->openwr());
    f.out().start();
    fillnoise(f.ctx, 5000, 3, true);
    f.ctx.abortflag = 1;
    f.out().wrblk(5000);
    EXPECT_EQ(f.out().framesin(), 0u);
    for (int b = 0; b < nmix; ++b)
        for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(f.ctx.mix[b][i], 0.0f);
    f.out().drain();
    EXPECT_EQ(f.out().framesin(), 0u);
}

TEST(Outstg, StartBeginsAFreshRendering) {
    Cfixture f;
    ASSERT_TRUE(f.wav->openwr());
    f.out().start();
    fillnoise(f.ctx, 50000, 9, true);
    f.out().wrblk(50000);
    f.out().drain();
    f.wav->closewr(false, 0);
    // A second rendering in the same context starts with a fresh limiter and look-ahead.
    Cwavfil w2(f.dir.file("second.wav"));
    ASSERT_TRUE(w2.openwr());
    Cwavsink s2(w2);
    f.ctx.sink = &s2;
    f.out().start();
    EXPECT_EQ(f.out().comp().G, 1.0);
    EXPECT_EQ(f.out().skipleft(), lookahead);
    f.out().wrblk(44100);
    f.out().drain();
    EXPECT_EQ(f.out().framesin(), 44100u + f.out().drainlen());
    w2.closewr(false, 0);
    EXPECT_EQ(w2.getframes(), int32_t(44100 + f.out().drainlen() - lookahead));
}

// Live: every block leaves at once, through a sink of the caller; a plain level passes unchanged
// and a level above full scale is held at once, then released.
TEST(Outstg, LiveLimiterHoldsNothingBack) {
    struct Ccollect : Csink {
        std::vector<int16_t> v;
        bool put(const int16_t* f, uint32_t n) override {
            v.insert(v.end(), f, f + 2 * n);
            return true;
        }
    } got;
    Csettings set;
    plain(set);
    Crendctx ctx;
    ctx.settings = &set;
    ctx.sink = &got;
    ctx.outstg().start(true);
    EXPECT_EQ(ctx.outstg().skipleft(), 0u);
    EXPECT_EQ(ctx.outstg().drainlen(), Creverb::taillen());
    for (uint32_t i = 0; i < 256; ++i) ctx.mix[mixdryl][i] = ctx.mix[mixdryr][i] = 0.5f;
    ctx.outstg().wrblk(256);
    ASSERT_EQ(got.v.size(), 512u);
    EXPECT_EQ(got.v[0], int16_t(0.5 * 32767));
    EXPECT_EQ(got.v[511], int16_t(0.5 * 32767));
    got.v.clear();
    for (uint32_t i = 0; i < 256; ++i) ctx.mix[mixdryl][i] = ctx.mix[mixdryr][i] = i < 128 ? 4.0f : 0.5f;
    ctx.outstg().wrblk(256);
    ASSERT_EQ(got.v.size(), 512u);
    for (int16_t s : got.v) ASSERT_LE(s, 32767);
    EXPECT_GE(got.v[0], 32766);          // held at full scale, not clipped to garbage
    EXPECT_LT(got.v[2 * 128], 16383);    // just after the peak the gain is still down
    EXPECT_GT(got.v[2 * 255], got.v[2 * 128]);  // and climbing back
}
