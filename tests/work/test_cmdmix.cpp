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
    void SetUp() override {
        canzio = bindir() + "/canzio";
        if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    }
    std::string wave(const std::string& name, int frames, int value, uint16_t chans = 2) {
        Cwavspec s;
        s.chans = chans;
        s.align = uint16_t(2 * chans);
        std::vector<int16_t> v(size_t(frames) * chans, int16_t(value));
        std::string p = dir.file(name);
        writefile(p, mkwav(s, v));
        return p;
    }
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
    ASSERT_EQ(v.size(), size_t(2 * 3 * 44100));
    EXPECT_EQ(v[0], 3000);              // b left only: 2000 * 150 %
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2 * 44100], 12000);     // a alone: 8000 * 150 %
    EXPECT_EQ(v[2 * 44100 + 1], 12000);
    EXPECT_EQ(v[2 * 2 * 44100], 0);     // the separator
}

TEST_F(MixCli, Failures) {
    std::string a = wave("a.wav", 4410, 8000), o = dir.file("o.wav");
    std::string mono = wave("mono.wav", 4410, 8000, 1);
    struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"mix", a}, "give one to four input WAVE files and -o OUT.wav; see 'canzio mix --help'"},
        {{"mix", a, "-o", dir.file("o.txt")}, dir.file("o.txt") + ": the output must be a WAVE file (.wav)"},
        {{"mix", a, a, a, a, a, "-o", o}, "at most four input files"},
        {{"mix", a + ":21", "-o", o}, a + ":21: the volume wants a whole number from 0 to 20"},
        {{"mix", a + ":5:11", "-o", o}, a + ":5:11: the pan wants a whole number from 0 to 10"},
        {{"mix", a + "@x", "-o", o}, a + "@x: the offset wants seconds, as in @-1.5"},
        {{"mix", dir.file("none.wav"), "-o", o}, dir.file("none.wav") + ": no such file"},
        {{"mix", a, "-o", o, "--separator", "-2"}, "--separator cannot be negative"},
        {{"mix", a, "-o", o, "--pan", "11"}, "--pan wants a whole number from 0 to 10"},
        {{"mix", a, "-o", o, "--bogus"}, "unknown option '--bogus'; see 'canzio mix --help'"},
    };
    for (const auto& c : cases) {
        Cprogout r = runprog(canzio, c.args);
        EXPECT_EQ(r.code, 1) << c.line;
        EXPECT_EQ(r.out, "canzio: mix: " + c.line + "\n");
    }
    // A mono input is refused with the mixer's box, and nothing is written.
    Cprogout r = runprog(canzio, {"mix", a, mono, "-o", o});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Invalid Wave file: The WAVE file mono.wav is not"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("canzio: mix: nothing was mixed"), std::string::npos) << r.out;
    EXPECT_NE(access(o.c_str(), F_OK), 0);
}

}  // namespace
