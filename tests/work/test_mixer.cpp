// The audio mixer's work: gains, offsets, separator, trimming, saturation, the effects path, stopping,
// other sample rates and formats, and a disk that fills up.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>

#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "base/settings.h"
#include "platform/notify.h"
#include "platform/pcm.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "synth/rendctx.h"
#include "synth/reverb.h"
#include "work/avijob.h"
#include "work/mixer.h"

namespace {

constexpr int sr = 44100;

// Interleaved stereo samples: frame i is fn(i) on both sides, or (fn(i), -fn(i)) when mirrored.
std::vector<int16_t> tone(int frames, const std::function<int(int)>& fn, bool mirrored = false) {
    std::vector<int16_t> v(2 * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = int16_t(fn(i));
        v[2 * i + 1] = int16_t(mirrored ? -fn(i) : fn(i));
    }
    return v;
}
int sine(int i) { return int(20000 * std::sin(i * 0.0627)); }  // about 440 Hz

struct Cwave {
    bool ok = false;
    std::vector<int16_t> v;  // interleaved
    size_t frames() const { return v.size() / 2; }
};
Cwave readwave(const std::string& path) {
    Cwave w;
    Cmsgrec quiet;
    Cwavfil f(path);
    if (!f.openrd()) return w;
    w.v.resize(2 * size_t(f.getframes()));
    w.ok = f.getframes() == 0 || f.rddata(w.v.data(), uint32_t(w.v.size() * 2));
    // The header and the file's length agree.
    w.ok = w.ok && std::filesystem::file_size(path) == wavhdrlen + 4 * w.frames();
    return w;
}

class Mixer : public ::testing::Test {
protected:
    Mixer() : mix(set) {}
    std::string in(int n, const std::vector<int16_t>& samples, uint32_t rate = sr) {
        Cwavspec s;
        s.rate = rate;
        std::string p = dir.file("in" + std::to_string(n) + ".wav");
        writefile(p, mkwav(s, samples));
        return p;
    }
    // Output and inputs chosen, the given check boxes; runs the mix to its end.
    Cwave run(const std::vector<std::string>& inputs, bool trim = false, bool norm = false) {
        mix.setfile(0, out());
        for (size_t i = 0; i < inputs.size(); ++i) mix.setfile(int(i) + 1, inputs[i]);
        mix.trim = trim;
        mix.normflag = norm;
        return finish();
    }
    Cwave finish() {
        if (!mix.startmix()) return {};
        int steps = 0;
        while (mix.mixstep()) EXPECT_LT(++steps, 1000);
        return readwave(out());
    }
    std::string out() const { return dir.file("out.wav"); }
    Ctmpdir dir;
    Csettings set;
    Cmixer mix;
    Cmsgrec msgs;
};

TEST_F(Mixer, GainsFromVolumeAndPanAndTheSharedVolume) {
    std::string a = in(1, tone(100, sine));
    mix.setfile(0, out());
    EXPECT_EQ(mix.state, Cmixer::none);
    const int shared[] = {20, 10, 6, 5};
    for (int n = 1; n <= 4; ++n) {
        mix.setfile(n, a);
        for (int i = 1; i <= n; ++i) EXPECT_EQ(mix.slot[i].volume, shared[n - 1]) << n << " inputs";
    }
    EXPECT_EQ(mix.state, Cmixer::ready);
    mix.clear(2);
    EXPECT_EQ(mix.slot[1].volume, 6);
    EXPECT_EQ(mix.slot[2].volume, 0);

    struct {
        int slot, volume, pan, left, right;
    } cases[] = {
        {1, 20, 5, 100, 100}, {1, 10, 5, 50, 50}, {1, 20, 10, 0, 100}, {1, 20, 0, 100, 0},
        {1, 20, 7, 60, 100},  {1, 5, 2, 25, 10},  {0, 10, 5, 100, 100}, {0, 20, 5, 150, 150},
        {0, 0, 5, 50, 50},    {0, 20, 8, 60, 150},
    };
    for (const auto& c : cases) {
        mix.setvolume(c.slot, c.volume);
        mix.setpan(c.slot, c.pan);
        EXPECT_EQ(mix.slot[c.slot].lgain, c.left) << c.slot << " " << c.volume << " " << c.pan;
        EXPECT_EQ(mix.slot[c.slot].rgain, c.right) << c.slot << " " << c.volume << " " << c.pan;
    }
    mix.reset();
    EXPECT_EQ(mix.state, Cmixer::none);
    EXPECT_FALSE(mix.effects);
    EXPECT_TRUE(mix.trim);
    EXPECT_TRUE(mix.normflag);
}

TEST_F(Mixer, OneInputAtFullVolumeIsTheInput) {
    auto v = tone(3 * sr + 123, sine, true);
    Cwave w = run({in(1, v)});
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.v, v);
    EXPECT_EQ(mix.result, Cmixer::done);
    EXPECT_EQ(mix.state, Cmixer::ready);
    EXPECT_TRUE(msgs.boxes.empty());
}

TEST_F(Mixer, TwoAndFourInputsShareTheLevel) {
    auto v = tone(sr, [](int i) { return (i % 200) * 100 - 10000; });
    std::string a = in(1, v);
    Cwave two = run({a, a});
    ASSERT_TRUE(two.ok);
    ASSERT_EQ(two.v.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(two.v[i], 2 * (v[i] * 50 / 100)) << i;
    Cwave four = run({a, a, a, a});
    ASSERT_TRUE(four.ok);
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(four.v[i], 4 * (v[i] * 25 / 100)) << i;
}

TEST_F(Mixer, LoudSumsAndOutputGainSaturate) {
    auto v = tone(sr, [](int i) { return i % 2 ? 30000 : -30000; });
    std::string a = in(1, v);
    mix.setfile(0, out());
    mix.setfile(1, a);
    mix.setvolume(0, 20);  // 150 %
    mix.trim = mix.normflag = false;
    Cwave w = finish();
    ASSERT_TRUE(w.ok);
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(w.v[i], v[i] > 0 ? 32767 : -32767) << i;

    // Two inputs at full volume add up past full scale.
    mix.setfile(2, a);
    mix.setvolume(0, 10);
    mix.setvolume(1, 20);
    mix.setvolume(2, 20);
    w = finish();
    ASSERT_TRUE(w.ok);
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(w.v[i], v[i] > 0 ? 32767 : -32767) << i;
}

TEST_F(Mixer, OffsetsDelayOrSkipAnInput) {
    auto v = tone(3 * sr, [](int i) { return 1000 + i % 20000; });
    std::string a = in(1, v);
    mix.setfile(0, out());
    mix.setfile(1, a);
    mix.trim = mix.normflag = false;

    mix.setoffset(1, -1500000);
    Cwave w = finish();
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), size_t(3 * sr + sr * 3 / 2));
    for (size_t i = 0; i < size_t(sr * 3); ++i) ASSERT_EQ(w.v[i], 0) << i;  // 1.5 s, both channels
    EXPECT_TRUE(std::equal(v.begin(), v.end(), w.v.begin() + sr * 3));

    mix.setoffset(1, 1500000);
    w = finish();
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), size_t(sr * 3 / 2));
    EXPECT_TRUE(std::equal(v.begin() + sr * 3, v.end(), w.v.begin()));
}

TEST_F(Mixer, SeparatorAppendsSilence) {
    auto v = tone(sr, sine);
    mix.setfile(0, out());
    mix.setfile(1, in(1, v));
    mix.setoffset(0, parseoffset("2.00"));
    mix.normflag = mix.trim = false;
    Cwave w = finish();
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), size_t(3 * sr));
    EXPECT_TRUE(std::equal(v.begin(), v.end(), w.v.begin()));
    EXPECT_TRUE(std::all_of(w.v.begin() + 2 * sr, w.v.end(), [](int16_t x) { return x == 0; }));
}

TEST_F(Mixer, TrimCutsTheQuietEndAndKeepsTheStart) {
    // 1.2 s at most 13 (a song's lead-in), then 1 s of tone, then 1.3 s of near silence: the mix
    // starts where its input starts, so lyrics timed to the song stay in time with it.
    auto v = tone(sr * 35 / 10, [](int i) { return i < sr * 12 / 10 || i >= sr * 22 / 10 ? (i % 27) - 13 : sine(i) | 1; });
    std::string a = in(1, v);
    Cwave w = run({a}, true);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), size_t(sr * 22 / 10));
    EXPECT_TRUE(std::equal(w.v.begin(), w.v.end(), v.begin()));

    Cwave whole = run({a}, false);
    EXPECT_EQ(whole.frames(), v.size() / 2);

    // Quiet throughout: the mix still ends once the input is used up, and says there is no sound.
    std::string q = in(2, tone(5 * sr, [](int i) { return i % 10; }));
    mix.clear(1);
    Cwave none = run({q}, true, true);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(mix.result, Cmixer::silent);
    EXPECT_TRUE(msgs.has(mixmsg::nosound));
}

TEST_F(Mixer, NormalizeRaisesThePeak) {
    auto v = tone(sr, [](int i) { return int(1000 * std::sin(i * 0.01)); });
    Cwave w = run({in(1, v)}, false, true);
    ASSERT_TRUE(w.ok);
    int peak = 0;
    for (int16_t x : w.v) peak = std::max(peak, std::abs(int(x)));
    EXPECT_GT(peak, 32700);
    EXPECT_LE(peak, 32767);
    EXPECT_EQ(mix.result, Cmixer::done);
}

TEST_F(Mixer, StopLeavesAValidShorterFile) {
    auto v = tone(10 * sr, sine);
    mix.setfile(0, out());
    mix.setfile(1, in(1, v));
    mix.setoffset(0, 5000000);  // no separator after a stop
    mix.trim = mix.normflag = false;
    ASSERT_TRUE(mix.startmix());
    EXPECT_EQ(mix.state, Cmixer::mixing);
    EXPECT_TRUE(mix.mixstep());
    EXPECT_TRUE(mix.mixstep());
    EXPECT_EQ(mix.timetext(), "00:02 / 00:10");
    EXPECT_EQ(mix.percent(), 20);
    mix.stop();
    EXPECT_EQ(mix.state, Cmixer::ready);
    EXPECT_EQ(mix.result, Cmixer::stopped);
    Cwave w = readwave(out());
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), size_t(2 * sr));
    EXPECT_TRUE(std::equal(w.v.begin(), w.v.end(), v.begin()));
}

TEST_F(Mixer, EffectsPathEndsWithTheWholeMix) {
    // Neutral effects: no reverb, chorus or delay, no master gain or make-up, so each value comes
    // out as v * 32767 / 32768 truncated, and the reverb's tail of zeros after it.
    set.revamt = set.choramt = set.dlyamt = 0;
    set.mastervol = set.complevel = 0;
    const int n = 5 * sr + 777;  // longer than the limiter's look-ahead
    auto v = tone(n, [](int i) { return 500 + (i * 7) % 30000; }, true);
    mix.effects = true;
    Cwave w = run({in(1, v)});
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), size_t(n) + Creverb::taillen());
    for (int i = 0; i < 2 * n; ++i)
        ASSERT_NEAR(w.v[i], int(v[i] * 32767.0 / 32768.0), 1) << "value " << i;
    for (size_t i = 2 * size_t(n); i < w.v.size(); ++i) ASSERT_EQ(w.v[i], 0);

    // Trimming cuts the tail again; the default effects still give the whole mix and its echoes.
    w = run({in(1, v)}, true);
    EXPECT_EQ(w.frames(), size_t(n));
    set = Csettings();
    w = run({in(1, v)}, true);
    ASSERT_TRUE(w.ok);
    EXPECT_GE(w.frames(), size_t(n));
    double last = 0;
    for (size_t i = 2 * (size_t(n) - sr); i < 2 * size_t(n); ++i) last += std::abs(w.v[i]);
    EXPECT_GT(last / (2 * sr), 1000);  // the last second of the mix is there, and loud
}

TEST_F(Mixer, OtherRatesAndSampleFormatsAreConverted) {
    // 1 s at 22050 Hz: one second at 44100 Hz, the same pitch.
    const int n = 22050;
    auto v = tone(n, [](int i) { return int(16000 * std::sin(2 * M_PI * 441 * i / 22050.0)); });
    Cwave w = run({in(1, v, 22050)});
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), size_t(sr));
    int crossings = 0;
    for (size_t i = 2 * 100; i + 2 < w.v.size() - 200; i += 2) crossings += (w.v[i] < 0) != (w.v[i + 2] < 0);
    EXPECT_NEAR(crossings, 2 * 441 * (sr - 150) / sr, 4);

    // Mono, 8-bit and float are converted: each gives the same mix as the 16-bit stereo file.
    auto mono = tone(sr, [](int i) { return int(16000 * std::sin(2 * M_PI * 441 * i / 44100.0)); });
    std::vector<int16_t> m;
    for (size_t i = 0; i < mono.size(); i += 2) m.push_back(mono[i]);
    Cwavspec s;
    s.chans = 1;
    s.align = 2;
    writefile(dir.file("mono.wav"), mkwav(s, m));
    w = run({dir.file("mono.wav")});
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.v, mono);
    s.tag = 3;
    s.bits = 32;
    s.align = 4;
    std::vector<int16_t> fl;  // the same samples as 32-bit float, two 16-bit halves each
    for (int16_t x : m) {
        float f = x / 32768.0f;
        uint32_t u;
        std::memcpy(&u, &f, 4);
        fl.push_back(int16_t(u & 0xffff));
        fl.push_back(int16_t(u >> 16));
    }
    writefile(dir.file("float.wav"), mkwav(s, fl));
    w = run({dir.file("float.wav")});
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.v, mono);

    // Another format: refused before anything is written, with a box that names the file.
    s = Cwavspec();
    s.tag = 2;
    s.bits = 4;
    s.align = 1;
    std::string p = dir.file("odd.wav");
    writefile(p, mkwav(s, tone(sr, sine)));
    std::filesystem::remove(out());
    msgs.boxes.clear();
    mix.reset();
    mix.setfile(0, out());
    mix.setfile(1, p);
    EXPECT_FALSE(mix.startmix());
    EXPECT_FALSE(std::filesystem::exists(out()));
    ASSERT_FALSE(msgs.boxes.empty());
    EXPECT_EQ(msgs.boxes.back().caption, "Invalid Wave file");
    EXPECT_NE(msgs.last().find("odd.wav is not"), std::string::npos);
    EXPECT_EQ(mix.state, Cmixer::ready);
}

TEST_F(Mixer, EmptyAndCorruptInputs) {
    auto v = tone(sr, sine);
    std::string good = in(1, v);
    std::string empty = in(2, {});
    mix.setfile(0, out());
    mix.setfile(1, good);
    mix.setfile(2, empty);
    EXPECT_FALSE(mix.startmix());
    EXPECT_EQ(msgs.last(), "The WAVE file in2.wav is empty\nPlease select another WAVE file and try again");

    // A corrupt input fails the mix too: the others alone are not the mix asked for.
    std::string bad = dir.file("bad.wav");
    writefile(bad, std::string("RIFF....not a wave file at all, just text of some length.........."));
    mix.setfile(2, bad);
    mix.setvolume(1, 20);
    mix.normflag = mix.trim = false;
    EXPECT_FALSE(mix.startmix());
    EXPECT_TRUE(msgs.has("The WAVE file bad.wav appears to be corrupt\nPlease select another WAVE file and try again"));
    EXPECT_FALSE(std::filesystem::exists(out()));

    // The output may not be one of the inputs: creating it would empty that input.
    mix.setfile(0, good);
    EXPECT_FALSE(mix.startmix());
    EXPECT_EQ(msgs.last(), mixmsg::sameout);
    EXPECT_EQ(readwave(good).v, v);

    EXPECT_FALSE(mix.setfile(1, dir.file("song.mp3")));
    EXPECT_EQ(msgs.boxes.back().caption, "Invalid file type");
    EXPECT_EQ(mix.slot[1].path, good);
}

// Preview and Play through the clock-paced null device, run fast.
TEST_F(Mixer, PreviewAndPlayRunToTheirEnd) {
    if (!plat::nullaudio()) GTEST_SKIP() << "needs CANZIO_AUDIO=null";
    plat::setnullspeed(20);
    plat::Cevqueue q;
    int changes = 0;
    mix.changed = [&] { ++changes; };
    auto v = tone(3 * sr + 100, sine);
    mix.setfile(0, out());
    mix.setfile(1, in(1, v));
    ASSERT_TRUE(mix.startpreview(-1, &q));
    EXPECT_EQ(mix.state, Cmixer::previewing);
    // A slider moved while previewing counts from the next second on.
    mix.setvolume(1, 4);
    EXPECT_EQ(mix.slot[1].lgain, 20);
    EXPECT_TRUE(q.pump([&] { return mix.state == Cmixer::ready; }, 10000));
    EXPECT_GE(mix.pos, mix.total);
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(std::filesystem::exists(out()));  // a preview writes nothing

    mix.trim = mix.normflag = false;
    ASSERT_TRUE(finish().ok);
    EXPECT_TRUE(mix.outexists());
    ASSERT_TRUE(mix.startplay(-1, &q));
    EXPECT_EQ(mix.state, Cmixer::playing);
    EXPECT_TRUE(q.pump([&] { return mix.state == Cmixer::ready; }, 10000));
    EXPECT_NEAR(mix.pos, mix.total, 1);

    // Stopped half-way, the device is closed and the mixer ready.
    ASSERT_TRUE(mix.startplay(-1, &q));
    mix.stop();
    EXPECT_EQ(mix.state, Cmixer::ready);
    q.pump([] { return false; }, 100);
    EXPECT_EQ(mix.state, Cmixer::ready);
    mix.changed = nullptr;
    plat::setnullspeed(1);
    EXPECT_TRUE(msgs.boxes.empty()) << msgs.last();
}

TEST(MixerField, OffsetTextAndSpin) {
    struct {
        const char* text;
        double us;
        const char* shown;
    } cases[] = {
        {"0", 0, "0.00"},           {"1.5", 1500000, "1.50"},        {"-1.5", -1500000, "-1.50"},
        {"59.994", 59994000, "59.99"}, {"60", 60000000, "1:0.00"},   {"1:30.25", 90250000, "1:30.25"},
        {"-1:30", -90000000, "-1:30.00"}, {"2:5", 125000000, "2:5.00"}, {"90", 90000000, "1:30.00"},
        {"abc", 0, "0.00"},         {"", 0, "0.00"},                 {"-0.5", -500000, "-0.50"},
    };
    for (const auto& c : cases) {
        double us = parseoffset(c.text);
        EXPECT_NEAR(us, c.us, 0.5) << c.text;
        EXPECT_EQ(showoffset(us), c.shown) << c.text;
        EXPECT_NEAR(parseoffset(showoffset(us)), us, 5000) << c.text;
    }
    EXPECT_DOUBLE_EQ(spinoffset(0, true, false), 10000);
    EXPECT_DOUBLE_EQ(spinoffset(0, false, false), -10000);
    EXPECT_DOUBLE_EQ(spinoffset(0, false, true), 0);       // the separator stays at 0
    EXPECT_DOUBLE_EQ(spinoffset(5000, false, true), 5000);  // its remainder below 0.01 s
    EXPECT_DOUBLE_EQ(spinoffset(25000, false, true), 15000);
    EXPECT_DOUBLE_EQ(spinoffset(maxoffset, true, false), maxoffset);
    EXPECT_DOUBLE_EQ(spinoffset(-maxoffset, false, false), -maxoffset);

    Csettings s;
    Cmixer m(s);
    m.setoffset(0, -3000000);
    EXPECT_EQ(m.slot[0].offset, 0);  // a negative separator would cut the mix
    m.setoffset(1, -1e12);
    EXPECT_EQ(m.slot[1].offset, -maxoffset);
}

// The output on a file system that fills up during the mix: the mix stops with the box, nothing is
// reported as done, and whatever file is left reads as a valid WAVE file.
TEST_F(Mixer, FullDiskStopsWithItsMessage) {
    std::string small = dir.file("small");
    std::filesystem::create_directory(small);
    bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") == 0;
    rlimit old{};
    if (!mounted) {
        // No tmpfs to be had: the same failure through the file size limit.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = 300000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    }
    std::string o = small + "/out.wav";
    mix.setfile(0, o);
    mix.setfile(1, in(1, tone(5 * sr, sine)));
    mix.trim = false;
    bool started = mix.startmix();
    while (started && mix.mixstep()) {
    }
    bool valid = !std::filesystem::exists(o) || readwave(o).ok;
    if (mounted)
        ::umount2(small.c_str(), MNT_DETACH);
    else
        setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(started);
    EXPECT_TRUE(valid);
    EXPECT_EQ(mix.result, Cmixer::failed);
    EXPECT_EQ(mix.state, Cmixer::ready);
    ASSERT_FALSE(msgs.boxes.empty());
    EXPECT_EQ(msgs.boxes.back().text, mixmsg::nowav);
    EXPECT_EQ(msgs.boxes.back().caption, "WAVE file error");
}

}  // namespace
