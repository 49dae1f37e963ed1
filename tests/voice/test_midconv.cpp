// The converter's work: the bank kept between conversions, the output file, and the result check.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "audio/loudness.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "support/midiwriter.h"
#include "work/midconv.h"
#include "vfixture.h"

namespace {

struct Cconv : ::testing::Test {
    Ctmpdir dir;
    Csettings set;
    Cchaninfo ci;
    Cconv() {
        effectdefaults(set);
        converterdefaults(set);
        // A looped DC sample: after the limiter the level is known.
        Csf2writer w = Csf2writer::simple(std::vector<int16_t>(2000, 4000));
        w.samples[0].lpstart = 100;
        w.samples[0].lpend = 1900;
        w.insts[0].zones[0].push_back({54, 1});
        auto bytes = w.build();
        set.bankpath = dir.file("bank.sf2");
        writefile(set.bankpath, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        set.workdir = dir.path();
    }
    // One note of a second, or none.
    std::unique_ptr<Cmidfil> song(bool note) {
        Cmidiwriter mw(480, 0);
        mw.track();
        if (note) {
            mw.noteon(0, 0, 60, 100);
            mw.noteoff(480, 0, 60);
        } else {
            mw.text(480, "nothing to play");
        }
        mw.endtrack();
        auto b = mw.bytes();
        auto mf = std::make_unique<Cmidfil>("song.mid");
        EXPECT_TRUE(mf->rdmidi(b.data(), b.size()));
        return mf;
    }
    int32_t peakof(const std::string& path) {
        Cwavfil w(path);
        EXPECT_TRUE(w.openrd());
        std::vector<int16_t> buf(size_t(w.getframes()) * 2);
        w.rddata(buf.data(), uint32_t(buf.size() * 2));
        int32_t p = 0;
        for (int16_t v : buf) p = std::max(p, std::abs(int32_t(v)));
        return p;
    }
};

}  // namespace

TEST(Wavpath, FollowsTheSongName) {
    EXPECT_EQ(wavpath("/w", "/songs/My.Song.kar"), "/w/My.Song.wav");
    EXPECT_EQ(wavpath("/w", "plain"), "/w/plain.wav");
    EXPECT_EQ(wavname("/a.b/c"), "c.wav");
}

TEST_F(Cconv, NormalisesToFullScale) {
    Cmsgrec rec;
    Cmidconv conv(set, &ci);
    auto mf = song(true);
    Cwavfil wav(dir.file("out.wav"));
    ASSERT_TRUE(conv.convert(*mf, wav, nullptr));
    EXPECT_TRUE(rec.boxes.empty());
    ASSERT_GT(conv.peak, 0);
    ASSERT_LT(conv.peak, 32767 / 2);
    EXPECT_EQ(conv.result, Cmidconv::normalized);
    // Raised to full scale, held just under the true-peak ceiling.
    Cloudness m;
    ASSERT_TRUE(measure(wav, m));
    EXPECT_LE(m.tp, peakceil);
    EXPECT_GT(m.tp, peakceil - 0.3);
    EXPECT_LE(peakof(wav.name()), 32767 * std::pow(10.0, m.tp / 20) + 1);
    EXPECT_GT(peakof(wav.name()), 2 * conv.peak);
}

// With the loudness chosen, a song comes out at the target with its true peak under -1 dBTP.
TEST_F(Cconv, NormalisesToALoudness) {
    Csf2writer w = Csf2writer::simple(sine(100, 200));
    w.samples[0].lpstart = 0;
    w.samples[0].lpend = 19900;
    w.insts[0].zones[0].push_back({54, 1});
    auto bytes = w.build();
    writefile(set.bankpath, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    for (float target : {-16.0f, -23.0f}) {
        set.normloud = true;
        set.normlufs = target;
        Cmsgrec rec;
        Cmidconv conv(set, &ci);
        auto mf = song(true);
        Cwavfil wav(dir.file("loud.wav"));
        ASSERT_TRUE(conv.convert(*mf, wav, nullptr));
        EXPECT_TRUE(rec.boxes.empty()) << rec.last();
        EXPECT_EQ(conv.result, Cmidconv::normalized);
        Cloudness m;
        ASSERT_TRUE(measure(wav, m));
        EXPECT_NEAR(m.lufs, target, 0.5);
        EXPECT_LE(m.tp, loudceil);
        EXPECT_NEAR(conv.loud.lufs, m.lufs, 0.01);
    }
}

TEST_F(Cconv, SuggestsMasterVolumeWithoutNormalising) {
    set.normflag = false;
    Cmsgrec rec;
    Cmidconv conv(set, &ci);
    auto mf = song(true);
    Cwavfil wav(dir.file("out.wav"));
    ASSERT_TRUE(conv.convert(*mf, wav, nullptr));
    EXPECT_EQ(conv.result, Cmidconv::advised);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "Adjust Master Volume");
    unsigned db = unsigned(std::trunc(20 * std::log10(32767.0 / conv.peak)));
    EXPECT_NE(rec.boxes[0].text.find("Master Volume by " + std::to_string(db) + " dB"), std::string::npos);
    EXPECT_EQ(peakof(wav.name()), conv.peak);
}

TEST_F(Cconv, SilentSongWarnsEmpty) {
    Cmsgrec rec;
    Cmidconv conv(set, &ci);
    auto mf = song(false);
    Cwavfil wav(dir.file("out.wav"));
    ASSERT_TRUE(conv.convert(*mf, wav, nullptr));
    EXPECT_EQ(conv.result, Cmidconv::silent);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "WAVE file empty");
}

TEST_F(Cconv, BankProblemsAndTheKeptBank) {
    auto mf = song(true);
    {
        set.bankpath = dir.file("missing.sf2");
        Cmsgrec rec;
        Cmidconv conv(set, &ci);
        Cwavfil wav(dir.file("out.wav"));
        EXPECT_FALSE(conv.convert(*mf, wav, nullptr));
        ASSERT_EQ(rec.boxes.size(), 2u);  // the reader's own error, then the converter's
        EXPECT_EQ(rec.boxes.back().caption, "Couldn't find sound bank");
    }
    {
        set.bankpath = dir.file("junk.sf2");
        writefile(set.bankpath, std::string("not a bank at all"));
        Cmsgrec rec;
        Cmidconv conv(set, &ci);
        Cwavfil wav(dir.file("out.wav"));
        EXPECT_FALSE(conv.convert(*mf, wav, nullptr));
        EXPECT_EQ(rec.boxes.back().caption, "Couldn't load sound bank");
        // A failed bank stays: the next conversion reports it again without reading.
        size_t before = rec.boxes.size();
        EXPECT_FALSE(conv.convert(*mf, wav, nullptr));
        ASSERT_EQ(rec.boxes.size(), before + 1);
        EXPECT_EQ(rec.boxes.back().caption, "Couldn't load sound bank");
    }
    {
        Cmsgrec rec;
        Cwavfil wav(dir.file("no/such/folder/out.wav"));
        set.bankpath = dir.file("bank.sf2");
        Cmidconv ok(set, &ci);
        EXPECT_FALSE(ok.convert(*mf, wav, nullptr));
        EXPECT_EQ(rec.boxes.back().caption, "Couldn't create the WAVE file");
    }
}

TEST_F(Cconv, RefusesATempoOfZero) {
    set.tempoadj = -100;
    Cmsgrec rec;
    Cmidconv conv(set, &ci);
    auto mf = song(true);
    Cwavfil wav(dir.file("out.wav"));
    EXPECT_FALSE(conv.convert(*mf, wav, nullptr));
    EXPECT_EQ(rec.boxes.back().caption, "Invalid MIDI tempo");
}

namespace {
// Everything the worker reports, with the thread it came on.
struct Crecorder : Cworklis {
    std::mutex m;
    std::vector<plat::msgrequest> boxes;
    std::vector<Cworkstep> steps;
    int ends = 0;
    bool ok = false;
    int calls = 0, away = 0;  // calls, and those not on the thread that made the recorder
    std::thread::id caller = std::this_thread::get_id();
    void note() {
        ++calls;
        if (std::this_thread::get_id() != caller) ++away;
    }
    void progress(const Cworkstep& s) override {
        std::lock_guard<std::mutex> lk(m);
        steps.push_back(s);
        note();
    }
    void done(const Cworkend& e) override {
        std::lock_guard<std::mutex> lk(m);
        ++ends;
        ok = e.ok;
        note();
    }
    void message(const plat::msgrequest& r) override {
        std::lock_guard<std::mutex> lk(m);
        boxes.push_back(r);
        note();
    }
};
}  // namespace

// The worker's boxes go to its listener on the worker's thread, not to the installed handler, and
// the worker does not wait for an answer.
TEST_F(Cconv, WorkerReportsThroughItsListener) {
    set.verbose = true;
    Cmsgrec rec;
    Cmidconv conv(set, &ci);
    Cmidiwriter mw(480, 0);
    mw.track();
    mw.program(0, 0, 5);  // the bank has preset 0 only
    mw.noteon(0, 0, 60, 100);
    mw.noteoff(480, 0, 60);
    mw.endtrack();
    auto b = mw.bytes();
    Cmidfil mf("song.mid");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    Cwavfil wav(dir.file("out.wav"));
    Crecorder lis;
    ASSERT_TRUE(conv.start(mf, wav, &lis));
    conv.finish(true);
    ASSERT_EQ(lis.boxes.size(), 1u);
    EXPECT_EQ(lis.boxes[0].caption, "Invalid MIDI preset");
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_EQ(lis.ends, 1);
    EXPECT_TRUE(lis.ok);
    EXPECT_EQ(lis.away, lis.calls);
    ASSERT_FALSE(lis.steps.empty());
    EXPECT_EQ(lis.steps.back().pct, 100);
    EXPECT_GT(lis.steps.back().total, 0);
}

// Without an own message the listener hands the box to the installed handler.
TEST(Worklis, DefaultMessageGoesToTheHandler) {
    Cmsgrec rec;
    Cworklis lis;
    std::thread([&] {
        Cworkroute route(&lis);
        EXPECT_EQ(plat::msgbox("Sure?", "Q", plat::mbicon::question, plat::mbbuttons::yesnocancel), plat::mbresult::yes);
    }).join();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "Sure?");
}

// The worker renders with the settings of its start: a change made meanwhile waits for the next run.
TEST_F(Cconv, RendersWithTheSettingsOfItsStart) {
    set.normflag = false;
    Cmsgrec rec;
    auto mf = song(true);
    Cwavfil a(dir.file("a.wav")), b(dir.file("b.wav"));
    {
        Cmidconv conv(set, &ci);
        ASSERT_TRUE(conv.convert(*mf, a, nullptr));
    }
    Cmidconv conv(set, &ci);
    ASSERT_TRUE(conv.start(*mf, b, nullptr));
    set.mastervol += 10;
    set.dlyamt = 0.9f;
    conv.finish(true);
    EXPECT_EQ(readfile(a.name()), readfile(b.name()));
}

// Behind a window's queue the reports reach the window's thread, in order, once it runs its queue;
// the worker has long finished without waiting for it.
TEST_F(Cconv, PostedListenerReportsOnTheWindowThread) {
    set.verbose = true;
    Cmsgrec rec;
    Cmidiwriter mw(480, 0);
    mw.track();
    mw.program(0, 0, 5);
    mw.noteon(0, 0, 60, 100);
    mw.noteoff(480, 0, 60);
    mw.endtrack();
    auto b = mw.bytes();
    Cmidfil mf("song.mid");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    Cwavfil wav(dir.file("out.wav"));
    plat::Cevqueue wnd;
    Crecorder window;
    Cpostlis lis(wnd, window);
    Cmidconv conv(set, &ci);
    ASSERT_TRUE(conv.start(mf, wav, &lis));
    conv.finish(true);  // joined before the window ran anything
    EXPECT_EQ(window.ends, 0);
    wnd.pump([&] { return window.ends > 0; }, 5000);
    EXPECT_EQ(window.ends, 1);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_GT(window.calls, 2);
    EXPECT_EQ(window.away, 0);  // everything ran here
    EXPECT_EQ(window.steps.back().pct, 100);
}
