// The singer's pitch while recording: every captured frame reaches the tracker, read off at the
// tracker's own 10 ms hop, the take loses nothing for it, and the capture thread neither allocates
// nor frees memory to hand the frames over.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "platform/notify.h"
#include "platform/pcm.h"
#include "sing/livepitch.h"
#include "support/alloccount.h"
#include "support/tmpdir.h"
#include "work/recorder.h"

namespace {

// Counts what the tracker's hand-over does on the capture thread.
struct Ccounted : Clivepitch {
    std::atomic<long> calls{0};
    void captured(const int16_t* frames, int n) override {
        counting = true;
        Clivepitch::captured(frames, n);
        counting = false;
        ++calls;
    }
};

TEST(Livepitch, EveryInputFrameReachesTheTrackerAndTheTake) {
    Ctmpdir dir;
    // A sung A (440 Hz) for four seconds.
    std::vector<int16_t> v;
    for (int i = 0; i < 44100 * 4; ++i) {
        int16_t s = int16_t(9000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        v.push_back(s);
        v.push_back(s);
    }
    const std::string input = dir.file("voice.wav");
    ASSERT_TRUE(writefile(input, mkwav({}, v)));
    setenv("CANZIO_AUDIO", "null", 1);
    setenv("CANZIO_AUDIO_IN", input.c_str(), 1);
    plat::setnullspeed(2);
    {
        plat::Cevqueue q;
        Crecorder rec(&q, nullptr);
        Ccounted live;
        rec.live = &live;
        rec.kind = Crecorder::none;
        rec.settake(dir.file("take.wav"));
        ASSERT_TRUE(rec.start());
        // The view's reading: every 10 ms.
        size_t reads = 0;
        while (live.received() < 44100u * 3) {
            q.pump([] { return false; }, 10);
            live.pump();
            ++reads;
            ASSERT_LT(reads, 1000u) << "the input did not come";
        }
        rec.stop();
        EXPECT_EQ(live.dropped(), 0u);
        EXPECT_GT(live.calls.load(), 20);  // the frames came in blocks, not in whole buffers
        EXPECT_EQ(allocs.load(), 0);
        Cwavfil take(dir.file("take.wav"));
        ASSERT_TRUE(take.openrd());
        EXPECT_EQ(uint64_t(take.getframes()), live.received());
        EXPECT_EQ(live.track().fr.size(), live.received() / pitchhop);
        size_t on = 0;
        for (const Cpitch& f : live.track().fr) on += f.voiced() && std::fabs(f.key - 69) < 0.2;
        EXPECT_GE(on, live.track().fr.size() * 9 / 10);
    }
    plat::setnullspeed(1);
    unsetenv("CANZIO_AUDIO_IN");
}

}  // namespace
