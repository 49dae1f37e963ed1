#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "audio/wavfil.h"
#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/sysinfo.h"
#include "support/midiwriter.h"
#include "support/sf2writer.h"
#include "support/tmpdir.h"
#include "synth/outstg.h"
#include "synth/synth.h"

namespace {

std::unique_ptr<Cmidfil> song(const Cmidiwriter& w) {
    auto mf = std::make_unique<Cmidfil>("song.mid");
    auto b = w.bytes();
    EXPECT_TRUE(mf->rdmidi(b.data(), b.size()));
    return mf;
}

// Program changes mark time without needing a sound bank: they never start a player.
std::unique_ptr<Cmidfil> constsong(uint32_t endtick, uint32_t tempo = 0) {
    Cmidiwriter w(480);
    w.track();
    if (tempo) w.tempo(0, tempo);
    w.program(0, 0, 1);
    w.program(endtick, 0, 2);
    w.endtrack(1000);  // end of track does not extend the song
    return song(w);
}

struct Crender {
    Ctmpdir dir;
    Csettings set;
    Cchaninfo info;
    Crendctx ctx;
    Cwavfil wav;
    Cwavsink sink{wav};
    Csynth syn;
    std::vector<uint64_t> blocks;  // frames each rndblk call took into the output stage
    Crender() : wav(dir.file("out.wav")), syn(ctx) {
        set.dlyamt = 0;
        ctx.settings = &set;
        ctx.chaninfo = &info;
        ctx.sink = &sink;
    }
    void run(const Cmidfil& mf) {
        EXPECT_TRUE(wav.openwr());
        syn.build(mf);
        ctx.outstg().start();
        uint64_t before = 0;
        for (;;) {
            const bool more = syn.rndblk();
            blocks.push_back(ctx.outstg().framesin() - before);
            before = ctx.outstg().framesin();
            if (!more || ctx.aborted() || blocks.size() > 1000) break;
        }
        wav.closewr(false, 0);
    }
    uint32_t tail() const { return tailblk + ctx.out->drainlen(); }
};

}  // namespace

// 12.3 s at a constant tempo (division 480, default 1 s per quarter: 5904 ticks): full blocks,
// the remainder up to the song's end, then the one-second tail and the drained look-ahead.
TEST(Synth, BlocksStopAtTheSongsEnd) {
    Crender r;
    auto mf = constsong(5904);
    r.run(*mf);
    const uint32_t songframes = 542430;
    ASSERT_EQ(r.blocks.size(), songframes / blocklen + 1);
    for (size_t i = 0; i + 1 < r.blocks.size(); ++i) EXPECT_EQ(r.blocks[i], blocklen) << i;
    const int64_t last = int64_t(r.blocks.back()) - r.tail();
    EXPECT_NEAR(last, songframes % blocklen, 1);
    EXPECT_NEAR(r.syn.getelapsed(), 12.3e6, 50);
    EXPECT_NEAR(r.syn.getduration(), 12.3e6, 1);
    EXPECT_EQ(r.syn.percent(), 100);
    EXPECT_EQ(r.wav.getframes(), int32_t(r.ctx.outstg().framesin() - lookahead));
    EXPECT_EQ(r.syn.chans[0]->program, 2);  // the last message was dispatched
}

TEST(Synth, TempoAtBlockStartAppliesFirst) {
    struct {
        uint32_t tempo;
        int adj;
        uint64_t frames;  // song frames before the tail
    } cases[] = {
        {500000, 0, 271215},   // 6.15 s
        {0, -50, 271215},      // the default tempo halved
        {500000, -50, 135607}, // 3.075 s (a frame may go to truncation)
        {500000, 10, 298336},  // 6.765 s
    };
    for (auto c : cases) {
        Crender r;
        r.set.tempoadj = c.adj;
        auto mf = constsong(5904, c.tempo);
        r.run(*mf);
        uint64_t total = 0;
        for (auto b : r.blocks) total += b;
        EXPECT_NEAR(double(total - r.tail()), double(c.frames), 1.0) << c.tempo << " " << c.adj;
    }
}

TEST(Synth, TempoChangeCutsTheBlock) {
    // 480 ticks at 1 s, then 480 ticks at 0.25 s: 1.25 s.
    Cmidiwriter w(480);
    w.track();
    w.program(0, 3, 1);
    w.tempo(480, 250000);
    w.program(480, 3, 2);
    w.endtrack();
    auto mf = song(w);
    Crender r;
    r.run(*mf);
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_NEAR(double(r.blocks[0] - r.tail()), 55125, 1);
    EXPECT_NEAR(r.syn.getduration(), 1.25e6, 1);
    EXPECT_NEAR(r.syn.tempo, 250000, 1e-9);
}

TEST(Synth, TextOnlySongRendersTheTail) {
    Cmidiwriter w(96);
    w.track();
    w.text(0, "hello");
    w.lyric(500, "world");
    w.endtrack(100);
    auto mf = song(w);
    Crender r;
    r.run(*mf);
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0], r.tail());
    EXPECT_EQ(r.syn.endtick, 0u);
    for (auto& c : r.syn.chans) EXPECT_FALSE(c);
    EXPECT_EQ(r.wav.getframes(), int32_t(tailblk + Creverb::taillen()));
    EXPECT_EQ(r.wav.getpeak(), 0);
}

TEST(Synth, MutedChannelDispatchesNothing) {
    Cmidiwriter w(480);
    w.track();
    w.program(10, 1, 5);
    w.program(0, 2, 6);
    w.program(1000, 4, 7);
    auto mf = song(w);
    Crender r;
    r.info[1].mute = 1;
    r.run(*mf);
    EXPECT_EQ(r.syn.chans[1]->program, 0);
    EXPECT_EQ(r.syn.chans[2]->program, 6);
    EXPECT_EQ(r.syn.chans[4]->program, 7);
}

TEST(Synth, RebuildDoesNotDuplicateEvents) {
    Crender r;
    auto mf = constsong(960);
    r.syn.build(*mf);
    r.syn.build(*mf);
    EXPECT_EQ(r.syn.chans[0]->events.count, 2u);
    EXPECT_EQ(r.syn.tempos.count, 0u);
    EXPECT_EQ(r.syn.endtick, 960u);
}

// Messages take effect at the first frame at or after their time.
TEST(Chanel, DispatchesAtItsFrame) {
    Crendctx ctx;
    Cchanel ch(ctx, 3);
    EXPECT_EQ(ch.bank, 0);
    EXPECT_EQ(Cchanel(ctx, 9).bank, 128);
    Cchanev pc(100, 0xC3, 5, 0);
    ch.events.addnode(&pc, 100);
    ch.reset();
    ctx.spt = 8;  // exact in binary, so positions add up without rounding
    ctx.tps = 0.125;
    ctx.wrpos = 0;
    ch.render(799);
    EXPECT_EQ(ch.program, 0);
    EXPECT_EQ(ctx.wrpos, 799u);
    ch.render(1);
    EXPECT_EQ(ch.program, 0);
    EXPECT_DOUBLE_EQ(ch.curtick, 100);
    ch.render(1);
    EXPECT_EQ(ch.program, 5);
    ch.reset();
    EXPECT_EQ(ch.program, 0);
    EXPECT_EQ(ch.cursor, ch.events.head);
}

namespace {

struct Clisten : Crndlis {
    Crendctx* abortctx = nullptr;  // sets abortflag at the first progress report
    std::vector<int> pct;
    int ndone = 0;
    void progress(int p) override {
        pct.push_back(p);
        if (abortctx) abortctx->abortflag = 1;
    }
    void done() override { ++ndone; }
};

}  // namespace

TEST(Worker, ReportsProgressThenDone) {
    Crender r;
    auto mf = constsong(5904 * 2);
    Clisten lis;
    ASSERT_TRUE(r.wav.openwr());
    EXPECT_EQ(rndwork(r.syn, *mf, &lis), 0);
    EXPECT_EQ(lis.ndone, 1);
    ASSERT_GE(lis.pct.size(), 5u);
    for (size_t i = 1; i < lis.pct.size(); ++i) EXPECT_GE(lis.pct[i], lis.pct[i - 1]);
    EXPECT_EQ(lis.pct.back(), 100);
    EXPECT_EQ(lis.pct.front(), int(blocklen * 100.0 / (44100 * 24.6)));  // the first block of 24.6 s
}

// An abort writes nothing of the block under way, skips the drain, and still reports done.
TEST(Worker, AbortStopsAfterTheCurrentBlock) {
    Crender r;
    auto mf = constsong(5904);
    Clisten lis;
    lis.abortctx = &r.ctx;
    ASSERT_TRUE(r.wav.openwr());
    EXPECT_EQ(rndwork(r.syn, *mf, &lis), 0);
    EXPECT_EQ(lis.ndone, 1);
    EXPECT_EQ(lis.pct.size(), 2u);
    EXPECT_EQ(r.ctx.outstg().framesin(), blocklen);
    // With the flag set, a block call writes nothing and still says more remains.
    EXPECT_TRUE(r.syn.rndblk());
    EXPECT_EQ(r.ctx.outstg().framesin(), blocklen);
    r.wav.closewr(false, 0);
    EXPECT_EQ(r.wav.getframes(), std::max<int32_t>(0, int32_t(blocklen) - int32_t(lookahead)));
}

TEST(Worker, RefusesTempoAdjustmentOfMinus100) {
    for (int adj : {-100, -150}) {
        Crender r;
        r.set.tempoadj = adj;
        auto mf = constsong(480);
        Clisten lis;
        ASSERT_TRUE(r.wav.openwr());
        EXPECT_FALSE(tempoadjok(adj));
        EXPECT_EQ(rndwork(r.syn, *mf, &lis), -1);
        EXPECT_EQ(lis.ndone, 1);
        EXPECT_TRUE(lis.pct.empty());
        EXPECT_EQ(r.ctx.outstg().framesin(), 0u);
    }
    EXPECT_TRUE(tempoadjok(-99));
    EXPECT_TRUE(tempoadjok(500));
}

// A whole rendering through a real preset: a looped sine whose release lasts two seconds keeps
// the tail going for several one-second blocks after the song's end.
TEST(Synth, TailRunsWhileVoicesSound) {
    std::vector<int16_t> sine(10000);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * i / 100.0)));
    Csf2writer w = Csf2writer::simple(sine);
    auto& z = w.insts[0].zones[0];
    z.insert(z.end() - 1, {{54, 1}, {38, 1200}});  // loop, release 1200 timecents (2 s)
    Crender r;
    const std::string bankpath = r.dir.file("bank.sf2");
    auto bytes = w.build();
    ASSERT_TRUE(writefile(bankpath, std::vector<unsigned char>(bytes.begin(), bytes.end())));
    Csmpcache cache(1u << 26);
    Csf2file bank(bankpath, &cache);
    ASSERT_TRUE(bank.rdfile());
    r.ctx.bank = &bank;

    Cmidiwriter m(480);
    m.track();
    m.noteon(0, 0, 60, 100);
    m.control(48, 0, 7, 100);  // the song ends here (0.1 s), the note still held
    auto mf = song(m);
    r.run(*mf);
    ASSERT_EQ(r.blocks.size(), 1u);
    const uint64_t songframes = 4410;
    const uint64_t tails = (r.blocks[0] - songframes - r.ctx.outstg().drainlen()) / tailblk;
    EXPECT_EQ(r.blocks[0], songframes + tails * tailblk + r.ctx.outstg().drainlen());
    EXPECT_GE(tails, 2u);
    EXPECT_LE(tails, 6u);
    EXPECT_GT(r.wav.getpeak(), 1000);
    EXPECT_FALSE(r.syn.chans[0]->sounding());
}

// A real song with a tempo map of 38 changes: the audio up to the song's end lasts its duration,
// give or take the frame each cut may drop to truncation.
TEST(Synth, TempoMapOfARealSongMatchesItsDuration) {
    const std::string path = datafile("robert-d-schultz__music-classification/data_raw__90s-2004__Coldplay_The scientist.kar");
    if (!plat::fileexists(path)) GTEST_SKIP() << "test data missing";
    for (int adj : {0, -20, 35}) {
        Crender r;
        r.set.tempoadj = adj;
        Cmidfil mf(path);
        ASSERT_TRUE(mf.rdmidi());
        r.run(mf);
        uint64_t total = 0;
        for (auto b : r.blocks) total += b;
        const double frames = double(total - r.tail());
        EXPECT_GE(r.syn.tempos.count, 38u);
        EXPECT_NEAR(frames, r.syn.getduration() / 22.675736961451248, r.syn.tempos.count + 2.0) << adj;
        EXPECT_NEAR(r.syn.getelapsed(), r.syn.getduration(), 22.7 * (r.syn.tempos.count + 2.0)) << adj;
    }
}

// A loud chord through the default output chain: the make-up gain drives the limited signal past
// the soft clipper's knee, and the clipper keeps rising there; no level becomes a flat top that
// many frames sit on.
TEST(Synth, LoudChordHasNoFlatTops) {
    std::vector<int16_t> sine(10000);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(std::lround(30000 * std::sin(2 * M_PI * i / 100.0)));
    Csf2writer w = Csf2writer::simple(sine);
    auto& z = w.insts[0].zones[0];
    z.insert(z.end() - 1, {54, 1});
    Crender r;
    r.set = Csettings();
    r.set.mastervol = 0;  // the default leaves headroom that this chord would not exceed
    const std::string bankpath = r.dir.file("bank.sf2");
    auto bytes = w.build();
    ASSERT_TRUE(writefile(bankpath, std::vector<unsigned char>(bytes.begin(), bytes.end())));
    Csmpcache cache(1u << 26);
    Csf2file bank(bankpath, &cache);
    ASSERT_TRUE(bank.rdfile());
    r.ctx.bank = &bank;
    Cmidiwriter m(480);
    m.track();
    for (uint8_t k : {48, 52, 55, 60, 64, 67}) m.noteon(0, 0, k, 127);
    m.control(480, 0, 7, 100);  // one second
    auto mf = song(m);
    r.run(*mf);
    auto data = readfile(r.dir.file("out.wav"));
    ASSERT_GT(data.size(), wavhdrlen + 44100 * 4);
    std::vector<int16_t> s((data.size() - wavhdrlen) / 2);
    std::memcpy(s.data(), data.data() + wavhdrlen, s.size() * 2);
    std::map<int, int> count;
    int above = 0, top = 0;
    for (int16_t v : s)
        if (std::abs(int(v)) > 24575) {
            ++above;
            top = std::max(top, ++count[std::abs(int(v))]);
        }
    ASSERT_GT(above, 1000);
    EXPECT_LT(top, above / 50);
    int knee = 0;  // the old curve's plateau just above the knee
    for (int v = 24576; v <= 24625; ++v) knee += count[v];
    EXPECT_LT(knee, above / 10);
}
