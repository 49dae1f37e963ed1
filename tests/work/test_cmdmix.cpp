// 'canzio mix': the inputs' offset, volume and pan, the output options, and the one line of a failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../encode/encsupport.h"
#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

namespace {

class MixCli : public ::testing::Test {
protected:
    // Every test in the fixture is skipped when the binary is missing.
    void SetUp() override {
        canzio = bindir() + "/canzio";
        if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    }
    // Writes a WAVE file in which every sample equals value. align is the bytes per frame of
    // 16-bit samples, for example 4 for stereo.
    std::string wave(const std::string& name, int frames, int value, uint16_t chans = 2) {
        Cwavspec s;
        s.chans = chans;
        s.align = uint16_t(2 * chans);
        std::vector<int16_t> v(size_t(frames) * chans, int16_t(value));
        std::string p = dir.file(name);
        writefile(p, mkwav(s, v));
        return p;
    }
    // Reads the file back as interleaved stereo: 2 samples per frame, and rddata takes a byte
    // count, 2 per sample. Returns empty when the file cannot be opened, which makes the size
    // assertions fail.
    std::vector<int16_t> samples(const std::string& path) {
        Cmsgrec quiet;
        Cwavfil f(path);
        if (!f.openrd()) return {};
        std::vector<int16_t> v(2 * size_t(f.getframes()));
        f.rddata(v.data(), uint32_t(v.size() * 2));
        return v;
    }
    std::string canzio;
    Ctmpdir dir;
};

TEST_F(MixCli, InputsWithOffsetVolumeAndPan) {
    std::string a = wave("a.wav", 44100, 8000), b = wave("b.wav", 44100, 4000), o = dir.file("o.wav");
    // a one second later at full volume; b at half volume, all left; output at 150 %, one second appended.
    Cprogout r = runprog(canzio, {"mix", a + "@-1:20", b + ":10:0", "-o", o, "--volume", "20", "--separator",
                                  "1", "--no-normalize", "--no-trim", "-q"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<int16_t> v = samples(o);
    // 3 seconds of stereo frames: b's second, a's second after its one-second offset, and the
    // one-second separator.
    ASSERT_EQ(v.size(), size_t(2 * 3 * 44100));
    // b is 4000 at half volume, which is 2000, times 150 % gives 3000. Pan 0 leaves the right
    // channel at 0.
    EXPECT_EQ(v[0], 3000);              // b left only: 2000 * 150 %
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2 * 44100], 12000);     // a alone: 8000 * 150 %
    EXPECT_EQ(v[2 * 44100 + 1], 12000);
    // Index 2*2*44100 is the first sample of the third second, where the appended silence starts.
    EXPECT_EQ(v[2 * 2 * 44100], 0);     // the separator
}

// With the default options a song's lead-in stays: the mix starts where the song starts.
TEST_F(MixCli, DefaultsKeepTheLeadIn) {
    Cwavspec s;
    std::vector<int16_t> song(2 * 3 * 44100, 0), take(2 * 3 * 44100, 0);
    // The song is silent for 44100 frames, then a nonzero ramp. Index 88200 gives 88200 % 2000 -
    // 1000 = -800, so the first sound is at frame 44100.
    for (size_t i = 2 * 44100; i < song.size(); ++i) song[i] = int16_t(i % 2000 - 1000);
    // The take sounds from frame 88200 to frame 110250, well after the song starts.
    for (size_t i = 2 * 2 * 44100; i < 2 * 44100 * 5 / 2; ++i) take[i] = 3000;
    const std::string a = dir.file("song.wav"), b = dir.file("take.wav"), o = dir.file("o.wav");
    writefile(a, mkwav(s, song));
    writefile(b, mkwav(s, take));
    Cprogout r = runprog(canzio, {"mix", a, b, "-o", o, "-q"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<int16_t> v = samples(o);
    ASSERT_GE(v.size(), size_t(2 * 44100 + 2));
    size_t first = 0;
    while (first < v.size() && v[first] == 0) ++first;
    EXPECT_EQ(first / 2, size_t(44100));
}

TEST_F(MixCli, Failures) {
    std::string a = wave("a.wav", 4410, 8000), o = dir.file("o.wav");
    struct {
        std::vector<std::string> args;
        int code;
        std::string line;
    } cases[] = {
        {{"mix", a}, 2, "give one to four input WAVE files and -o OUT.wav; see 'canzio mix --help'"},
        {{"mix", a, "-o", dir.file("o.txt")}, 2, dir.file("o.txt") + ": the output must be a WAVE file (.wav)"},
        {{"mix", a, a, a, a, a, "-o", o}, 2, "at most four input files"},
        {{"mix", a + ":21", "-o", o}, 2, a + ":21: the volume wants a whole number from 0 to 20"},
        {{"mix", a + ":5:11", "-o", o}, 2, a + ":5:11: the pan wants a whole number from 0 to 10"},
        {{"mix", a + "@x", "-o", o}, 2, a + "@x: the offset wants seconds, as in @-1.5"},
        {{"mix", a, "-o", a}, 2, "the output " + a + " is the input " + a + "; choose another output file"},
        {{"mix", dir.file("none.wav"), "-o", o}, 1, dir.file("none.wav") + ": no such file"},
        {{"mix", a, "-o", o, "--separator", "-2"}, 2, "--separator cannot be negative"},
        {{"mix", a, "-o", o, "--pan", "11"}, 2, "--pan wants a whole number from 0 to 10"},
        {{"mix", a, "-o", o, "--bogus"}, 1, "unknown option '--bogus'; see 'canzio mix --help'"},
    };
    // Every failure is exactly one line with the "canzio: mix: " prefix. The table expects status
    // 2 for the argument checks it covers, and 1 for a missing input and an unknown option.
    for (const auto& c : cases) {
        Cprogout r = runprog(canzio, c.args);
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.out, "canzio: mix: " + c.line + "\n");
    }
}

// An input that cannot be used fails the mix: the other input alone is not the mix asked for.
TEST_F(MixCli, AnUnusableInputFailsTheMix) {
    std::string a = wave("a.wav", 4410, 8000), o = dir.file("o.wav");
    writefile(dir.file("empty.wav"), std::string());
    writefile(dir.file("text.wav"), std::string("some words, not sound"));
    // The explicit length of 16 keeps the embedded NUL bytes, which would otherwise end the
    // literal after "RIFF\x24". The result is a header that stops right after the "fmt " tag.
    writefile(dir.file("cut.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    // Zero frames gives a well-formed file with no sound, which gets its own message.
    wave("silent.wav", 0, 0);
    struct {
        std::string name, why;
    } cases[] = {
        {"empty.wav", "not a WAVE file, or a damaged one"},
        {"text.wav", "not a WAVE file, or a damaged one"},
        {"cut.wav", "not a WAVE file, or a damaged one"},
        {"silent.wav", "the WAVE file holds no sound"},
    };
    for (const auto& c : cases) {
        Cprogout r = runprog(canzio, {"mix", dir.file(c.name), a, "-o", o});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.out, "canzio: mix: " + dir.file(c.name) + ": " + c.why + "\n");
        // A failed mix must not create the output file, not even a partial one.
        EXPECT_NE(access(o.c_str(), F_OK), 0) << c.name;
    }
    // The path written is the last line.
    Cprogout r = runprog(canzio, {"mix", a, "-o", o, "-q"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, o + "\n");
}

}  // namespace
