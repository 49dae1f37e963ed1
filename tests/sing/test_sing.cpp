// The singer's coach: the voice's pitch and the score of takes made from the song itself.
#include <gtest/gtest.h>

#include <cmath>

#include "midi/midfil.h"
#include "sing/pitch.h"
#include "sing/score.h"
#include "singfix.h"
#include "support/tmpdir.h"

namespace {

std::vector<float> sine(double hz, double secs, float amp = 0.3f) {
    std::vector<float> v(size_t(secs * pitchrate));
    for (size_t i = 0; i < v.size(); ++i) v[i] = amp * float(std::sin(2 * M_PI * hz * double(i) / pitchrate));
    return v;
}

TEST(Voicepitch, FindsSteadyTonesAndNothingInSilence) {
    for (double hz : {98.0, 220.0, 440.0, 880.0}) {
        Cpitchtrack tr;
        ASSERT_TRUE(tracksamples(sine(hz, 1.0), tr));
        ASSERT_EQ(tr.fr.size(), 100u);
        const double want = 69 + 12 * std::log2(hz / 440);
        int voiced = 0;
        for (size_t k = 10; k < tr.fr.size(); ++k)
            if (tr.fr[k].voiced()) {
                ++voiced;
                EXPECT_NEAR(tr.fr[k].key, want, 0.1) << hz << " Hz, frame " << k;
            }
        EXPECT_GE(voiced, 85) << hz;
    }
    Cpitchtrack quiet;
    ASSERT_TRUE(tracksamples(std::vector<float>(44100, 0.f), quiet));
    for (const Cpitch& f : quiet.fr) EXPECT_FALSE(f.voiced());
}

TEST(Voicepitch, FramesAreCentredOnTheirTimes) {
    // Silence, then a tone from 0.5 s: the first voiced frame is the first centred after its start.
    std::vector<float> v(22050, 0.f), t = sine(330, 1.0);
    v.insert(v.end(), t.begin(), t.end());
    Cpitchtrack tr;
    ASSERT_TRUE(tracksamples(v, tr));
    long first = -1;
    for (size_t k = 0; k < tr.fr.size() && first < 0; ++k)
        if (tr.fr[k].voiced()) first = long(k);
    ASSERT_GE(first, 0);
    EXPECT_NEAR(Cpitchtrack::time(size_t(first)), 500000, 25000);
}

TEST(Scorelevel, TolerancesAndFolding) {
    level l;
    ASSERT_TRUE(parselevel("hard", l));
    EXPECT_EQ(tolerance(l), 0.5);
    EXPECT_FALSE(parselevel("expert", l));
    struct {
        float key;
        int note;
        level lev;
        bool on;
    } cases[] = {
        {60.9f, 60, level::medium, true}, {61.2f, 60, level::medium, false}, {61.2f, 60, level::easy, true},
        {60.6f, 60, level::hard, false},  {48.2f, 60, level::hard, true},     {83.5f, 72, level::medium, true},
        {0.f, 60, level::easy, false},    {66.f, 60, level::easy, false},
    };
    for (const auto& c : cases) EXPECT_EQ(onnote(c.key, c.note, c.lev), c.on) << c.key << " on " << c.note;
    EXPECT_STREQ(rating(95, 100), "perfect");
    EXPECT_STREQ(rating(10, 100), "missed");
}

// The song and its takes, rendered once for the suite.
struct Scoredtakes : ::testing::Test {
    static inline Ctmpdir* dir = nullptr;
    static inline Csheet sh;
    static inline bool ready = false;
    static void SetUpTestSuite() {
        if (defaultbank().empty()) return;
        dir = new Ctmpdir;
        Cmidfil mf(demosong());
        std::string err;
        ASSERT_TRUE(mf.rdmidi());
        ASSERT_TRUE(loadsheet(mf, -1, sh, err)) << err;
        ready = true;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "the default bank is not packed (./run.sh build)";
    }
    Cscore take(int shift, double delay, level lev = level::medium) {
        const std::string p = dir->file("take" + std::to_string(shift) + "_" + std::to_string(int(delay)) + ".wav");
        Cpitchtrack tr;
        std::string err;
        EXPECT_TRUE(rendertake(sh, shift, delay, p));
        EXPECT_TRUE(trackwav(p, tr, err)) << err;
        return score(sh, tr, lev);
    }
};

TEST_F(Scoredtakes, TheMelodyItselfScoresHighInAnyOctave) {
    EXPECT_GT(sh.lines.size(), 3u);
    Cscore s = take(0, 0);
    EXPECT_GE(s.total(), 9000) << scoretext(sh, s);
    EXPECT_NEAR(s.cents, 0, 20);
    // The preset's slow attack: its pitch is heard some 50 ms into each note.
    EXPECT_LE(s.delay, 80000);
    for (const Clinescore& l : s.lines) EXPECT_NE(std::string(l.rating), "missed");
    Cscore low = take(-12, 0);
    EXPECT_GE(low.total(), 9000) << scoretext(sh, low);
    Cscore hard = take(0, 0, level::hard);
    EXPECT_GE(hard.total(), 8000) << scoretext(sh, hard);
}

TEST_F(Scoredtakes, ThreeSemitonesOffScoresLow) {
    Cscore s = take(3, 0);
    EXPECT_LE(s.total(), 2000) << scoretext(sh, s);
    EXPECT_NEAR(s.cents, 300, 40);
    // Within easy's two semitones only by chance of transitions.
    EXPECT_LE(take(3, 0, level::easy).total(), 2000);
}

TEST_F(Scoredtakes, ALateSingerIsForgiven) {
    Cscore on = take(0, 0), late = take(0, 100000);
    EXPECT_NEAR(late.delay - on.delay, 100000, 20000);
    EXPECT_NEAR(late.total(), on.total(), 300);
    // Beyond the forgiven delay a late singer loses beats.
    Cscore later = take(0, 400000);
    EXPECT_LT(later.total(), on.total() - 1000);
}

TEST_F(Scoredtakes, SilenceAndNoise) {
    Cpitchtrack tr;
    ASSERT_TRUE(tracksamples(std::vector<float>(size_t(sh.lines.back().end / 1e6 * pitchrate) + 44100, 0.f), tr));
    EXPECT_EQ(score(sh, tr, level::medium).total(), 0);
    for (float amp : {0.05f, 0.5f}) {
        ASSERT_TRUE(tracksamples(whitenoise(sh.lines.back().end / 1e6 + 1, amp), tr));
        Cscore s = score(sh, tr, level::easy);
        EXPECT_LE(s.total(), 1000) << amp;
    }
    // A take shorter than the song scores what it holds.
    tr.fr.resize(10);
    EXPECT_EQ(score(sh, tr, level::medium).total(), 0);
}

}  // namespace
