// Loudness normalisation of written WAVE files (EBU R128): the target reached with the true peak
// under its ceiling, by a gain alone where that suffices and with the limiter where it does not;
// the peak normalisation's factor held under its own true-peak ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "audio/loudness.h"
#include "audio/wavfil.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// seconds of a stereo signal f(frame) (full scale 1) written through the writer and closed.
void writewave(Cwavfil& w, double seconds, const std::function<double(long)>& f) {
    w.setfmt();
    ASSERT_TRUE(w.openwr());
    const long n = long(seconds * 44100);
    for (long i = 0; i < n; ++i) {
        const double x = std::clamp(f(i) * 32767.0, -32768.0, 32767.0);
        w.putfrm(int16_t(std::lrint(x)), int16_t(std::lrint(x)));
    }
    ASSERT_TRUE(w.closewr(false, 0));
}

double tone(long i, double hz, double db) { return std::pow(10.0, db / 20) * std::sin(2 * pi * hz * double(i) / 44100); }

}  // namespace

TEST(Loudness, NormalisesToTheTargetUnderTheTruePeakCeiling) {
    struct Case {
        const char* what;
        double target;
        std::function<double(long)> f;
    } cases[] = {
        // A gain alone: quiet, and loud.
        {"quiet tone", -16, [](long i) { return tone(i, 1000, -30); }},
        {"loud tone", -16, [](long i) { return tone(i, 440, -1) + tone(i, 3000, -12); }},
        // Full-scale clicks over a quiet tone: the gain would put them far above full scale.
        {"clicks", -16, [](long i) { return tone(i, 1000, -32) + (i % 22050 == 100 ? 1.0 : 0.0); }},
        {"clicks to -23", -23, [](long i) { return tone(i, 1000, -40) + (i % 22050 == 100 ? 1.0 : 0.0); }},
        // Peaks between the samples (a quarter of the rate, sampled 45 degrees off its crests).
        {"between samples", -10, [](long i) { return 0.5 * std::sin(pi / 2 * double(i) + pi / 4) + tone(i, 200, -14); }},
    };
    Ctmpdir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cwavfil w(dir.file("song.wav"));
        writewave(w, 6, c.f);
        Cloudness got;
        Cmsgrec rec;
        ASSERT_EQ(loudnorm(w, c.target, &got), loudres::done);
        EXPECT_TRUE(rec.boxes.empty());
        Cloudness m;
        ASSERT_TRUE(measure(w, m));
        EXPECT_NEAR(m.lufs, c.target, 0.5);
        EXPECT_LE(m.tp, loudceil);
        EXPECT_NEAR(m.lufs, got.lufs, 0.01);  // what it reports is what the file holds
        Cwavfil r(dir.file("song.wav"));
        ASSERT_TRUE(r.openrd());
        EXPECT_NEAR(r.getdur(), 6e6, 1e3);  // not a frame lost or added by the look-ahead
    }
}

// Silence and a blip too short for a loudness leave the file as it was.
TEST(Loudness, NothingToGoByLeavesTheFile) {
    Ctmpdir dir;
    for (double secs : {0.2, 3.0}) {
        Cwavfil w(dir.file("short.wav"));
        writewave(w, secs, [secs](long i) { return secs < 1 ? tone(i, 1000, -20) : 0.0; });
        const int32_t peak = w.getpeak();
        EXPECT_EQ(loudnorm(w, -16), loudres::tooshort) << secs;
        Cloudness m;
        ASSERT_TRUE(measure(w, m));
        Cwavfil r(dir.file("short.wav"));
        ASSERT_TRUE(r.openrd());
        std::vector<int16_t> v(2 * size_t(secs * 44100));
        r.rddata(v.data(), uint32_t(v.size() * 2));
        int32_t p = 0;
        for (int16_t x : v) p = std::max(p, std::abs(int32_t(x)));
        EXPECT_EQ(p, peak) << secs;
    }
}

TEST(Loudness, PeakFactorHoldsTheTruePeak) {
    const double ceil = std::pow(10.0, peakceil / 20);
    struct Case {
        int32_t peak;
        double tp;  // dBTP
    } cases[] = {{16383, -6.02}, {32767, 0.0}, {32767, 0.5}, {3000, -20.8}, {1000, -28}, {30000, -0.9}, {30000, -0.2}};
    for (const Case& c : cases) {
        const int32_t f = peakfactor(c.peak, c.tp);
        const double after = std::pow(10.0, c.tp / 20) * f / normunit;
        EXPECT_LE(after, ceil) << c.peak << " " << c.tp;
        EXPECT_GT(after, ceil * 0.98) << c.peak << " " << c.tp;  // as high as the ceiling lets it
        EXPECT_LE(int64_t(c.peak) * f / normunit, 32767) << c.peak << " " << c.tp;
    }
    EXPECT_EQ(peakfactor(32767, -HUGE_VAL), normunit);
    EXPECT_EQ(peakfactor(16383, -HUGE_VAL), 2048);
}

// The peak normalisation goes by the peaks between the frames sampled finer than the meter's four
// phases: tones whose peaks fall between the meter's phases or near the top of the band are
// measured at their amplitude (FFmpeg's meter, a 192 kHz resampler, finds no more), never below
// the meter's own value.
TEST(Loudness, FinerTruePeakFindsTheTonesAmplitude) {
    struct Case {
        double hz, amp;
    } cases[] = {{997, 0.9}, {5512.5, 0.95}, {11025 * 1.5, 0.7}, {17999, 0.9}, {19500, 0.8}};
    Ctmpdir dir;
    for (const Case& c : cases) {
        Cwavfil w(dir.file("tone.wav"));
        // A phase that puts the frames off the crests; faded in and out over 0.1 s, as an abrupt
        // start or end has peaks of its own between the frames.
        writewave(w, 2, [&](long i) {
            const double fade = std::min({1.0, double(i) / 4410, double(88199 - i) / 4410});
            return c.amp * std::sin(pi / 2 * fade) * std::sin(2 * pi * c.hz * double(i) / 44100 + 0.37);
        });
        double tp = 0, finer = 0;
        ASSERT_TRUE(measuretp(w, tp, &finer)) << c.hz;
        const double want = 20 * std::log10(c.amp);
        EXPECT_GE(finer, tp) << c.hz;
        EXPECT_NEAR(finer, want, 0.06) << c.hz << " (the meter: " << tp << ")";
    }
}

// A write that fails leaves the file as it was.
TEST(Loudness, AFileThatIsGoneFailsWithTheBox) {
    Ctmpdir dir;
    Cwavfil w(dir.file("gone.wav"));
    writewave(w, 2, [](long i) { return tone(i, 1000, -30); });
    std::remove(dir.file("gone.wav").c_str());
    Cmsgrec rec;
    EXPECT_EQ(loudnorm(w, -16), loudres::failed);
    ASSERT_FALSE(rec.boxes.empty());
    EXPECT_EQ(rec.boxes[0].caption, "Error!");
}

// The true peak and loudness of measure() must be a meter's that oversamples every frame, to the
// last bit: the normalisations' gains, and with them every byte of a rendered song, follow from
// them. Peaks between samples near half the rate, at the file's first and last frames, on block
// edges, in one channel only, in noise, and between samples lower than earlier ones.
TEST(Loudness, MeasureIsTheFullMetersOwn) {
    struct Case {
        const char* what;
        double seconds;
        std::function<void(long, double&, double&)> f;
    } cases[] = {
        {"tone near half the rate", 3, [](long i, double& l, double& r) { l = r = 0.99 * std::sin(2 * pi * 21000.5 * double(i) / 44100 + 0.7); }},
        {"first frame", 1, [](long i, double& l, double& r) { l = i == 0 ? 0.9 : 0.0, r = i == 1 ? -0.95 : 0.0; }},
        {"last frames", 2, [](long i, double& l, double& r) { l = i >= 88196 ? ((i % 2) ? -0.97 : 0.97) : 0.01; r = 0; }},
        {"block edges", 2,
         [](long i, double& l, double& r) {
             l = (i % 1024 == 1023 || i % 1024 == 0) ? ((i % 2) ? 0.8 : -0.8) : 0.0;
             r = (i == 40959 || i == 40960) ? ((i % 2) ? -0.99 : 0.99) : 0.0;
         }},
        {"noise", 4,
         [](long i, double& l, double& r) {
             static unsigned s = 1;
             if (i == 0) s = 1;
             s = s * 1664525u + 1013904223u;
             l = (double(s >> 8) / double(1 << 24) - 0.5) * 1.9;
             s = s * 1664525u + 1013904223u;
             r = (double(s >> 8) / double(1 << 24) - 0.5) * (i > 100000 ? 1.95 : 0.5);
         }},
        {"silence", 1, [](long, double& l, double& r) { l = r = 0; }},
        // Samples at 0.85 first; then samples of 0.7 whose peaks between them reach 0.99, then
        // quiet ones that cannot reach what came before.
        {"peak between lower samples later", 3,
         [](long i, double& l, double& r) {
             l = i < 44100 ? 0.85 : i < 88200 ? 0.99 * std::sin(pi / 2 * double(i) + pi / 4) : 0.2 * std::sin(0.01 * double(i));
             r = 0;
         }},
    };
    Ctmpdir dir;
    for (const Case& c : cases) {
        Cwavfil w(dir.file("tp.wav"));
        Cmeter full;
        ASSERT_TRUE(full.ok());
        w.setfmt();
        ASSERT_TRUE(w.openwr());
        const long n = long(c.seconds * 44100);
        for (long i = 0; i < n; ++i) {
            double l = 0, r = 0;
            c.f(i, l, r);
            const int16_t v[2] = {int16_t(std::lrint(std::clamp(l * 32767.0, -32768.0, 32767.0))),
                                  int16_t(std::lrint(std::clamp(r * 32767.0, -32768.0, 32767.0)))};
            w.putfrm(v[0], v[1]);
            full.add(v, 1);
        }
        ASSERT_TRUE(w.closewr(false, 0));
        Cloudness m;
        double tp = 0;
        ASSERT_TRUE(measure(w, m)) << c.what;
        ASSERT_TRUE(measuretp(w, tp)) << c.what;
        EXPECT_EQ(tp, full.truepeak()) << c.what;
        EXPECT_EQ(m.tp, full.truepeak()) << c.what;
        EXPECT_EQ(std::isinf(m.lufs), std::isinf(full.lufs())) << c.what;
        if (!std::isinf(m.lufs)) {
            EXPECT_EQ(m.lufs, full.lufs()) << c.what;
        }
    }
}
