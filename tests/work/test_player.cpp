#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/wait.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/midiport.h"
#include "platform/notify.h"
#include "platform/pcm.h"
#include "platform/timer.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "video/lyrpag.h"
#include "work/lyrline.h"
#include "work/player.h"
#include "work/songply.h"
#include "fakeclock.h"

namespace {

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
    ASSERT_TRUE(playall(sp, *mf, clk, log, q, {}));
    ASSERT_EQ(log.sent.size(), 4u);
    const int64_t t0 = log.sent[0].ms;
    EXPECT_EQ(log.sent[1].ms - t0, 1000);
    EXPECT_EQ(log.sent[2].ms - t0, 1500);
    EXPECT_EQ(log.sent[3].ms - t0, 11500);
    EXPECT_FALSE(sp.open());
}

// Silence before the first event is played too (the rendering and the duration count it), also
// when playing starts inside it.
TEST_F(Loop, SilenceBeforeTheFirstEventIsWaited) {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(192, 0, 60, 100);  // 2 s
    w.noteoff(96, 0, 60);
    w.endtrack(0);
    auto mf = song(w);
    for (double seek : {0.0, 500000.0, 2500000.0}) {
        Clog lg(clk);
        Csongply sp(&lg, clk);
        EXPECT_DOUBLE_EQ(sp.load(*mf), 3000000.0);
        Csongply::Copts o;
        o.seek = seek;
        const int64_t t0 = clk.t;
        ASSERT_TRUE(playall(sp, *mf, clk, lg, q, o));
        if (seek > 2000000.0) {
            EXPECT_TRUE(lg.sent.empty() || lg.sent[0].status != 0x90);  // the note lies before the start
            continue;
        }
        ASSERT_FALSE(lg.sent.empty());
        EXPECT_EQ(lg.sent[0].status, 0x90);
        EXPECT_EQ(lg.sent[0].ms - t0, int64_t((2000000.0 - seek) / 1000)) << "seek " << seek;
    }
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
    ASSERT_TRUE(playall(sp, *mf, clk, log, q, o));
    const int64_t t0 = log.sent[0].ms;
    size_t firstnote = 0;
    while (firstnote < log.sent.size() && (log.sent[firstnote].status & 0xf0) != 0x90) ++firstnote;
    ASSERT_LT(firstnote, log.sent.size());
    // Program, 10 controllers and 10 bends chased at once up to 100 s, then the controller at 100 s.
    ASSERT_EQ(firstnote, 1u + 10 + 10 + 1);
    for (size_t i = 0; i < firstnote; ++i) EXPECT_NE(log.sent[i].status & 0xf0, 0x80) << i;
    // The events at 100 s are due at once, the start point being theirs.
    for (size_t i = 0; i <= firstnote; ++i) EXPECT_EQ(log.sent[i].ms, t0) << i;
    // The rest follows in song time: the last bend, at 199.99 s, a hundred seconds after the first note.
    EXPECT_NEAR(double(log.sent.back().ms - t0), 99990.0, 2.0);
}

// Started inside a long gap, the next event comes as long after the start point as the song says.
TEST_F(Loop, StartInAGapWaitsOnlyTheRestOfIt) {
    Cmidiwriter w(96, 0);
    w.track();
    w.control(0, 0, 7, 100);
    w.noteon(96 * 30, 0, 60, 100);  // 30 s
    w.noteoff(96, 0, 60);
    w.endtrack(0);
    auto mf = song(w);
    Csongply sp(&log, clk);
    sp.load(*mf);
    Csongply::Copts o;
    o.seek = 25e6;
    ASSERT_TRUE(playall(sp, *mf, clk, log, q, o));
    ASSERT_EQ(log.sent.size(), 3u);
    EXPECT_EQ(log.sent[1].ms - log.sent[0].ms, 5000);
    EXPECT_EQ(log.sent[2].ms - log.sent[1].ms, 1000);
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
    ASSERT_TRUE(playall(sp, *mf, clk, log, q, o));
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
    ASSERT_TRUE(playall(sp, *mf, clk, log, q, o));
    std::vector<std::string> texts;
    for (const Cevnode* n : log.sylls) texts.emplace_back(reinterpret_cast<const char*>(n->ev->data()), n->ev->len());
    EXPECT_EQ(texts, (std::vector<std::string>{"Hel", "lo"}));
}

namespace {

// The player's notices, counted; lyrics windows are not there.
class Cplylis : public Cplayer::Clis {
public:
    void changed() override { ++changes; }
    void lyropen(double s, bool t) override {
        opened = true;
        start = s;
        timed = t;
    }
    void lyrclose() override { opened = false; }
    void lyrsyll(const Cevnode*) override { ++sylls; }
    int changes = 0, sylls = 0;
    bool opened = false, timed = false;
    double start = -1;
};

std::vector<plat::midilogent> shorts() {
    std::vector<plat::midilogent> v;
    for (auto& e : plat::nullmidilog())
        if (e.what == plat::midilogent::shortm) v.push_back(e);
    return v;
}

bool closedlast() {
    auto log = plat::nullmidilog();
    return !log.empty() && log.back().what == plat::midilogent::closem;
}

}  // namespace

// On the platform's timers: each message reaches the device close to its due time. The bound is
// loose so that a busy machine does not fail the suite; the figure is printed.
TEST_F(Loop, MessagesGoOutOnTimeOnTheRealClock) {
    Cmidiwriter w(480, 0);
    w.track();
    w.tempo(0, 480000);  // 1 ms a tick
    for (int i = 0; i < 40; ++i) w.noteon(i ? 25 : 0, 0, uint8_t(40 + i), 100);
    w.endtrack(0);
    auto mf = song(w);
    Csongply sp(nullptr);
    sp.load(*mf);
    ASSERT_TRUE(sp.start(*mf, -1, &q, {}));
    q.pump([&] { return !sp.open(); }, 5000);
    std::vector<plat::midilogent> v;
    for (auto& e : shorts())
        if ((e.word & 0xf0) == 0x90) v.push_back(e);
    ASSERT_EQ(v.size(), 40u);
    std::vector<double> err;
    for (size_t i = 0; i < v.size(); ++i) err.push_back(std::fabs((v[i].ms - v[0].ms) - 25.0 * double(i)));
    std::sort(err.begin(), err.end());
    double mean = 0;
    for (double e : err) mean += e / double(err.size());
    std::printf("[ timing   ] 40 notes 25 ms apart: |error| mean %.2f ms, median %.2f ms, worst %.2f ms\n", mean,
                err[err.size() / 2], err.back());
    EXPECT_LT(err[err.size() / 2], 15.0);
    EXPECT_LT(err.back(), 250.0);
    EXPECT_TRUE(closedlast());
}

// Stop while a slow system-exclusive message is on its way, and while the timer thread runs the loop:
// nothing reaches the device after it closed, and the late notices find nothing to do.
TEST_F(Loop, StopDuringALongMessageAndWhileTheTimerRuns) {
    plat::setnullsysexus(2000);  // 100 bytes: 200 ms
    Cmidiwriter w(96, 0);
    w.track();
    std::vector<uint8_t> sx{0xf0, 100};
    for (int i = 0; i < 99; ++i) sx.push_back(0x10);
    sx.push_back(0xf7);
    w.event(0, sx);
    w.noteon(0, 0, 60, 100);
    for (int i = 0; i < 200; ++i) w.control(1, 0, 1, uint8_t(i & 127));
    w.endtrack(0);
    auto mf = song(w);
    for (int round = 0; round < 2; ++round) {
        plat::clearnullmidilog();
        Csongply sp(nullptr);
        sp.load(*mf);
        ASSERT_TRUE(sp.start(*mf, -1, &q, {}));
        // Round 0 stops while the long message is being sent, round 1 while the controllers flow.
        q.pump([] { return false; }, round == 0 ? 50 : 300);
        sp.stop();
        EXPECT_FALSE(sp.open());
        EXPECT_TRUE(closedlast()) << round;
        size_t n = plat::nullmidilog().size();
        q.pump([] { return false; }, 100);
        EXPECT_EQ(plat::nullmidilog().size(), n) << "sent after the close";
    }
    plat::setnullsysexus(320);
}

TEST_F(Loop, PlayerEndsTheSongStoppedAtTheStart) {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.lyric(10, "La");
    w.noteoff(10, 0, 60);
    w.endtrack(0);
    auto mf = song(w, "short.kar");
    Cplylis lis;
    Cplayer ply(&q, &lis);
    ply.init(mf.get(), nullptr);
    EXPECT_FALSE(ply.wavemode);
    EXPECT_EQ(ply.lyrmode, 1);
    ASSERT_TRUE(ply.play());
    EXPECT_TRUE(lis.opened);
    EXPECT_FALSE(lis.timed);
    q.pump([&] { return ply.state == plstopped; }, 3000);
    EXPECT_EQ(ply.state, plstopped);
    EXPECT_EQ(ply.position, 0.0);
    EXPECT_FALSE(lis.opened);
    EXPECT_EQ(lis.sylls, 1);
    EXPECT_EQ(ply.sent(), 2u);
    EXPECT_TRUE(closedlast());
}

// The null output plays ten times faster than real time here. Pausing keeps what was heard, which is
// less than what the device had been handed (a second a buffer).
TEST_F(Loop, WavePauseResumesAtWhatWasHeard) {
    Ctmpdir dir;
    std::string path = dir.file("five.wav");
    {
        Cwavfil w(path);
        ASSERT_TRUE(w.openwr());
        for (int i = 0; i < 44100 * 5; ++i) w.putfrm(int16_t(i), int16_t(-i));
        w.closewr(false, 0);
    }
    plat::setnullspeed(10);
    Cwavfil wav(path);
    Cplylis lis;
    Cplayer ply(&q, &lis);
    ply.init(nullptr, &wav);
    EXPECT_TRUE(ply.wavemode);
    EXPECT_NEAR(ply.total, 5e6, 1);
    ASSERT_TRUE(ply.play());
    q.pump([] { return false; }, 130);  // about 1.3 s of sound
    const double handed = double(wav.getcursor()) * 1e6 / 44100;
    ply.pause();
    EXPECT_EQ(ply.state, plpaused);
    EXPECT_GT(ply.position, 0.3e6);
    EXPECT_LT(ply.position, handed - 0.2e6) << "resumes at what was handed, not heard";
    const double kept = ply.position;
    ASSERT_TRUE(ply.play());
    EXPECT_NEAR(ply.heard(), kept, 0.05e6);
    q.pump([&] { return ply.state == plstopped; }, 3000);
    EXPECT_EQ(ply.state, plstopped);
    EXPECT_EQ(ply.position, 0.0);
    plat::setnullspeed(1);
}

// Pause and Play in quick turns while the timer thread sends a dense song with lyrics: each pause
// closes the device with nothing sent after it, and syllables of an earlier run never arrive late.
TEST_F(Loop, PauseAndPlayInQuickTurns) {
    Cmidiwriter w(480, 0);
    w.track();
    w.tempo(0, 480000);  // 1 ms a tick
    for (int i = 0; i < 2000; ++i) {
        w.noteon(i ? 2 : 0, 0, uint8_t(40 + i % 40), 100);
        if (i % 10 == 0) w.lyric(0, "la");
    }
    w.endtrack(0);
    auto mf = song(w, "dense.kar");
    Cplylis lis;
    Cplayer ply(&q, &lis);
    ply.init(mf.get(), nullptr);
    // Paused before the device even opened, the start point stays.
    ply.seek(2e6);
    ASSERT_TRUE(ply.play());
    ply.pause();
    EXPECT_EQ(ply.position, 2e6);
    for (int round = 0; round < 15; ++round) {
        ASSERT_TRUE(ply.play()) << round;
        q.pump([] { return false; }, 15);
        ply.pause();
        EXPECT_TRUE(closedlast()) << round;
        const int seen = lis.sylls;
        q.pump([] { return false; }, 5);
        EXPECT_EQ(lis.sylls, seen) << "a syllable after the pause";
    }
    EXPECT_GT(ply.position, 0.0);
    EXPECT_GT(lis.sylls, 0);
    ply.stop();
    EXPECT_EQ(ply.state, plstopped);
}

namespace {
struct Crun {
    int code = -1;
    std::string out;
};
Crun canzio(const std::string& args) {
    Crun r;
    FILE* p = popen(("CANZIO_AUDIO=null '" + std::string(CANZIO_BIN) + "/canzio' " + args + " 2>&1 </dev/null").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
}  // namespace

TEST(PlayCommand, PlaysFromTheStartPointAndRefusesWhatItCannotPlay) {
    Ctmpdir dir;
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.lyric(96, "La");
    w.noteoff(96 * 20, 0, 60);  // 21 s
    w.endtrack(0);
    ASSERT_TRUE(w.save(dir.file("long.kar")));
    // Started a second before the end, it is over in about a second.
    auto t0 = std::chrono::steady_clock::now();
    Crun r = canzio("play '" + dir.file("long.kar") + "' --start 20 --lyrics --midi-out 1");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_LT(secs, 8.0);

    // A start at or past the end is refused, not played as "00:01 / 00:01" for ever.
    std::vector<int16_t> tenth(2 * 4410, 1000);
    writefile(dir.file("short.wav"), mkwav({}, tenth));
    std::vector<int16_t> ten(2 * 441000, 1000);
    writefile(dir.file("ten.wav"), mkwav({}, ten));
    struct {
        std::string args;
        int code;
        std::string says;
    } bad[] = {
        {"play", 2, "canzio: play: no file given; see 'canzio play --help'\n"},
        {"play '" + dir.file("notes.txt") + "'", 1,
         "canzio: play: " + dir.file("notes.txt") + ": not a song or a WAVE file (.mid, .midi, .kar, UltraStar .txt, .lrc, .ass, MP3+G .zip/.cdg, .wav)\n"},
        {"play '" + dir.file("none.wav") + "'", 1, "canzio: play: " + dir.file("none.wav") + ": no such file\n"},
        {"play '" + dir.path() + "'", 1, "canzio: play: " + dir.path() + ": not a regular file\n"},
        {"play '" + dir.file("bad.wav") + "'", 1, "canzio: play: " + dir.file("bad.wav") + ": not a WAVE file, or a damaged one\n"},
        {"play '" + dir.file("long.kar") + "' --start -1", 2, "canzio: play: --start wants seconds, 0 or more\n"},
        {"play '" + dir.file("long.kar") + "' --midi-out x", 2, "canzio: play: --midi-out wants a device number\n"},
        {"play '" + dir.file("long.kar") + "' --midi-out 9", 2,
         "canzio: play: --midi-out 9: no such device; see 'canzio devices'\n"},
        {"play '" + dir.file("ten.wav") + "' --device 7", 2, "canzio: play: --device 7: no such device; see 'canzio devices'\n"},
        {"play '" + dir.file("ten.wav") + "' --start 12", 2,
         "canzio: play: " + dir.file("ten.wav") + ": --start 12 is past the end (0:10)\n"},
        {"play '" + dir.file("ten.wav") + "' --start 10", 2,
         "canzio: play: " + dir.file("ten.wav") + ": --start 10 is past the end (0:10)\n"},
        {"play '" + dir.file("long.kar") + "' --start 999", 2,
         "canzio: play: " + dir.file("long.kar") + ": --start 999 is past the end (0:21)\n"},
    };
    writefile(dir.file("notes.txt"), std::string("hello"));
    writefile(dir.file("bad.wav"), std::string("hello"));
    for (auto& b : bad) {
        Crun e = canzio(b.args);
        EXPECT_EQ(e.code, b.code) << b.args;
        EXPECT_EQ(e.out, b.says) << b.args;
    }
    // Ctrl-C stops with the status of a signal; the end of the file with 0.
    Crun c = canzio("play -q '" + dir.file("ten.wav") + "' & p=$!; sleep 1; kill -INT $p; wait $p; echo rc=$?; true");
    EXPECT_NE(c.out.find("rc=130"), std::string::npos) << c.out;
    EXPECT_EQ(canzio("play -q '" + dir.file("short.wav") + "'").code, 0);
    // Progress for scripts: key=value lines ending with progress=end.
    Crun m = canzio("play --progress=machine '" + dir.file("short.wav") + "'");
    EXPECT_EQ(m.code, 0);
    EXPECT_EQ(m.out.rfind("progress=", 0), 0u) << m.out;
    EXPECT_NE(m.out.find("progress=end"), std::string::npos) << m.out;
}

TEST(Lyrline, SungPartOfTheCurrentLine) {
    Cmidiwriter w(96, 0);
    w.track();
    w.lyric(96, "Hel");
    w.lyric(48, "lo ");
    w.lyric(48, "/world");
    w.endtrack(96);
    auto mf = song(w, "l.kar");
    Cevlist l = bldlist(*mf);
    Clyrline page(l.head, mf->division, 0);
    std::string sung, unsung;
    page.line(sung, unsung);
    EXPECT_EQ(sung + "|" + unsung, "|Hel" "lo ");
    page.follow(1.1e6);
    page.line(sung, unsung);
    EXPECT_EQ(sung + "|" + unsung, "Hel|lo ");
    page.follow(2.1e6);
    page.line(sung, unsung);
    EXPECT_EQ(sung + "|" + unsung, "world|");
}
