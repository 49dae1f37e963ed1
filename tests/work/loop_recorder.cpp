// The recorder on the real ALSA path: a WAVE file, or a song through the own synthesizer, played
// into a private PulseAudio null sink and recorded back from its monitor. The aligned take must hold
// the music from its first frame. Skipped when no such server can be started.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/midiport.h"
#include "platform/notify.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/pulse.h"
#include "support/tmpdir.h"
#include "support/wavread.h"
#include "work/midconv.h"
#include "work/recorder.h"
#include "work/synthport.h"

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

        const std::vector<int16_t> take = wavframes(rec.takepath());
        ASSERT_FALSE(take.empty());
        const int got = int(take.size() / 2);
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

// The song's sound comes from the own synthesizer a device buffer later than its messages are sent:
// the aligned take holds the converter's rendering of the song from its first frame.
TEST(Recloop, SongThroughTheOwnSynthesizerLinesUp) {
    Cpulse server;
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    // Snare and hi-hat hits (noisy: one place correlates) from the second second on.
    Cmidiwriter w(480, 0);
    w.track();
    int gap = 960;
    for (int i = 0; i < 8; ++i) {
        w.noteon(gap, 9, i % 2 ? 42 : 38, 110);
        w.noteoff(120, 9, i % 2 ? 42 : 38);
        gap = 120;
    }
    w.endtrack(480);
    const std::string path = tmp.file("drums.mid");
    ASSERT_TRUE(w.save(path));
    Cmidfil song(path);
    ASSERT_TRUE(song.rdmidi());

    static Csettings set;  // the own synthesizer keeps it for the program's life
    effectdefaults(set);
    set.bankpath = std::string(CANZIO_BIN) + "/DAVODezo.csf";
    set.bankcsf = true;
    set.normflag = false;
    Cwavfil conv(tmp.file("drums.wav"));
    {
        Cmsgrec quiet;
        Cmidconv c(set, &chaninfo());
        ASSERT_TRUE(c.convert(song, conv, nullptr));
    }
    const std::vector<int16_t> music = wavframes(conv.path);
    ASSERT_FALSE(music.empty());

    regsynthport(set);
    plat::Cevqueue q;
    Crecorder rec(&q, nullptr);
    rec.setsong(&song);
    rec.kind = Crecorder::song;
    rec.midiout = 0;
    rec.settake(tmp.file("take.wav"));
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(q.pump([&] { return rec.state == Crecorder::idle; }, 15000));
    plat::setsynthport(nullptr);
    ASSERT_FALSE(rec.failed());

    const std::vector<int16_t> take = wavframes(rec.takepath());
    ASSERT_FALSE(take.empty());
    const int got = int(take.size() / 2);
    // Where the first hit is in the take, against where it is in the rendering.
    int first = 0;
    while (size_t(first) < music.size() / 2 && std::abs(music[2 * size_t(first)]) < 300) ++first;
    const int from = std::max(0, first - 441);
    ASSERT_LT(size_t(from + 8820), music.size() / 2);
    double c = 0;
    int at = findlag(music.data() + 2 * size_t(from), take.data(), got, 8820, c);
    ASSERT_GE(at, 0);
    EXPECT_GT(c, 0.9);
    int off = at - from;
    std::printf("song take: the music starts at frame %d (%.2f ms); measured lag %lld frames\n", off, off / 44.1,
                static_cast<long long>(rec.lag()));
    // The song's own timing (the player's timer, the synthesizer's blocks) adds to the
    // devices': without the synthesizer's latency taken off the take is about 20 ms late. A
    // sanitizer or debug build renders too slowly to keep the device fed, so it only reports.
#ifdef NDEBUG
    EXPECT_LE(std::abs(off), 661) << "more than 15 ms off";
#endif
}

}  // namespace
