// The recorder on the real ALSA path: a WAVE file, or a song through the own synthesizer, played
// into a private PulseAudio null sink and recorded back from its monitor. The aligned take must hold
// the music from its first frame. Skipped when no such server can be started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/alsaenum.h"
#include "platform/midiport.h"
#include "platform/notify.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/pulse.h"
#include "support/spawn.h"
#include "support/tmpdir.h"
#include "support/wavread.h"
#include "work/calib.h"
#include "work/midconv.h"
#include "work/recorder.h"
#include "work/synthport.h"

namespace {

// The song as the converter renders it through the default bank, unnormalised, with set (which the
// own synthesizer keeps afterwards) at the effects' defaults; empty when it failed.
std::vector<int16_t> rendered(Cmidfil& song, const std::string& wav, Csettings& set) {
    effectdefaults(set);
    set.bankpath = std::string(CANZIO_BIN) + "/DAVODezo.csf";
    set.bankcsf = true;
    set.normflag = false;
    Cwavfil conv(wav);
    {
        Cmsgrec quiet;
        Cmidconv c(set, &chaninfo());
        if (!c.convert(song, conv, nullptr)) return {};
    }
    return wavframes(conv.path);
}

// A song recorded while the own synthesizer plays it on the loopback; the recorder stays for its figures.
struct Csongtake {
    plat::Cevqueue q;
    Crecorder rec{&q, nullptr};
    std::vector<int16_t> take;

    bool record(Cmidfil& song, Csettings& set, int64_t corr, const std::string& path, int timeoutms) {
        regsynthport(set);
        rec.setsong(&song);
        rec.kind = Crecorder::song;
        rec.midiout = 0;
        rec.correction = corr;
        rec.settake(path);
        const bool started = rec.start();
        const bool ended = started && q.pump([&] { return rec.state == Crecorder::idle; }, timeoutms);
        plat::setsynthport(nullptr);
        EXPECT_TRUE(started);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(rec.failed());
        if (!ended || rec.failed()) return false;
        take = wavframes(rec.takepath());
        return true;
    }
};

int waitfor(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
std::string text(const std::string& path) {
    std::vector<unsigned char> b = readfile(path);
    return std::string(b.begin(), b.end());
}
int runto(const std::string& prog, const std::vector<std::string>& args, std::string& out, const std::string& log) {
    int rc = waitfor(spawnlogged(prog, args, log));
    out = text(log);
    return rc;
}

// Sound that can be written at any rate: a sum of sines of odd frequencies, which correlates with
// itself only at lag 0 over a few seconds.
struct Csines {
    double f[80], ph[80];
    Csines() {
        uint32_t s = 99;
        auto rnd = [&] {
            s = s * 1664525u + 1013904223u;
            return (s >> 8) / double(1u << 24);
        };
        for (int i = 0; i < 80; ++i) {
            f[i] = 150 + 9000 * rnd();
            ph[i] = 2 * M_PI * rnd();
        }
    }
    double at(double t) const {
        double v = 0;
        for (int i = 0; i < 80; ++i) v += std::sin(2 * M_PI * f[i] * t + ph[i]);
        return v / 80 * 2.5;  // about a third of full scale at its peaks
    }
};

// The music at rate in the given sample format: samples as stored, little-endian.
std::vector<unsigned char> sinewave(const Csines& snd, uint32_t rate, uint16_t tag, uint16_t chans, uint16_t bits,
                                    double secs) {
    std::vector<unsigned char> raw;
    const uint32_t n = uint32_t(secs * rate);
    for (uint32_t k = 0; k < n; ++k) {
        const double v = std::clamp(snd.at(double(k) / rate), -1.0, 1.0);
        for (int c = 0; c < chans; ++c) {
            uint64_t u = 0;
            if (tag == 3) {
                float fv = float(v);
                uint32_t x;
                std::memcpy(&x, &fv, 4);
                u = x;
            } else if (bits == 8) {
                u = uint64_t(std::lround(v * 127) + 128);
            } else {
                u = uint64_t(int64_t(std::llround(v * (std::pow(2.0, bits - 1) - 1))));
            }
            for (int b = 0; b < bits / 8; ++b) raw.push_back(uint8_t(u >> (8 * b)));
        }
    }
    auto w = mkwav({.tag = tag, .chans = chans, .bits = bits, .align = uint16_t(chans * bits / 8), .rate = rate,
                    .datasize = uint32_t(raw.size())},
                   {});
    w.insert(w.end(), raw.begin(), raw.end());
    return w;
}

// Where probe (frames of 44100 Hz stereo) starts in take, searched near around; -1 when nowhere.
int findnear(const std::vector<int16_t>& probe, const std::vector<int16_t>& take, int around, int reach, double& c) {
    const int n = int(probe.size() / 2), frames = int(take.size() / 2);
    int best = -1;
    c = 0;
    for (int lag = std::max(0, around - reach); lag <= around + reach && lag + n <= frames; ++lag) {
        double k = corr(probe.data(), take.data() + 2 * size_t(lag), n);
        if (k > c) {
            c = k;
            best = lag;
        }
    }
    return best;
}

// The round trip of the default devices, measured as the Recorder's Calibrate does.
bool calibrate(int64_t& frames) {
    plat::Cevqueue q;
    Ccalib cal(&q, -1, -1);
    bool over = false;
    cal.done = [&] { over = true; };
    if (!cal.start()) return false;
    if (!q.pump([&] { return over; }, 60000)) return false;
    std::printf("round trip: %s %.2f ms (%d clicks heard)\n", cal.result().ok ? "corrected by" : cal.result().why.c_str(),
                cal.result().ms(), cal.result().heard);
    frames = cal.result().frames;
    return cal.result().ok;
}

TEST(Recloop, TakeLinesUpWithThePlayedFile) {
    Cpulse server;
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    const int frames = 44100 * 3;
    auto sound = noise(frames);
    Cwavfil music(tmp.file("music.wav"));
    ASSERT_TRUE(writefile(music.path, mkwav(Cwavspec{}, sound)));
    int64_t corr = 0;
    ASSERT_TRUE(calibrate(corr));

    for (bool raw : {true, false}) {
        plat::Cevqueue q;
        Crecorder rec(&q, nullptr);
        rec.setwave(&music);
        rec.kind = Crecorder::wave;
        rec.compensate = !raw;
        rec.correction = corr;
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
        // The devices' counts line it up to a fraction of a millisecond (bench/rectime has the
        // figures); the bound leaves room for a busy machine.
        if (!raw) {
            EXPECT_LE(std::abs(off), 220) << "more than 5 ms off";
        }
    }
}

// The song's sound comes from the own synthesizer a device buffer later than its messages are sent:
// the aligned take holds the converter's rendering of the song from its first frame, on a sink with
// the server's default settings once the round trip is measured.
TEST(Recloop, SongThroughTheOwnSynthesizerLinesUp) {
    Cpulse server;
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    int64_t corr = 0;
    ASSERT_TRUE(calibrate(corr));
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
    const std::vector<int16_t> music = rendered(song, tmp.file("drums.wav"), set);
    ASSERT_FALSE(music.empty());

    Csongtake st;
    ASSERT_TRUE(st.record(song, set, corr, tmp.file("take.wav"), 15000));
    const Crecorder& rec = st.rec;
    const std::vector<int16_t>& take = st.take;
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
    // devices': notes come a few milliseconds late (2 to 7 ms here). The bound has margin,
    // bench/rectime the figures. A sanitizer or debug build renders too slowly to keep the device
    // fed, so it only reports.
#ifdef NDEBUG
    EXPECT_LE(std::abs(off), 882) << "more than 20 ms off";
#endif
}

}  // namespace

namespace {

// Ten wood-block clicks a second apart through the own synthesizer, the first at the song's very
// start: every click of the aligned take is where the rendering has it, the first one too (the music
// output is running before the song's time 0, so a sound server that starts a stream late or mixes a
// new one in after what it has already rendered cannot move it), up to a stall the take reports.
TEST(Recloop, TenClicksEachOnTime) {
    Cpulse server;
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    int64_t corr = 0;
    // A machine too busy to measure the round trip (it says so) leaves the correction at 0.
    if (!calibrate(corr)) corr = 0;
    Cmidiwriter w(480, 0);
    w.track();
    w.tempo(0, 500000);
    for (int i = 0; i < 10; ++i) {
        w.noteon(i ? 960 - 60 : 0, 9, 76, 120);
        w.noteoff(60, 9, 76);
    }
    w.endtrack(480);
    const std::string path = tmp.file("clicks.mid");
    ASSERT_TRUE(w.save(path));
    Cmidfil song(path);
    ASSERT_TRUE(song.rdmidi());

    static Csettings set;  // the own synthesizer keeps it for the program's life
    const std::vector<int16_t> music = rendered(song, tmp.file("clicks.wav"), set);
    ASSERT_FALSE(music.empty());
    int peak = 0;
    for (int16_t v : music) peak = std::max(peak, std::abs(int(v)));
    ASSERT_GT(peak, 1000);
    // The frame where the sound first passes a tenth of the clicks' peak, from frame a on.
    auto onset = [&](const std::vector<int16_t>& v, int a, int b) {
        for (int f = std::max(0, a); f < b && size_t(2 * f + 1) < v.size(); ++f)
            if (std::abs(v[2 * size_t(f)]) > peak / 10 || std::abs(v[2 * size_t(f) + 1]) > peak / 10) return f;
        return -1;
    };

    Csongtake st;
    ASSERT_TRUE(st.record(song, set, corr, tmp.file("take.wav"), 25000));
    const Crecorder& rec = st.rec;
    const std::vector<int16_t>& take = st.take;
    ASSERT_FALSE(take.empty());
    double worst = 0;
    std::printf("take: %zu frames, lag %lld frames, first sound at frame %d\n", take.size() / 2,
                static_cast<long long>(rec.lag()), onset(take, 0, int(take.size() / 2)));
    for (int i = 0; i < 10; ++i) {
        const int want = onset(music, i * 44100 - 2205, i * 44100 + 22050);
        ASSERT_GE(want, 0) << "click " << i + 1 << " is not in the rendering";
        // From a stall on (a sound server may also keep more of the music buffered after it) the
        // clicks may come late, or past the next one and not be found, but the take must have said so.
        bool said = false;
        for (const auto& [at, len] : rec.stalltimes()) said = said || at <= want / 44100.0 + 0.02;
        const int got = onset(take, want - 4410, want + 39690);
        if (got < 0) {
            std::printf("click %d: not found%s\n", i + 1, said ? " (in a stall)" : "");
            EXPECT_TRUE(said) << "click " << i + 1 << " is not in the take";
            continue;
        }
        const double ms = (got - want) / 44.1;
        std::printf("click %d: %+.2f ms%s\n", i + 1, ms, said ? " (in a stall)" : "");
        if (!said) worst = std::max(worst, std::abs(ms));
#ifdef NDEBUG
        // 20 ms is the aim (bench/rectime has the figures); the bound has margin for a loaded machine.
        EXPECT_TRUE(std::abs(ms) <= 30.0 || said) << "click " << i + 1 << ": " << ms << " ms";
#endif
    }
    std::printf("ten clicks: worst %.2f ms outside stalls; stalls: %s\n", worst,
                rec.stalls().empty() ? "none" : rec.stalls().c_str());
}

// canzio record --calibrate against the server's default settings, then takes against backing
// files of every common rate and sample format: each lines up within 5 ms (a fraction of one here:
// bench/rectime has the figures). The program runs from a folder of its own so that the correction
// it stores is this test's.
TEST(Recloop, CalibratedTakesLineUpAtEveryRate) {
    Cpulse server;
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    const std::string prog = tmp.file("canzio");
    std::filesystem::copy_file(std::string(CANZIO_BIN) + "/canzio", prog);
    std::string out;
    ASSERT_EQ(runto(prog, {"record", "--calibrate", "-q"}, out, tmp.file("log")), 0) << out;
    EXPECT_EQ(out, tmp.file("Canzio.ini") + "\n");
    std::printf("stored: %s", text(tmp.file("Canzio.ini")).c_str());

    Csines snd;
    std::vector<int16_t> probe;  // the music's second second at 44100 Hz
    for (int k = 0; k < 4410; ++k) {
        int16_t v = int16_t(std::lround(std::clamp(snd.at(1.0 + k / 44100.0), -1.0, 1.0) * 32767));
        probe.push_back(v);
        probe.push_back(v);
    }
    struct {
        uint32_t rate;
        uint16_t tag, chans, bits;
    } cases[] = {{22050, 1, 1, 16}, {32000, 1, 2, 8}, {44100, 1, 2, 16}, {48000, 1, 2, 24}, {88200, 1, 1, 32},
                 {96000, 3, 2, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bits, " + std::to_string(c.chans) +
                     " channels");
        const std::string music = tmp.file("music" + std::to_string(c.rate) + ".wav");
        ASSERT_TRUE(writefile(music, sinewave(snd, c.rate, c.tag, c.chans, c.bits, 4.0)));
        const std::string take = tmp.file("take" + std::to_string(c.rate) + ".wav");
        ASSERT_EQ(runto(prog, {"record", music, "-o", take, "-q"}, out, tmp.file("log")), 0) << out;
        const std::vector<int16_t> t = wavframes(take);
        ASSERT_FALSE(t.empty());
        double k = 0;
        int at = findnear(probe, t, 44100, 44100 / 2, k);
        ASSERT_GE(at, 0);
        EXPECT_GT(k, 0.8);
        const int off = at - 44100;
        std::printf("%6u Hz: the take is %+.2f ms off the music\n", c.rate, off / 44.1);
        EXPECT_LE(std::abs(off), 220) << "more than 5 ms off: " << off / 44.1 << " ms";
    }
}

// The server going away is said, the take kept beside an older one of its name (which stays as it
// was), and the exit status is 1.
TEST(Recloop, ServerGoneDuringRecordAndPlayIsSaid) {
    for (int which = 0; which < 3; ++which) {
        Cpulse server;
        if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
        unsetenv("CANZIO_AUDIO");
        Ctmpdir tmp;
        const std::string prog = std::string(CANZIO_BIN) + "/canzio";
        const std::string music = tmp.file("music.wav"), take = tmp.file("take.wav"), log = tmp.file("log");
        ASSERT_TRUE(writefile(music, mkwav(Cwavspec{}, noise(44100 * 20))));
        const std::vector<unsigned char> older = mkwav(Cwavspec{}, noise(4410));
        ASSERT_TRUE(writefile(take, older));
        std::vector<std::string> args;
        std::string says;
        if (which == 0) {
            args = {"record", "-o", take, "--seconds", "20", "-q"};
            says = "canzio: record: sound input lost (System default); the take so far is in " + tmp.file("take-partial.wav") + "\n";
        } else if (which == 1) {
            args = {"play", music, "-q"};
            says = "canzio: play: " + music + ": sound output lost (System default)\n";
        } else {
            Cmidiwriter w(480, 0);
            w.track();
            for (int i = 0; i < 60; ++i) {
                w.noteon(i ? 240 : 0, 0, 60, 100);
                w.noteoff(240, 0, 60);
            }
            w.endtrack();
            ASSERT_TRUE(w.save(tmp.file("long.mid")));
            args = {"play", tmp.file("long.mid"), "--midi-out", "0", "-q"};
            says = "canzio: play: " + tmp.file("long.mid") + ": sound output lost (Canzio synthesizer)\n";
        }
        SCOPED_TRACE(args[0] + " " + args[1]);
        pid_t pid = spawnlogged(prog, args, log);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        server.stop();
        const auto t0 = std::chrono::steady_clock::now();
        int rc = waitfor(pid);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(readfile(take) == older) << "the older take was replaced";
#ifndef NDEBUG
        // A sanitizer or debug build may not have captured anything two seconds in (then the
        // loss is only found when the take ends, as "nothing was captured"): it only reports.
        if (which == 0) {
            std::printf("record, server gone: exit %d after %.1f s: %s", rc, secs, text(log).c_str());
            continue;
        }
#endif
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(text(log), says);
        EXPECT_LT(secs, 12);
        // The monitor only delivers while the sink plays: what there was is kept, as a valid take.
        if (which == 0) {
            EXPECT_TRUE(std::filesystem::exists(tmp.file("take-partial.wav")));
        }
    }
}

}  // namespace

namespace {

// A device of one channel (a USB microphone): opened in its own format and converted, for the take
// and for play-back; the music recorded from the monitor is in the take.
TEST(Recloop, MonoDeviceRecordsAndPlays) {
    Cpulse server(false, true);
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    const std::string prog = std::string(CANZIO_BIN) + "/canzio";
    const std::string music = tmp.file("music.wav"), take = tmp.file("take.wav");
    auto sound = noise(44100 * 3);
    for (size_t i = 1; i < sound.size(); i += 2) sound[i] = sound[i - 1];  // the same on both sides
    ASSERT_TRUE(writefile(music, mkwav(Cwavspec{}, sound)));
    std::string said;
    ASSERT_EQ(runto(prog, {"play", music, "-q"}, said, tmp.file("log")), 0) << said;
    ASSERT_EQ(runto(prog, {"record", music, "-o", take, "-q"}, said, tmp.file("log")), 0)
        << said;
    const std::vector<int16_t> t = wavframes(take);
    ASSERT_GT(t.size() / 2, size_t(44100 * 2));
    double c = 0;
    EXPECT_GE(findlag(sound.data() + 2 * 44100, t.data(), int(t.size() / 2), 4410, c), 0);
    EXPECT_GT(c, 0.9);
}

}  // namespace
