#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/midiport.h"
#include "platform/notify.h"
#include "platform/timer.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "work/player.h"
#include "work/songply.h"

namespace {

std::unique_ptr<Cmidfil> song(const Cmidiwriter& w, const std::string& name = "song.mid") {
    auto mf = std::make_unique<Cmidfil>(name);
    std::vector<uint8_t> b = w.bytes();
    EXPECT_TRUE(mf->rdmidi(b.data(), b.size()));
    return mf;
}

// A clock that jumps to the next timer at once: minutes of song in no time.
class Cfakeclock : public Cplayclock {
public:
    int64_t now() override { return t; }
    unsigned arm(int ms, std::function<void(unsigned)> fn) override {
        timers[next] = {t + ms, std::move(fn)};
        return next++;
    }
    void kill(unsigned id) override { timers.erase(id); }
    int maxperiod() override { return 1000; }
    // Runs the earliest timer; false when none is armed.
    bool fire() {
        if (timers.empty()) return false;
        auto it = std::min_element(timers.begin(), timers.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        unsigned id = it->first;
        auto fn = std::move(it->second.fn);
        t = std::max(t, it->second.at);
        timers.erase(it);
        fn(id);
        return true;
    }
    int64_t t = 5000;

private:
    struct Ctm {
        int64_t at;
        std::function<void(unsigned)> fn;
    };
    std::map<unsigned, Ctm> timers;
    unsigned next = 1;
};

// What the loop did, on the clock it ran by.
struct Csent {
    int64_t ms;
    int status, d1;
};
class Clog : public Csongply::Clis {
public:
    explicit Clog(Cplayclock& c) : clk(c) {}
    void onsend(const Cmidev& e) override { sent.push_back({clk.now(), e.kind() == evchan ? e.status() : 0xf0, e.data1()}); }
    void onsyll(const Cevnode* n) override { sylls.push_back(n); }
    void onend() override { ended = true; }
    std::vector<Csent> sent;
    std::vector<const Cevnode*> sylls;
    bool ended = false;

private:
    Cplayclock& clk;
};

// Plays the whole song on the simulated clock; false when no MIDI output could be opened.
bool playall(Csongply& sp, Cmidfil& mf, Cfakeclock& clk, Clog& log, plat::Cevqueue& q, Csongply::Copts o) {
    if (!sp.start(mf, -1, &q, o)) return false;
    for (int guard = 0; guard < 100000 && !log.ended; ++guard) {
        while (q.runone(0)) {
        }
        if (log.ended) break;
        if (!clk.fire()) q.runone(50);
    }
    while (q.runone(0)) {
    }
    return log.ended;
}

}  // namespace

TEST(Playlist, DivisionWithoutTempoIsOneQuarterASecondAndEqualTicksKeepTrackOrder) {
    Cmidiwriter w(96, 1);
    w.track();
    w.noteon(96, 0, 60, 100);  // tick 96
    w.endtrack(96);            // tick 192
    w.track();
    w.text(0, "ignored: track 1 is not the lyrics track");
    w.endtrack(288);  // tick 288: the last event of any kind
    w.track();
    w.control(96, 2, 7, 100);  // tick 96, as the note of track 0
    w.endtrack(0);
    auto mf = song(w);
    Cevlist l = mklist(*mf);
    EXPECT_DOUBLE_EQ(lstdur(*mf, l), 3000000.0);
    std::vector<int> at96;
    for (Cevnode* n = l.head; n; n = n->next)
        if (n->time == 96 && n->ev->kind() == evchan) at96.push_back(n->ev->status());
    ASSERT_EQ(at96.size(), 2u);
    EXPECT_EQ(at96[0], 0x90);
    EXPECT_EQ(at96[1], 0xb2);
}

TEST(Playlist, TextFilter) {
    Cmidiwriter w(96, 0);
    w.track();
    w.text(0, "title at tick 0");
    w.text(10, "@Ttag");
    w.text(10, "Hel");
    w.text(10, "\rlo");
    w.endtrack(10);
    auto mf = song(w, "song.kar");
    Cevlist l = mklist(*mf);
    std::vector<std::string> texts;
    for (Cevnode* n = l.head; n; n = n->next)
        if (n->ev->kind() == evmeta && n->ev->metatyp() == metatext)
            texts.emplace_back(reinterpret_cast<const char*>(n->ev->data()), n->ev->len());
    EXPECT_EQ(texts, (std::vector<std::string>{"Hel", "\rlo"}));
}

TEST(Filekinds, BrowseAndDrop) {
    struct {
        const char* path;
        filekind browse, drop;
    } cases[] = {
        {"/a/b.MID", filekind::song, filekind::song},       {"/a/b.midi", filekind::song, filekind::unknown},
        {"/a/b.Kar", filekind::song, filekind::song},       {"/a/b.wav", filekind::wave, filekind::wave},
        {"/a/b.mp3", filekind::unknown, filekind::unknown}, {"a.wav", filekind::wave, filekind::unknown},
        {"/x.d/noext", filekind::unknown, filekind::unknown},
    };
    for (auto& c : cases) {
        EXPECT_EQ(browsekind(c.path), c.browse) << c.path;
        EXPECT_EQ(dropkind(c.path), c.drop) << c.path;
    }
    EXPECT_EQ(dropkind("/" + std::string(255, 'a') + ".wav"), filekind::unknown);  // 260 characters
    EXPECT_EQ(dropkind("/" + std::string(254, 'a') + ".wav"), filekind::wave);
}

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        clrinfo();
        plat::clearnullmidilog();
    }
    void TearDown() override { clrinfo(); }
    Cfakeclock clk;
    Clog log{clk};
    plat::Cevqueue q;
};

TEST_F(Loop, TimesFollowTheSongAndAFinalGapIsCutToTenSeconds) {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.noteoff(96, 0, 60);         // 1 s
    w.tempo(0, 500000);           // from here two quarters a second
    w.noteon(96, 0, 62, 100);     // 1.5 s
    w.noteoff(50 * 96, 0, 62);    // 25 s later: played as 10 s
    w.endtrack(0);
    auto mf = song(w);
    Csongply sp(&log, clk);
    EXPECT_DOUBLE_EQ(sp.load(*mf), 26500000.0);
    if (!playall(sp, *mf, clk, log, q, {})) GTEST_SKIP() << "no MIDI output";
    ASSERT_EQ(log.sent.size(), 4u);
    const int64_t t0 = log.sent[0].ms;
    EXPECT_EQ(log.sent[1].ms - t0, 1000);
    EXPECT_EQ(log.sent[2].ms - t0, 1500);
    EXPECT_EQ(log.sent[3].ms - t0, 11500);
    EXPECT_FALSE(sp.open());
}

TEST_F(Loop, SeekChasesControllersAndProgramsAndStartsWithTheFirstNoteAfterIt) {
    // 200 s at division 96 without tempo: one quarter (96 ticks) a second.
    Cmidiwriter w(96, 0);
    w.track();
    w.program(0, 0, 5);
    uint32_t d = 0;
    for (int s = 0; s < 200; s += 10) {
        w.control(d, 0, 7, uint8_t(s / 2));
        w.noteon(0, 0, 60, 100);
        w.noteoff(5 * 96, 0, 60);
        w.event(5 * 96 - 1, {0xe0, 0, uint8_t(s / 4)});  // a pitch bend a tick before the next block
        d = 1;
    }
    w.endtrack(d);
    // The bar at 5000: half of the song.
    auto mf = song(w);
    Csongply sp(&log, clk);
    double dur = sp.load(*mf);
    Csongply::Copts o;
    o.seek = 5000 * dur * 0.0001;
    if (!playall(sp, *mf, clk, log, q, o)) GTEST_SKIP() << "no MIDI output";
    const int64_t t0 = log.sent[0].ms;
    size_t firstnote = 0;
    while (firstnote < log.sent.size() && (log.sent[firstnote].status & 0xf0) != 0x90) ++firstnote;
    ASSERT_LT(firstnote, log.sent.size());
    // Program, 10 controllers and 10 bends chased at once up to 100 s, then the controller at 100 s.
    ASSERT_EQ(firstnote, 1u + 10 + 10 + 1);
    for (size_t i = 0; i + 1 < firstnote; ++i) EXPECT_EQ(log.sent[i].ms, t0) << i;
    for (size_t i = 0; i < firstnote; ++i) EXPECT_NE(log.sent[i].status & 0xf0, 0x80) << i;
    // The events at 100 s sound the gap after the last chased event (one tick, 10.4 ms) later.
    EXPECT_NEAR(double(log.sent[firstnote].ms - t0), 1000.0 / 96, 1.0);
    EXPECT_EQ(log.sent[firstnote].ms, log.sent[firstnote - 1].ms);
    EXPECT_EQ(log.sent.back().ms - t0, 100000 - 1000 + 10);  // the rest follows in real time
}

TEST_F(Loop, MutedChannelSendsItsControllersButNotItsNotes) {
    Cmidiwriter w(96, 0);
    w.track();
    w.program(0, 3, 10);
    w.control(0, 3, 7, 90);
    w.noteon(0, 3, 60, 100);
    w.noteon(0, 1, 64, 100);
    w.noteoff(96, 3, 60);
    w.noteoff(0, 1, 64);
    w.endtrack(0);
    auto mf = song(w);
    chaninfo()[3].mute = 1;
    Csongply sp(&log, clk);
    sp.load(*mf);
    Csongply::Copts o;
    o.mutes = &chaninfo();
    if (!playall(sp, *mf, clk, log, q, o)) GTEST_SKIP() << "no MIDI output";
    std::vector<int> st;
    for (auto& s : log.sent) st.push_back(s.status);
    EXPECT_EQ(st, (std::vector<int>{0xc3, 0xb3, 0x91, 0x81}));
    int shorts = 0;
    for (auto& e : plat::nullmidilog())
        if (e.what == plat::midilogent::shortm) {
            ++shorts;
            EXPECT_NE(e.word & 0xef, 0x83u) << "a note of the muted channel reached the device";
        }
    EXPECT_GE(shorts, 4);
}

TEST_F(Loop, CarriageReturnLyricsAreListedButNeverPosted) {
    Cmidiwriter w(96, 0);
    w.track();
    w.lyric(0, "at tick 0");
    w.lyric(96, "Hel");
    w.lyric(96, "\r");
    w.lyric(96, "lo");
    w.endtrack(0);
    auto mf = song(w, "song.kar");
    Csongply sp(&log, clk);
    sp.load(*mf);
    Csongply::Copts o;
    o.lyrics = true;
    if (!playall(sp, *mf, clk, log, q, o)) GTEST_SKIP() << "no MIDI output";
    std::vector<std::string> texts;
    for (const Cevnode* n : log.sylls) texts.emplace_back(reinterpret_cast<const char*>(n->ev->data()), n->ev->len());
    EXPECT_EQ(texts, (std::vector<std::string>{"Hel", "lo"}));
}
