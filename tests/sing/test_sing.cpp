// The singer's coach: the voice's pitch and the score of takes made from the song itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "midi/midfil.h"
#include "sing/pitch.h"
#include "sing/score.h"
#include "audio/wavmaker.h"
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
    EXPECT_EQ(tolerance(l), 0);
    EXPECT_FALSE(parselevel("expert", l));
    // The sung tone rounded to a semitone, then within 2, 1 or 0 of the note in its nearest octave.
    struct {
        float key;
        int note;
        level lev;
        bool on;
    } cases[] = {
        {60.9f, 60, level::medium, true}, {61.2f, 60, level::medium, true},  {61.6f, 60, level::medium, false},
        {58.6f, 60, level::medium, true}, {58.4f, 60, level::medium, false}, {62.4f, 60, level::easy, true},
        {62.6f, 60, level::easy, false},  {60.4f, 60, level::hard, true},    {60.6f, 60, level::hard, false},
        {48.2f, 60, level::hard, true},   {83.5f, 72, level::medium, true},  {0.f, 60, level::easy, false},
        {66.f, 60, level::easy, false},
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

TEST_F(Scoredtakes, EarlyAndLateAreForgivenAlike) {
    Cscore on = take(0, 0), early = take(0, -100000), bitearly = take(0, -20000);
    EXPECT_NEAR(early.total(), on.total(), 200) << scoretext(sh, early);
    EXPECT_NEAR(bitearly.total(), on.total(), 100);
    // Where the hits level off the delay is found within the notes' attack.
    EXPECT_LT(early.delay, on.delay - 50000);
}

// A voice of its own, as a singer's: the sheet's melody with a few harmonics, a swell in and out,
// off by cents, at any rate, dry.
std::vector<float> voiceof(const Csheet& s, double cents, int rate) {
    const double end = s.mel.notes.empty() ? 0 : s.mel.notes.back().off + 1e6;
    std::vector<float> v(size_t(end / 1e6 * rate), 0.f);
    for (const Cmelnote& n : s.mel.notes) {
        const size_t a = size_t(n.on / 1e6 * rate), b = std::min(v.size(), size_t(n.off / 1e6 * rate));
        const double hz = 440 * std::pow(2.0, (n.key - 69 + cents / 100) / 12);
        const double ramp = 0.03 * rate;
        double ph = 0;
        for (size_t i = a; i < b; ++i) {
            ph += 2 * M_PI * hz / rate;
            const double g = std::min({1.0, double(i - a) / ramp, double(b - i) / ramp});
            v[i] = float(0.25 * g * (std::sin(ph) + 0.5 * std::sin(2 * ph) + 0.25 * std::sin(3 * ph)));
        }
    }
    return v;
}

bool writevoice(const std::string& path, const std::vector<float>& v, int rate) {
    std::vector<int16_t> st;
    st.reserve(v.size() * 2);
    for (float x : v) {
        const int16_t s = int16_t(std::lround(std::clamp(x, -1.f, 1.f) * 32000));
        st.push_back(s);
        st.push_back(s);
    }
    Cwavspec sp;
    sp.rate = uint32_t(rate);
    return writefile(path, mkwav(sp, st));
}

TEST_F(Scoredtakes, TheGamesRulesForPitchEdgesAndRates) {
    auto scored = [&](double cents, int rate, level lev = level::medium) {
        const std::string p = dir->file("voice" + std::to_string(int(cents)) + "_" + std::to_string(rate) + ".wav");
        EXPECT_TRUE(writevoice(p, voiceof(sh, cents, rate), rate));
        Cpitchtrack tr;
        std::string err;
        EXPECT_TRUE(trackwav(p, tr, err)) << err;
        return score(sh, tr, lev);
    };
    // A dry exact voice loses nothing at the notes' edges.
    const Cscore exact = scored(0, 44100);
    EXPECT_GE(exact.total(), 9800) << scoretext(sh, exact);
    EXPECT_GE(double(exact.hit) / double(exact.beats), 0.98);
    // 1.25 semitones flat still rounds to the next semitone: medium credits it, hard does not.
    EXPECT_GE(scored(-125, 44100).total(), 9000);
    EXPECT_LE(scored(-125, 44100, level::hard).total(), 1000);
    EXPECT_LE(scored(-200, 44100).total(), 1000);
    // Takes of other rates are resampled and score as the same take at 44.1 kHz.
    for (int rate : {48000, 22050, 96000}) EXPECT_NEAR(scored(0, rate).total(), exact.total(), 50) << rate;
}

// Played in another key and at another speed: the sheet moved as the music was, a take of the
// music as it was played scores as one of the song as written.
TEST_F(Scoredtakes, ScoredAgainstTheSongAsItWasPlayed) {
    Csheet played = sh;
    playsheet(played, Cplayed(2, 0.9));
    EXPECT_EQ(played.notes[3].key, sh.notes[3].key + 2);
    EXPECT_NEAR(played.notes[3].start, sh.notes[3].start / 0.9, 1);
    EXPECT_NEAR(played.lines.back().end, sh.lines.back().end / 0.9, 1);
    const std::string p = dir->file("played.wav");
    ASSERT_TRUE(rendertake(played, 0, 0, p));
    Cpitchtrack tr;
    std::string err;
    ASSERT_TRUE(trackwav(p, tr, err)) << err;
    EXPECT_GE(score(played, tr, level::medium).total(), 9000);
    EXPECT_LE(score(sh, tr, level::medium).total(), 3000);
}

TEST(Played, SegmentsMapWrittenTimeToHeardTime) {
    Cplayed pl;
    pl.segs = {{0, 0, 1.0}, {10e6, 2, 0.5}, {20e6, -1, 2.0}};
    struct {
        double w, p;
        int key;
    } cases[] = {{0, 0, 0}, {5e6, 5e6, 0}, {10e6, 10e6, 2}, {15e6, 20e6, 2}, {20e6, 30e6, -1}, {30e6, 35e6, -1}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(pl.played(c.w), c.p) << c.w;
        EXPECT_EQ(pl.keyat(c.w), c.key) << c.w;
    }
    EXPECT_TRUE(Cplayed(0, 1.0).asis());
    EXPECT_FALSE(Cplayed(0, 0.9).asis());
}

TEST(Sheet, AnyListOfNotesIsASheet) {
    std::vector<Csnote> notes(3);
    const int keys[3] = {60, 64, 67};
    for (size_t i = 0; i < 3; ++i) {
        notes[i].key = keys[i];
        notes[i].start = 1e6 + double(i) * 5e5;
        notes[i].end = notes[i].start + 4e5;
        notes[i].line = i / 2;
    }
    notes[2].free = true;
    Csheet s;
    ASSERT_TRUE(mksheet(notes, {"do mi", "sol"}, 1e5, s));
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[0].text, "do mi");
    EXPECT_EQ(s.notes[0].beats, 4);
    EXPECT_EQ(s.beats, 8);
    EXPECT_EQ(s.lines[1].beats, 0);
    // Sung on every note, it scores full marks.
    Cpitchtrack tr;
    for (size_t k = 0; Cpitchtrack::time(k) < 3e6; ++k) {
        const double t = Cpitchtrack::time(k);
        Cpitch f;
        for (const Csnote& n : s.notes)
            if (t >= n.start && t < n.end) f.key = float(n.key), f.conf = 1;
        tr.fr.push_back(f);
    }
    EXPECT_EQ(score(s, tr, level::hard).total(), 10000);
    EXPECT_FALSE(mksheet({}, {}, 1e5, s));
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
