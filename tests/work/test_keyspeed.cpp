// Key, speed and the guide melody in the song's dispatch: what reaches the MIDI output, when, and
// that no note is left sounding when the key changes; the settings that remember them per song.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/inifile.h"
#include "platform/midiport.h"
#include "platform/notify.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"
#include "work/player.h"
#include "work/songmem.h"
#include "work/songply.h"
#include "fakeclock.h"

namespace {

// Every short message that reached the output, with the simulated clock's time it was sent at.
struct Cword {
    int64_t ms;
    uint32_t word;
    int status() const { return int(word & 0xff); }
    int key() const { return int(word >> 8 & 0x7f); }
    int vel() const { return int(word >> 16 & 0x7f); }
};
class Cwatch : public Csongply::Clis {
public:
    explicit Cwatch(Cfakeclock& c) : clk(c) {}
    void onsend(const Cmidev&) override { collect(); }
    void onend() override { ended = true; }
    // The output's log since the last call, stamped now.
    void collect() {
        auto log = plat::nullmidilog();
        for (; seen < log.size(); ++seen)
            if (log[seen].what == plat::midilogent::shortm) words.push_back({clk.t, log[seen].word});
    }
    std::vector<Cword> notes() const {
        std::vector<Cword> v;
        for (const Cword& w : words)
            if ((w.status() & 0xe0) == 0x80) v.push_back(w);
        return v;
    }
    std::vector<Cword> words;
    bool ended = false;
    size_t seen = 0;

private:
    Cfakeclock& clk;
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        clrinfo();
        plat::clearnullmidilog();
    }
    // Runs until the song ends, or until stop() says so before each timer.
    void run(Csongply&, const std::function<bool()>& stop = {}) {
        for (int guard = 0; guard < 100000 && !watch.ended; ++guard) {
            while (q.runone(0)) {
            }
            if (watch.ended || (stop && stop())) break;
            if (!clk.fire()) q.runone(50);
        }
        while (q.runone(0)) {
        }
        watch.collect();
    }
    Cfakeclock clk;
    Cwatch watch{clk};
    plat::Cevqueue q;
};

// Two notes a second apart on channel 0 and a drum under them.
Cmidiwriter twonotes() {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.noteon(0, drumchan, 38, 100);
    w.noteoff(96, 0, 60);
    w.noteoff(0, drumchan, 38);
    w.noteon(0, 0, 64, 80);
    w.noteoff(96, 0, 64);
    w.endtrack(0);
    return w;
}

}  // namespace

TEST_F(Dispatch, KeyMovesEveryNoteButTheDrumsAndSpeedStretchesTheTimes) {
    auto mf = song(twonotes());
    Csongply sp(&watch, clk);
    sp.load(*mf);
    Csongply::Copts o;
    o.key = 2;
    o.speed = 0.8;
    ASSERT_TRUE(sp.start(*mf, -1, &q, o));
    run(sp);
    ASSERT_TRUE(watch.ended);
    std::vector<Cword> n = watch.notes();
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0].word & 0xffff, 0x3e90u);  // 60 + 2
    EXPECT_EQ(n[1].word & 0xffff, 0x2699u);  // the drum as written
    EXPECT_EQ(n[2].word & 0xffff, 0x3e80u);
    EXPECT_EQ(n[3].word & 0xffff, 0x2689u);
    EXPECT_EQ(n[4].word & 0xffff, 0x4290u);  // 64 + 2
    EXPECT_EQ(n[5].word & 0xffff, 0x4280u);
    // A second of song is 1.25 s at 80 %.
    EXPECT_EQ(n[2].ms - n[0].ms, 1250);
    EXPECT_EQ(n[5].ms - n[0].ms, 2500);
}

// The key changes while a note is held: it ends on its old key and sounds on in the new one; its
// note-off later finds it there, so nothing is left sounding.
TEST_F(Dispatch, LiveKeyChangeLeavesNoNoteSounding) {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.noteon(0, 1, 72, 90);
    w.noteon(0, drumchan, 42, 100);
    w.noteoff(192, 0, 60);  // held for 2 s
    w.noteoff(0, 1, 72);
    w.noteoff(0, drumchan, 42);
    w.endtrack(0);
    auto mf = song(w);
    Csongply sp(&watch, clk);
    sp.load(*mf);
    ASSERT_TRUE(sp.start(*mf, -1, &q, {}));
    const int64_t t0 = clk.t;
    run(sp, [&] { return !watch.notes().empty(); });
    ASSERT_EQ(watch.notes().size(), 3u);
    clk.t = t0 + 700;
    const size_t before = watch.words.size();
    sp.setkey(-3);
    watch.collect();
    // Sent at once, on the caller's thread: the old keys end and the new ones start.
    std::vector<Cword> change(watch.words.begin() + long(before), watch.words.end());
    ASSERT_EQ(change.size(), 4u);
    EXPECT_EQ(change[0].word & 0xffff, 0x3c80u);
    EXPECT_EQ(change[1].word, 0x643990u);  // 57, the velocity it was struck with
    EXPECT_EQ(change[2].word & 0xffff, 0x4881u);
    EXPECT_EQ(change[3].word, 0x5a4591u);
    run(sp);
    ASSERT_TRUE(watch.ended);
    // Every key struck has been released by the time the song's own note-offs have gone.
    std::map<uint32_t, int> on;
    for (const Cword& x : watch.notes()) {
        const uint32_t k = uint32_t(x.status() & 15) << 8 | uint32_t(x.key());
        on[k] += (x.status() & 0xf0) == 0x90 && x.vel() > 0 ? 1 : -1;
    }
    for (auto& [k, n] : on) EXPECT_EQ(n, 0) << "channel " << (k >> 8) << " key " << (k & 0x7f);
}

// A speed change while the loop waits: the rest of the wait is stretched at once.
TEST_F(Dispatch, LiveSpeedChangeTakesEffectAtOnce) {
    auto mf = song(twonotes());
    Csongply sp(&watch, clk);
    sp.load(*mf);
    ASSERT_TRUE(sp.start(*mf, -1, &q, {}));
    const int64_t t0 = clk.t;
    run(sp, [&] { return !watch.notes().empty(); });
    clk.t = t0 + 500;  // half way to the next note
    EXPECT_NEAR(sp.position(), 500000.0, 1000.0);
    sp.setspeed(0.5);
    EXPECT_NEAR(sp.position(), 500000.0, 1000.0) << "the song stands where it was";
    run(sp);
    std::vector<Cword> n = watch.notes();
    ASSERT_EQ(n.size(), 6u);
    // The other half second of song takes a whole second now; the next one two.
    EXPECT_EQ(n[2].ms - t0, 1500);
    EXPECT_EQ(n[5].ms - t0, 3500);
}

TEST_F(Dispatch, GuideMelodySoftOrOff) {
    Cmidiwriter w(96, 0);
    w.track();
    w.control(0, 3, 7, 100);
    w.noteon(0, 3, 67, 100);
    w.noteon(0, 0, 48, 100);
    w.noteoff(96, 3, 67);
    w.noteoff(0, 0, 48);
    w.endtrack(0);
    auto mf = song(w);
    for (int g : {guidesoft, guideoff}) {
        plat::clearnullmidilog();
        Cwatch wt(clk);
        Csongply sp(&wt, clk);
        sp.load(*mf);
        Csongply::Copts o;
        o.guidechan = 3;
        o.guide = g;
        ASSERT_TRUE(sp.start(*mf, -1, &q, o));
        for (int guard = 0; guard < 1000 && !wt.ended; ++guard) {
            while (q.runone(0)) {
            }
            if (!wt.ended && !clk.fire()) q.runone(50);
        }
        wt.collect();
        // Its controllers go either way.
        ASSERT_FALSE(wt.words.empty());
        EXPECT_EQ(wt.words[0].word, 0x6407b3u);
        std::vector<int> st;
        for (const Cword& x : wt.notes()) st.push_back(x.status());
        if (g == guideoff) {
            EXPECT_EQ(st, (std::vector<int>{0x90, 0x80})) << "off";
        } else {
            EXPECT_EQ(st, (std::vector<int>{0x93, 0x90, 0x83, 0x80})) << "soft";
            // 12 dB down on the General MIDI velocity curve: half the velocity.
            EXPECT_EQ(wt.notes()[0].vel(), 50);
        }
    }
}

// Changed while playing: a guide note sounding when it goes off ends at once, later ones are left
// out or softened, and when it comes back on they sound as written.
TEST_F(Dispatch, GuideMelodyChangedWhilePlaying) {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 3, 67, 100);
    w.noteoff(96, 3, 67);
    w.noteon(0, 3, 69, 100);
    w.noteoff(96, 3, 69);
    w.noteon(0, 3, 71, 100);
    w.noteoff(96, 3, 71);
    w.endtrack(0);
    auto mf = song(w);
    Csongply sp(&watch, clk);
    sp.load(*mf);
    ASSERT_TRUE(sp.start(*mf, -1, &q, {}));
    int changes = 0;
    const int64_t t0 = clk.t;
    run(sp, [&] {
        watch.collect();
        const size_t n = watch.notes().size();
        if (changes == 0 && n == 1) sp.setguide(3, guideoff), ++changes, watch.collect();  // 67 sounding
        if (changes == 1 && clk.t - t0 >= 1000) sp.setguide(3, guidesoft), ++changes;  // after 69 was left out
        return false;
    });
    std::vector<std::tuple<int64_t, int, int, int>> ons;  // ms from the start, key, velocity
    int64_t off67 = -1;
    for (const Cword& x : watch.notes()) {
        if (x.status() == 0x93 && x.vel() > 0) ons.emplace_back(x.ms - t0, x.key(), x.vel(), 0);
        if (x.status() == 0x83 && x.key() == 67 && off67 < 0) off67 = x.ms - t0;
    }
    EXPECT_EQ(ons, (std::vector<std::tuple<int64_t, int, int, int>>{{0, 67, 100, 0}, {2000, 71, 50, 0}}));
    EXPECT_EQ(off67, 0) << "the sounding guide note ends when the guide goes off";
}

TEST_F(Dispatch, PlayerClampsAndShowsKeyAndTempo) {
    auto mf = song(twonotes());
    Cplayer ply(&q, nullptr, clk);
    ply.init(mf.get(), nullptr);
    EXPECT_EQ(ply.timetext(), "Stopped   00:00 / 00:02");
    EXPECT_TRUE(ply.setspeed(80));
    EXPECT_TRUE(ply.setkey(40));
    EXPECT_EQ(ply.key, Cplayer::maxkey);
    EXPECT_FALSE(ply.setkey(12));
    // Times as heard at 80 %.
    EXPECT_EQ(ply.timetext(), "Stopped   00:00 / 00:02  key +12  tempo 80 %");
    ply.setspeed(50);
    EXPECT_EQ(ply.timetext(), "Stopped   00:00 / 00:04  key +12  tempo 50 %");
    EXPECT_FALSE(ply.setspeed(10)) << "already at the least";
    EXPECT_EQ(ply.speed, Cplayer::minspeed + 0);
}

TEST(Songmem, KeptPerSongAndOfferedAgain) {
    Ctmpdir dir;
    const std::string ini = dir.file("Canzio.ini");
    const std::string a = dir.file("a.kar"), b = dir.file("b.kar");
    EXPECT_TRUE(recallsong(ini, a).asis());
    ASSERT_TRUE(keepsong(ini, a, {-3, 90}));
    ASSERT_TRUE(keepsong(ini, b, {2, 100}));
    EXPECT_EQ(recallsong(ini, a).key, -3);
    EXPECT_EQ(recallsong(ini, a).speed, 90);
    EXPECT_EQ(recallsong(ini, b).key, 2);
    // Back to as written (Reset) is kept too.
    ASSERT_TRUE(keepsong(ini, a, {}));
    EXPECT_TRUE(recallsong(ini, a).asis());
    // A value out of range (an edited file) offers the song as written.
    ASSERT_TRUE(keepsong(ini, b, {99, 100}));
    EXPECT_TRUE(recallsong(ini, b).asis());
    EXPECT_TRUE(recallsong(ini, dir.file("c.kar")).asis());
}
