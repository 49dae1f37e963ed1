// Wave devices on the null back end, whose clock the tests run faster than real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "audio/wavfil.h"
#include "platform/pcm.h"
#include "support/tmpdir.h"
#include "wavmaker.h"

namespace {

// Sets the null back end's clock to f times real time for the object's lifetime and puts it back
// to 1 when destroyed, so a test that fails early cannot leave the next one running fast.
struct Cspeed {
    explicit Cspeed(double f) { plat::setnullspeed(f); }
    ~Cspeed() { plat::setnullspeed(1); }
};

// Records every device notice with its handle, in arrival order. The callback from fn captures
// this, so the recorder must outlive the device; as a fixture member it does.
struct Cnotes {
    std::vector<std::pair<plat::note, int>> got;
    plat::devfn fn() {
        return [this](plat::note w, int h) { got.emplace_back(w, h); };
    }
    int count(plat::note w) const {
        int n = 0;
        for (auto& g : got) n += g.first == w;
        return n;
    }
};

// Frames whose left sample is their index (mod 32768) and right its negation.
std::vector<int16_t> ramp(int frames) {
    // Masking to 15 bits keeps the left sample non-negative and the negation in range: frame 40000
    // holds 7232 and -7232, and frame 32768 wraps back to 0.
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back(int16_t(i & 0x7fff));
        v.push_back(int16_t(-(i & 0x7fff)));
    }
    return v;
}

std::string mkfile(const Ctmpdir& d, const char* name, int frames) {
    // A WAVE file with the default header holding ramp(frames), so a test can check any frame that
    // was read, played or recorded by its index.
    std::string p = d.file(name);
    writefile(p, mkwav(Cwavspec{}, ramp(frames)));
    return p;
}

}  // namespace

class Wavdev : public ::testing::Test {
protected:
    // Runs before each test, so every device opened afterwards goes to the null back end; the 1
    // overwrites any value already set.
    void SetUp() override { setenv("CANZIO_AUDIO", "null", 1); }
    Ctmpdir dir;
    plat::Cevqueue q;
    Cnotes notes;
};

TEST_F(Wavdev, OneAndAHalfSecondsIsOneFullBufferAndOneOfHalfThenDone) {
    // At 20 times real time the 1.5 s play in about 75 ms, well inside the pump's timeout.
    Cspeed fast(20);
    Cwavfil w(mkfile(dir, "a.wav", 66150));
    ASSERT_TRUE(w.openrd());
    ASSERT_TRUE(w.woopen(-1, &q, notes.fn()));
    EXPECT_GT(w.wolatency(), 0);
    // One buffer is one second: 44100 frames of 4 bytes, hence 176400 bytes. The second buffer
    // takes only the 22050 frames left.
    EXPECT_TRUE(w.wofill(0));
    EXPECT_EQ(w.getcursor(), 44100);  // 176400 bytes
    EXPECT_TRUE(w.wofill(1));
    EXPECT_EQ(w.getcursor(), 66150);  // 88200 bytes
    EXPECT_FALSE(w.wofill(0));        // queued already
    EXPECT_FALSE(w.wodone());
    EXPECT_EQ(w.wofree(), nullptr);
    // The usual loop: refill on every done; nothing is left to read, so wodone ends it.
    ASSERT_TRUE(q.pump([&] { return w.wodone(); }, 3000));
    EXPECT_FALSE(w.wofill(0));  // nothing more to read
    EXPECT_EQ(w.woplayed(), 66150);  // everything was heard before the last done
    w.woclose();
    // The close notice also arrives through the queue, so it has to be pumped before the counts
    // are checked.
    q.pump([&] { return notes.count(plat::note::wom_close) == 1; }, 1000);
    EXPECT_EQ(notes.count(plat::note::wom_open), 1);
    EXPECT_EQ(notes.count(plat::note::wom_done), 2);
    EXPECT_EQ(notes.got.front().first, plat::note::wom_open);
    EXPECT_EQ(notes.got.back().first, plat::note::wom_close);
}

// No Cspeed here: nothing is read, so nothing is queued and wodone holds at once, even on the
// real-time clock.
TEST_F(Wavdev, EmptyFileOpensQueuesNothingAndIsDoneAtOnce) {
    Cwavfil w(mkfile(dir, "e.wav", 0));
    ASSERT_TRUE(w.openrd());
    ASSERT_TRUE(w.woopen(-1, &q, notes.fn()));
    w.worefill();
    EXPECT_TRUE(w.wodone());
    w.woclose();
}

TEST_F(Wavdev, RefillLoopPlaysALongFileToTheEnd) {
    Cspeed fast(40);
    Cwavfil w(mkfile(dir, "l.wav", 44100 * 4 + 100));
    ASSERT_TRUE(w.openrd());
    bool ended = false;
    // Refills on the open notice and on each done. It closes the device and the file from inside
    // the callback once wodone holds, and only then sets ended.
    ASSERT_TRUE(w.woopen(-1, &q, [&](plat::note what, int) {
        if (what != plat::note::wom_open && what != plat::note::wom_done) return;
        w.worefill();
        if (w.wodone()) {
            w.woclose();
            w.closerd();
            ended = true;
        }
    }));
    ASSERT_TRUE(q.pump([&] { return ended; }, 5000));
    EXPECT_EQ(w.getcursor(), 44100 * 4 + 100);
    // An empty callback is accepted; reopening shows the close fully released the device.
    ASSERT_TRUE(w.woopen(-1, &q, {}));  // opens again after the close
    w.woclose();
}

TEST_F(Wavdev, PreviewBuffersAreWrittenWholeAndOnlyWhenFree) {
    Cspeed fast(40);
    Cwavfil w(dir.file("p.wav"));
    // No file is read here. setfmt gives the device format, and the frames come from the buffers
    // that wofree hands out.
    w.setfmt();
    ASSERT_TRUE(w.woopen(-1, &q, notes.fn()));
    EXPECT_FALSE(w.wiopen(-1, &q, {}));  // one device per object
    int16_t* a = w.wofree();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(w.wowrite(a));
    EXPECT_FALSE(w.wowrite(a));  // still queued
    int16_t* b = w.wofree();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    int16_t other[4];
    // wowrite takes only buffers handed out by wofree; a caller's own array is refused.
    EXPECT_FALSE(w.wowrite(other));
    EXPECT_TRUE(w.wowrite(b));
    EXPECT_EQ(w.wofree(), nullptr);
    ASSERT_TRUE(q.pump([&] { return w.wodone(); }, 3000));
    // Two one-second buffers written whole: 88200 frames.
    EXPECT_EQ(w.woplayed(), 88200);
    w.woclose();
}

TEST_F(Wavdev, PauseHoldsThePositionAndRestartGoesOn) {
    Cspeed fast(10);
    Cwavfil w(mkfile(dir, "s.wav", 44100 * 2));
    ASSERT_TRUE(w.openrd());
    ASSERT_TRUE(w.woopen(-1, &q, notes.fn()));
    w.worefill();
    // 30 ms at ten times real time is about 0.3 s of play, so the position is above 0 but short of
    // the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    w.wopause();
    int64_t at = w.woplayed();
    EXPECT_GT(at, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(w.woplayed(), at);
    w.worestart();
    ASSERT_TRUE(q.pump([&] { return w.wodone(); }, 3000));
    EXPECT_EQ(w.woplayed(), 44100 * 2);
    w.woclose();
}

// Recording from CANZIO_AUDIO_IN: every captured frame reaches the file in order, including the
// part of a second still in a buffer at wiclose, and a data notice arriving after the close
// writes nothing.
TEST_F(Wavdev, RecordingKeepsEveryCapturedFrameInOrderAndNothingAfterTheClose) {
    const int inframes = 44100 + 13000;
    std::string in = mkfile(dir, "in.wav", inframes);
    // Makes the null input device capture this file's frames; the input runs out after 57100
    // frames.
    setenv("CANZIO_AUDIO_IN", in.c_str(), 1);
    Cspeed fast(10);
    Cwavfil take(dir.file("take.wav"));
    ASSERT_TRUE(take.openwr());
    ASSERT_TRUE(take.wiopen(-1, &q, [&](plat::note what, int h) {
        if (what == plat::note::wim_data) take.widata(h);
        notes.got.emplace_back(what, h);
    }));
    EXPECT_GT(take.wilatency(), 0);
    ASSERT_TRUE(q.pump([&] { return notes.count(plat::note::wim_data) == 1; }, 3000));
    // About half a second more, then a full buffer whose notice is still queued at the close.
    for (int i = 0; i < 400 && q.pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(q.pending(), 1u);
    take.wiclose();
    int32_t frames = take.getframes();
    take.closewr(false, 0);
    q.pump([&] { return notes.count(plat::note::wim_close) == 1; }, 1000);
    // The late notice still reaches the callback, but widata after the close adds nothing, so the
    // count taken at wiclose matches the file.
    EXPECT_EQ(notes.count(plat::note::wim_data), 2);  // the late notice ran, and wrote nothing
    unsetenv("CANZIO_AUDIO_IN");

    EXPECT_GT(frames, 2 * 44100);
    EXPECT_LT(frames, 4 * 44100);
    Cwavfil r(dir.file("take.wav"));
    ASSERT_TRUE(r.openrd());
    EXPECT_EQ(r.getframes(), frames);
    std::vector<int16_t> got(size_t(frames) * 2);
    ASSERT_TRUE(r.rddata(got.data(), uint32_t(got.size() * 2)));
    auto want = ramp(inframes);
    // Frames captured past the input's 57100 are silence, so the expected samples are zero-padded
    // to the recorded length.
    want.resize(got.size(), 0);  // silence after the input file's end
    EXPECT_TRUE(got == want);
}

TEST_F(Wavdev, InputWithoutAFileIsSilenceAndCloseWithoutOpenIsHarmless) {
    unsetenv("CANZIO_AUDIO_IN");
    Cspeed fast(20);
    Cwavfil take(dir.file("quiet.wav"));
    // Closing devices that were never opened must do nothing.
    take.wiclose();
    take.woclose();
    ASSERT_TRUE(take.openwr());
    ASSERT_TRUE(take.wiopen(-1, &q, [&](plat::note what, int h) {
        if (what == plat::note::wim_data) take.widata(h);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    take.wiclose();
    int32_t n = take.getframes();
    take.closewr(false, 0);
    EXPECT_GT(n, 0);
    Cwavfil r(dir.file("quiet.wav"));
    ASSERT_TRUE(r.openrd());
    // Filled with 1 so that only samples actually read as zero pass the count.
    std::vector<int16_t> got(size_t(n) * 2, 1);
    ASSERT_TRUE(r.rddata(got.data(), uint32_t(got.size() * 2)));
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), std::ptrdiff_t(got.size()));
}

TEST_F(Wavdev, ShortReadLeavesTheBufferFreeAndUnqueued) {
    std::string p = mkfile(dir, "cut.wav", 44100 * 2);
    Cwavfil w(p);
    ASSERT_TRUE(w.openrd());
    ASSERT_TRUE(w.woopen(-1, &q, notes.fn()));
    // Cuts the data to 1000 frames (4 bytes each) behind the open reader, so the next one-second
    // read comes up short.
    ASSERT_EQ(truncate(p.c_str(), wavhdrlen + 4 * 1000), 0);  // the file shrinks under the player
    EXPECT_FALSE(w.wofill(0));
    EXPECT_TRUE(w.wodone());
    int16_t* a = w.wofree();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(w.wowrite(a));  // still usable
    w.woclose();
}

TEST_F(Wavdev, RecordedCountFollowsTheClockAndNeverTrailsTheFile) {
    unsetenv("CANZIO_AUDIO_IN");
    Cspeed fast(10);
    Cwavfil take(dir.file("count.wav"));
    ASSERT_TRUE(take.openwr());
    ASSERT_TRUE(take.wiopen(-1, &q, [&](plat::note what, int h) {
        if (what == plat::note::wim_data) take.widata(h);
    }));
    int64_t prev = 0;
    for (int i = 0; i < 20; ++i) {
        // A predicate that is never true makes each pump run its full 10 ms; twenty of them give
        // about 200 ms.
        q.pump([] { return false; }, 10);
        int64_t n = take.wirecorded();
        EXPECT_GE(n, prev);
        // The count follows the device clock, so it may run ahead of what widata has written but
        // never behind it.
        EXPECT_GE(n, take.getframes());
        prev = n;
    }
    EXPECT_GT(prev, 44100);  // 200 ms at ten times real time
    take.wiclose();
    EXPECT_EQ(take.wirecorded(), 0);  // closed
    take.closewr(false, 0);
}
