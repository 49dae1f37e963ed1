// The stretching stage a WAVE file passes through when it plays in another key or at another speed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/stretch.h"
#include "support/spectrum.h"

namespace {

constexpr double rate = 44100;

std::vector<int16_t> sine(double hz, double secs) {
    std::vector<int16_t> v;
    const size_t n = size_t(secs * rate);
    for (size_t i = 0; i < n; ++i) {
        const int16_t s = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / rate)));
        v.push_back(s);
        v.push_back(s);
    }
    return v;
}

// Everything the stage makes of the frames, as the player asks for it: a second at a time.
std::vector<float> stretched(const std::vector<int16_t>& in, int key, double speed) {
    Cstretch st(44100, key, speed);
    size_t at = 0;
    const Cstretch::Csource src = [&](int16_t* buf, uint32_t n) {
        const size_t left = (in.size() - at) / 2;
        const uint32_t take = uint32_t(std::min<size_t>(left, n));
        std::copy(in.begin() + long(at), in.begin() + long(at + 2 * take), buf);
        at += 2 * take;
        return take;
    };
    std::vector<float> out;
    std::vector<int16_t> buf(2 * 44100);
    for (;;) {
        const uint32_t n = st.fill(src, buf.data(), 44100);
        for (uint32_t i = 0; i < n; ++i) out.push_back(buf[2 * i] / 32768.0f);
        if (n < 44100) break;
    }
    return out;
}

// Seconds from the first to the last moment above a tenth of the peak.
double soundlen(const std::vector<float>& x) {
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    size_t a = 0, b = x.size();
    while (a < x.size() && std::fabs(x[a]) < peak * 0.1f) ++a;
    while (b > a && std::fabs(x[b - 1]) < peak * 0.1f) --b;
    return double(b - a) / rate;
}

double cents(double f, double ref) { return 1200 * std::log2(f / ref); }

}  // namespace

TEST(Stretch, KeyMovesThePitchAndSpeedTheLength) {
    const std::vector<int16_t> in = sine(440, 6);
    struct Ccase {
        int key;
        double speed, hz, len;
    } cases[] = {{2, 1.0, 440 * std::pow(2.0, 2 / 12.0), 6.0}, {0, 0.8, 440, 7.5}, {-5, 1.25, 440 * std::pow(2.0, -5 / 12.0), 4.8}};
    for (const Ccase& c : cases) {
        std::vector<float> out = stretched(in, c.key, c.speed);
        SCOPED_TRACE("key " + std::to_string(c.key) + " speed " + std::to_string(c.speed));
        // The middle of the result, away from the ends.
        ASSERT_GT(out.size(), size_t(3 * rate));
        std::vector<float> mid(out.begin() + long(rate), out.begin() + long(3 * rate));
        EXPECT_NEAR(cents(peakfreq(mid, 200, 2000), c.hz), 0.0, 5.0);
        EXPECT_NEAR(soundlen(out) / c.len, 1.0, 0.01);
        // The output holds the whole sound and no long tail after it.
        EXPECT_NEAR(double(out.size()) / rate, c.len, 0.1);
    }
}

TEST(Stretch, FramesMapBackToTheFile) {
    const std::vector<int16_t> in = sine(330, 4);
    Cstretch st(44100, 0, 0.5, 1000, 0);
    size_t at = 0;
    const Cstretch::Csource src = [&](int16_t* buf, uint32_t n) {
        const uint32_t take = uint32_t(std::min<size_t>((in.size() - at) / 2, n));
        std::copy(in.begin() + long(at), in.begin() + long(at + 2 * take), buf);
        at += 2 * take;
        return take;
    };
    std::vector<int16_t> buf(2 * 44100);
    ASSERT_EQ(st.fill(src, buf.data(), 44100), 44100u);
    // A second of output at half speed is half a second of the file, from where it started.
    EXPECT_NEAR(st.srcframe(0), 1000, 1);
    EXPECT_NEAR(st.srcframe(44100), 1000 + 22050, 1);
    st.set(0, 1.0);
    ASSERT_EQ(st.fill(src, buf.data(), 44100), 44100u);
    EXPECT_NEAR(st.srcframe(88200), 1000 + 22050 + 44100, 1);
    EXPECT_NEAR(st.srcframe(66150), 1000 + 22050 + 22050, 1);
}
