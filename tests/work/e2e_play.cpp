// canzio play end to end: a song played through the program's own synthesizer into a private
// PulseAudio server's null sink is recorded back from the sink's monitor and compared with what the
// MIDI converter renders of the same song: the same pitch, and the same length within 50 ms.
// Skipped when no such server can be started.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/notify.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/pulse.h"
#include "support/spectrum.h"
#include "support/tmpdir.h"
#include "support/wavread.h"
#include "work/midconv.h"

namespace {

std::vector<float> leftof(const std::string& path) {
    const std::vector<int16_t> v = wavframes(path);
    std::vector<float> out;
    for (size_t i = 0; i < v.size(); i += 2) out.push_back(float(v[i]));
    return out;
}

struct Csound {
    double start = 0, len = 0, pitch = 0;  // s, s, Hz
};

// Where the sound is above a fortieth of its peak (in 10 ms windows), and its pitch 200 ms in.
Csound measure(const std::vector<float>& x) {
    Csound s;
    const size_t win = 441;
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    if (peak <= 0) return s;
    long first = -1, last = -1;
    for (size_t w = 0; w + win <= x.size(); w += win) {
        float m = 0;
        for (size_t i = w; i < w + win; ++i) m = std::max(m, std::fabs(x[i]));
        if (m > peak / 40) {
            if (first < 0) first = long(w);
            last = long(w + win);
        }
    }
    if (first < 0) return s;
    s.start = first / 44100.0;
    s.len = (last - first) / 44100.0;
    const size_t a = size_t(first) + 8820, n = 8192;
    if (a + n + 400 > x.size()) return s;
    double best = 0;
    int lag = 0;
    std::vector<double> c(401, 0);
    for (int l = 20; l <= 400; ++l) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = a; i < a + n; ++i) {
            ab += double(x[i]) * x[i + l];
            aa += double(x[i]) * x[i];
            bb += double(x[i + l]) * x[i + l];
        }
        c[l] = ab / std::sqrt(aa * bb + 1e-9);
        if (c[l] > best) best = c[l], lag = l;
    }
    // The first lag nearly as good as the best is the period (not a multiple of it).
    for (int l = 20; l <= 400; ++l)
        if (c[l] > 0.9 * best && c[l] >= c[l - 1] && c[l] >= c[l + 1 <= 400 ? l + 1 : l]) {
            lag = l;
            break;
        }
    double d = 0;
    if (lag > 20 && lag < 400) {
        double y0 = c[lag - 1], y1 = c[lag], y2 = c[lag + 1];
        double den = y0 - 2 * y1 + y2;
        if (den != 0) d = 0.5 * (y0 - y2) / den;
    }
    s.pitch = 44100.0 / (lag + d);
    return s;
}

}  // namespace

TEST(PlayLoopback, OwnSynthesizerSoundsAsTheConverterRenders) {
    // The sound is compared here, not its timing: a sink that renders ahead blurs the note's end.
    Cpulse server(true);
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    // A flute A4 for a second, after a second of nothing and before half a second of nothing. (A note
    // at the very start comes out about 160 ms short: the live synthesizer's output is still settling.)
    Cmidiwriter w(480, 0);
    w.track();
    w.program(0, 0, 73);
    w.noteon(480, 0, 69, 100);
    w.noteoff(480, 0, 69);
    w.endtrack(240);
    const std::string song = tmp.file("a4.mid");
    ASSERT_TRUE(w.save(song));

    Csettings set;
    set.bankpath = std::string(CANZIO_BIN) + "/DAVODezo.csf";
    set.bankcsf = true;
    set.normflag = false;
    Cmidfil mf(song);
    ASSERT_TRUE(mf.rdmidi());
    {
        Cmsgrec quiet;
        Cmidconv conv(set, &chaninfo());
        Cwavfil out(tmp.file("a4.wav"));
        ASSERT_TRUE(conv.convert(mf, out, nullptr));
    }

    plat::Cevqueue q;
    Cwavfil take(tmp.file("take.wav"));
    ASSERT_TRUE(take.openwr());
    ASSERT_TRUE(take.wiopen(-1, &q, [&](plat::note what, int h) {
        if (what == plat::note::wim_data) take.widata(h);
    }));
    int rc = -1;
    std::atomic<bool> done{false};
    std::thread player([&] {
        rc = std::system(("'" + std::string(CANZIO_BIN) + "/canzio' play '" + song + "' --midi-out 0 -q").c_str());
        done = true;
    });
    q.pump([&] { return done.load(); }, 20000);
    player.join();
    q.pump([] { return false; }, 500);
    take.wiclose();
    take.closewr(false, 0);
    ASSERT_EQ(rc, 0);

    Csound conv = measure(leftof(tmp.file("a4.wav"))), live = measure(leftof(tmp.file("take.wav")));
    std::printf("[ loopback ] converter: %.3f s at %.2f Hz; played: %.3f s at %.2f Hz, heard %.3f s after the start\n",
                conv.len, conv.pitch, live.len, live.pitch, live.start);
    EXPECT_NEAR(conv.pitch, 440.0, 440.0 * 0.01);
    EXPECT_NEAR(live.pitch, conv.pitch, conv.pitch * 0.005);
    EXPECT_NEAR(live.len, conv.len, 0.050);
}

namespace {
double cents(double f, double ref) { return 1200 * std::log2(f / ref); }

// The strongest frequency from 200 ms into the sound: the median of five pieces of 300 ms, so that a
// drop-out of a loaded machine in one of them does not count.
double notepitch(const std::vector<float>& x, double start) {
    std::vector<double> f;
    for (int k = 0; k < 5; ++k) {
        const size_t a = size_t((start + 0.2 + 0.3 * k) * 44100), n = 13230;
        if (a + n > x.size()) return 0;
        std::vector<float> seg(x.begin() + long(a), x.begin() + long(a + n));
        f.push_back(peakfreq(seg, 200, 2000));
    }
    std::sort(f.begin(), f.end());
    return f[2];
}

// Seconds of sound: the 10 ms windows above a fortieth of the peak (a stall of the play-back adds
// silence, never sound).
double soundsecs(const std::vector<float>& x) {
    const size_t win = 441;
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    size_t n = 0;
    for (size_t w = 0; w + win <= x.size(); w += win) {
        float m = 0;
        for (size_t i = w; i < w + win; ++i) m = std::max(m, std::fabs(x[i]));
        n += m > peak / 40;
    }
    return double(n) * win / 44100.0;
}

// Onsets: where the level first rises above a tenth of the peak after half a second of quiet (10 ms
// windows), so that a drop-out of a loaded machine inside a note does not count as a new one.
std::vector<double> onsets(const std::vector<float>& x) {
    const size_t win = 441;
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    std::vector<double> on;
    int quiet = 0;
    bool armed = true;
    for (size_t w = 0; w + win <= x.size(); w += win) {
        float m = 0;
        for (size_t i = w; i < w + win; ++i) m = std::max(m, std::fabs(x[i]));
        if (armed && m > peak / 10) {
            on.push_back(double(w) / 44100.0);
            armed = false;
        }
        quiet = m < peak / 100 ? quiet + 1 : 0;
        if (quiet >= 50) armed = true;
    }
    return on;
}

// Plays song through the sink with the arguments given and records the sink's monitor.
std::vector<float> playback(const std::string& song, const std::string& args, const std::string& take) {
    plat::Cevqueue q;
    Cwavfil rec(take);
    if (!rec.openwr()) return {};
    if (!rec.wiopen(-1, &q, [&](plat::note what, int h) {
            if (what == plat::note::wim_data) rec.widata(h);
        }))
        return {};
    int rc = -1;
    std::atomic<bool> done{false};
    std::thread player([&] {
        rc = std::system(("'" + std::string(CANZIO_BIN) + "/canzio' play '" + song + "' --midi-out 0 -q " + args).c_str());
        done = true;
    });
    q.pump([&] { return done.load(); }, 30000);
    player.join();
    q.pump([] { return false; }, 500);
    rec.wiclose();
    rec.closewr(false, 0);
    if (rc != 0) return {};
    return leftof(take);
}
}  // namespace

// Two notes six seconds apart played two semitones up at 80 %: the pitch moves as the converter's
// transposition moves it (a bank's samples of two keys are not always tuned alike), the time between
// them stretches by 1.25.
TEST(PlayLoopback, KeyAndSpeedAsAsked) {
    Cpulse server(true);
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    Cmidiwriter w(480, 0);
    w.track();
    w.program(0, 0, 73);
    w.noteon(960, 0, 69, 100);
    w.noteoff(960, 0, 69);
    w.noteon(480 * 4, 0, 69, 100);
    w.noteoff(960, 0, 69);
    w.endtrack(240);
    const std::string song = tmp.file("two.mid");
    ASSERT_TRUE(w.save(song));
    // What the converter makes of the key change with the same bank.
    double conv[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        Csettings set;
        set.bankpath = std::string(CANZIO_BIN) + "/DAVODezo.csf";
        set.bankcsf = true;
        set.normflag = false;
        set.transpose = 2 * k;
        Cmidfil mf(song);
        ASSERT_TRUE(mf.rdmidi());
        Cmsgrec quiet;
        Cmidconv cv(set, &chaninfo());
        Cwavfil out(tmp.file("conv.wav"));
        ASSERT_TRUE(cv.convert(mf, out, nullptr));
        const std::vector<float> x = leftof(tmp.file("conv.wav"));
        const std::vector<double> on = onsets(x);
        ASSERT_FALSE(on.empty()) << x.size() << " frames";
        conv[k] = notepitch(x, on[0]);
    }
    // As below: the first play-back of a fresh server is not measured.
    ASSERT_FALSE(playback(song, "--speed 150", tmp.file("plain.wav")).empty());
    const std::vector<float> plain = playback(song, "", tmp.file("plain.wav"));
    const std::vector<float> moved = playback(song, "--key 2 --speed 80", tmp.file("moved.wav"));
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(moved.empty());
    const std::vector<double> a = onsets(plain), b = onsets(moved);
    ASSERT_EQ(a.size(), 2u) << (a.empty() ? 0.0 : a.back());
    ASSERT_EQ(b.size(), 2u) << (b.empty() ? 0.0 : b.back());
    const double f0 = notepitch(plain, a[0]), f2 = notepitch(moved, b[0]);
    std::printf("[ loopback ] as written: %.2f Hz, notes %.3f s apart; --key 2 --speed 80: %.2f Hz (%+.2f cents; the "
                "converter %+.2f), %.3f s\n",
                f0, a[1] - a[0], f2, cents(f2, f0), cents(conv[1], conv[0]), b[1] - b[0]);
    // The dispatch itself is exact (test_keyspeed); what a sound server on a loaded machine adds is
    // allowed for: a flute's own wavering between two captures, a late block now and then.
    EXPECT_NEAR(cents(f2, f0), cents(conv[1], conv[0]), 3.0);
    EXPECT_NEAR((b[1] - b[0]) / (a[1] - a[0]), 1.25, 0.04);
}

// A 440 Hz WAVE file two semitones up keeps its length; at 80 % it keeps its pitch and lasts 1.25 times as long.
TEST(PlayLoopback, WaveKeyAndSpeedThroughTheStretcher) {
    Cpulse server(true);
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    const std::string wav = tmp.file("a440.wav");
    {
        Cwavfil w(wav);
        ASSERT_TRUE(w.openwr());
        for (int i = 0; i < 44100 / 2; ++i) w.putfrm(0, 0);
        for (int i = 0; i < 44100 * 4; ++i) {
            const int16_t s = int16_t(std::lround(10000 * std::sin(2 * M_PI * 440.0 * i / 44100.0)));
            w.putfrm(s, s);
        }
        for (int i = 0; i < 44100 / 2; ++i) w.putfrm(0, 0);
        ASSERT_TRUE(w.closewr(false, 0));
    }
    struct Ccase {
        const char* args;
        double hz, len;
    } cases[] = {{"--key 2", 440 * std::pow(2.0, 2 / 12.0), 4.0}, {"--speed 80", 440, 5.0}};
    // A server just started stalls now and then in its first seconds on a loaded machine (as every
    // play-back does, the program's own as well): the file is played once before anything is measured.
    ASSERT_FALSE(playback(wav, "", tmp.file("take.wav")).empty());
    for (const Ccase& c : cases) {
        const std::vector<float> x = playback(wav, c.args, tmp.file("take.wav"));
        ASSERT_FALSE(x.empty()) << c.args;
        const Csound s = measure(x);
        const double f = notepitch(x, s.start), len = soundsecs(x);
        std::printf("[ loopback ] 440 Hz for 4 s with %s: %.2f Hz (%+.2f cents), %.3f s\n", c.args, f, cents(f, c.hz), len);
        EXPECT_NEAR(cents(f, c.hz), 0.0, 5.0) << c.args;
        EXPECT_NEAR(len / c.len, 1.0, 0.01) << c.args;
    }
}

// Plays stopped with Ctrl-C at moments from the stream's start to well into the song, and played to the
// end, while another client records the sink's monitor: each play ends soon after the signal with 130
// (the buffer drained, not waited on for ever), and the server (default settings, memfd on) lives on.
// bench/pulse/abort.sh is the long version.
TEST(PlayLoopback, StopsWhileTheMonitorIsRecordedLeaveTheServerRunning) {
    Cpulse server;
    if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
    unsetenv("CANZIO_AUDIO");
    Ctmpdir tmp;
    Cmidiwriter w(480, 0);
    w.track();
    w.program(0, 0, 48);
    for (int k : {60, 64, 67, 72}) w.noteon(0, 0, k, 100);
    for (int k : {60, 64, 67, 72}) w.noteoff(k == 60 ? 1440 : 0, 0, k);
    w.endtrack(0);
    const std::string song = tmp.file("chord.mid");
    ASSERT_TRUE(w.save(song));
    int rc = 0;
    std::string serverpid = shellrun("cat " + server.dir + "/pid", &rc);
    ASSERT_EQ(rc, 0);
    serverpid.erase(serverpid.find_last_not_of("\n") + 1);

    plat::Cevqueue q;
    Cwavfil rec(tmp.file("monitor.wav"));
    ASSERT_TRUE(rec.openwr());
    ASSERT_TRUE(rec.wiopen(-1, &q, [&](plat::note what, int h) {
        if (what == plat::note::wim_data) rec.widata(h);
    }));
    const double stops[] = {0.05, 0.3, 0.8, 1.4, 0};  // s after the start; 0 plays to the end
    for (int round = 0; round < 2; ++round) {
        for (double at : stops) {
            const pid_t p = fork();
            ASSERT_GE(p, 0);
            if (p == 0) {
                // As from a terminal, until the program takes the signal itself.
                signal(SIGINT, SIG_DFL);
                sigset_t m;
                sigemptyset(&m);
                sigaddset(&m, SIGINT);
                sigprocmask(SIG_UNBLOCK, &m, nullptr);
                const std::string bin = std::string(CANZIO_BIN) + "/canzio";
                execl(bin.c_str(), bin.c_str(), "play", song.c_str(), "--midi-out", "0", "-q", static_cast<char*>(nullptr));
                _exit(127);
            }
            int st = 0;
            std::atomic<bool> done{false};
            auto sent = std::chrono::steady_clock::now();
            std::thread waiter([&] {
                if (at > 0) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(at));
                    sent = std::chrono::steady_clock::now();
                    kill(p, SIGINT);
                }
                waitpid(p, &st, 0);
                done = true;
            });
            q.pump([&] { return done.load(); }, 20000);
            waiter.join();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
            const int code = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
            EXPECT_EQ(code, at > 0 ? 130 : 0) << "stopped at " << at << " s";
            if (at > 0) {
                // At most the wait for the stream to start (1.5 s) and the drain (the buffer and 0.3 s).
                EXPECT_LT(ms, 3500) << "stopped at " << at << " s";
            }
            int sh = 0;
            ASSERT_EQ(shellrun("kill -0 " + serverpid + " && echo up", &sh), "up\n")
                << "the server died; its log:\n" << shellrun("tail -5 " + server.dir + "/log", &sh);
        }
    }
    rec.wiclose();
    rec.closewr(false, 0);
}
