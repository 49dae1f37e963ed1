// The recorder on the real ALSA path: a WAVE file played into a private PulseAudio null sink and
// recorded back from its monitor. The aligned take must hold the file from its first frame.
// Skipped when no such server can be started.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "platform/notify.h"
#include "support/pulse.h"
#include "support/tmpdir.h"
#include "work/recorder.h"

namespace {

TEST(Recloop, TakeLinesUpWithThePlayedFile) {
    Cpulse server;
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    const int frames = 44100 * 3;
    auto sound = noise(frames);
    Cwavfil music(tmp.file("music.wav"));
    ASSERT_TRUE(writefile(music.path, mkwav(Cwavspec{}, sound)));

    for (bool raw : {true, false}) {
        plat::Cevqueue q;
        Crecorder rec(&q, nullptr);
        rec.setwave(&music);
        rec.kind = Crecorder::wave;
        rec.compensate = !raw;
        rec.settake(tmp.file(raw ? "raw.wav" : "take.wav"));
        ASSERT_TRUE(rec.start());
        ASSERT_TRUE(q.pump([&] { return rec.state == Crecorder::idle; }, 15000));
        ASSERT_FALSE(rec.failed());

        Cwavfil t(rec.takepath());
        ASSERT_TRUE(t.openrd());
        int got = t.getframes();
        std::vector<int16_t> take(size_t(got) * 2);
        ASSERT_TRUE(t.rddata(take.data(), uint32_t(take.size() * 2)));
        // Where the file's second second is in the take, less one second: where its frame 0 is.
        double c = 0;
        int at = findlag(sound.data() + 2 * 44100, take.data(), got, 4410, c);
        ASSERT_GE(at, 0);
        EXPECT_GT(c, 0.95);
        int off = at - 44100;
        std::printf("%s take: the file starts at frame %d (%.2f ms); measured lag %lld frames\n", raw ? "raw" : "aligned",
                    off, off / 44.1, static_cast<long long>(rec.lag()));
        RecordProperty(raw ? "rawoffset" : "offset", off);
        if (!raw) {
            EXPECT_LE(std::abs(off), 220) << "more than 5 ms off";
        }
    }
}

}  // namespace
