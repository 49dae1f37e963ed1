// A song made in another key, at another speed, or without its guide melody, as a user runs it:
// the exports keep to the changed time line and key, and the guide melody goes or softens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <unistd.h>

#include "exsupport.h"
#include "support/tmpdir.h"
#include <fstream>
#include <iterator>

namespace {

const std::string sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Runs the built program in a temporary directory that every test owns for its life.
class KeyCli : public ::testing::Test {
protected:
    void SetUp() override {
        canzio = std::string(CANZIO_BINDIR) + "/canzio";
        // Skipping in SetUp skips every test of this fixture when the binary is not executable.
        if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    }
    int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
        // The command runs inside the temporary directory with TMPDIR pointing there, so relative
        // outputs and temporary files land in it; args are passed as given, so callers quote paths
        // themselves.
        return shell("cd " + quote(dir.path()) + " && TMPDIR=" + quote(dir.path()) + " " + quote(canzio) + " " + args, out,
                     err);
    }
    std::string song(const std::string& name, const Cfixsong& s) {
        std::string p = dir.file(name);
        writefile(p, fixbytes(s));
        return p;
    }
    std::string canzio;
    Ctmpdir dir;
};

// The melody on channel 1 under the syllables, a bass on channel 2, a drum; a tempo change half way.
Cfixsong tune(bool melody = true, bool others = true) {
    Cfixsong s;
    s.tags = {"@TKey Song", "@TSinger"};
    // The tempo changes at tick 1920, from 500,000 to 400,000 µs a beat.
    s.tempos = {{0, 500000}, {1920, 400000}};
    const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int i = 0; i < 8; ++i) {
        const uint32_t t = 480 + uint32_t(i) * 480;
        // Syllables fall on ticks 480 to 3840; i = 0 and i = 4 begin a line, giving the two LRC
        // lines expected later.
        s.lyrics.push_back({t, (i % 4 == 0 ? "/la" : "la")});
        if (melody) s.notes.push_back({t, 400, 0, keys[i]});
        // The bass on the second channel plays keys 40 to 47, under each syllable.
        if (others) s.notes.push_back({t, 400, 1, 40 + i});
    }
    if (others) s.notes.push_back({480, 100, 9, 38});
    return s;
}

std::vector<double> lrctimes(const std::string& text) {
    std::vector<double> v;
    // Only [mm:ss.ff] stamps match, so [01:02.50] gives 62.5 s, while tags such as title or artist
    // are skipped.
    std::regex re("\\[(\\d+):(\\d+\\.\\d+)\\]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        v.push_back(std::stod((*it)[1]) * 60 + std::stod((*it)[2]));
    return v;
}

// The samples of a 16-bit WAVE file as the program writes it.
std::vector<int16_t> wavframes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The samples start 8 bytes after the first "data" found, past the chunk's tag and size; the
    // size field is not read and an odd trailing byte is dropped.
    const size_t at = b.find("data");
    if (at == std::string::npos || b.size() < at + 8) return {};
    std::vector<int16_t> v((b.size() - at - 8) / 2);
    std::memcpy(v.data(), b.data() + at + 8, v.size() * 2);
    return v;
}

double rms(const std::vector<int16_t>& v) {
    double s = 0;
    for (int16_t x : v) s += double(x) * x;
    // An empty file has an RMS of 0, which also guards the division.
    return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

}  // namespace

TEST_F(KeyCli, UltrastarFollowsKeyAndSpeed) {
    if (access(sf2.c_str(), R_OK) != 0) GTEST_SKIP() << "no General MIDI SoundFont";
    // Both skips come first, before anything is built.
    if (access((std::string(CANZIO_BINDIR) + "/RU3Zevor").c_str(), X_OK) != 0) GTEST_SKIP() << "no MP3 encoder";
    const std::string kar = song("key.kar", tune());
    std::filesystem::create_directories(dir.file("plain"));
    std::filesystem::create_directories(dir.file("moved"));
    std::string out, err;
    ASSERT_EQ(run("make " + quote(kar) + " --ultrastar -o plain -q --bank " + quote(sf2), &out, &err), 0) << err;
    // Speed 80 stretches every time by 1 / 0.8 = 1.25 and transpose 2 raises each pitch by two.
    ASSERT_EQ(run("make " + quote(kar) + " --ultrastar -o moved -q --transpose 2 --speed 80 --bank " + quote(sf2), &out,
                  &err),
              0)
        << err;
    // The output folder and file are named from the two tags, artist then title.
    const std::string name = "/Singer - Key Song/Singer - Key Song.txt";
    Cusfile a = parseus(readtext(dir.file("plain") + name)), b = parseus(readtext(dir.file("moved") + name));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    std::vector<Cusline> na, nb;
    for (const Cusline& l : a.body)
        if (l.type == ':') na.push_back(l);
    for (const Cusline& l : b.body)
        if (l.type == ':') nb.push_back(l);
    ASSERT_EQ(na.size(), 8u);
    ASSERT_EQ(nb.size(), na.size());
    for (size_t i = 0; i < na.size(); ++i) {
        EXPECT_EQ(nb[i].pitch, na[i].pitch + 2) << i;
        // Tolerance is 10,000 µs, 10 ms.
        EXPECT_NEAR(b.time(nb[i].start), a.time(na[i].start) * 1.25, 10000.0) << i;
        EXPECT_NEAR(b.time(nb[i].start + nb[i].len), a.time(na[i].start + na[i].len) * 1.25, 10000.0) << i;
    }
}

TEST_F(KeyCli, LyricTimesFollowTheSpeed) {
    const std::string kar = song("key.kar", tune());
    std::string out, err;
    for (const char* f : {"lrc", "ass"}) {
        SCOPED_TRACE(f);
        ASSERT_EQ(run(std::string("lyrics ") + quote(kar) + " -q --format " + f + " -o plain." + f, &out, &err), 0) << err;
        ASSERT_EQ(run(std::string("lyrics ") + quote(kar) + " -q --speed 80 --format " + f + " -o slow." + f, &out, &err),
                  0)
            << err;
    }
    std::vector<double> a = lrctimes(readtext(dir.file("plain.lrc"))), b = lrctimes(readtext(dir.file("slow.lrc")));
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), a.size());
    // LRC times are in seconds, so 0.01 is one hundredth.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i] * 1.25, 0.01) << i;
    // ASS: the time of every syllable, the line's start plus the karaoke durations before it (the
    // lines' lead-in and hold are fixed times around the sung part, not points of the song).
    auto asstimes = [](const std::string& t) {
        std::vector<double> v;
        std::regex line("Dialogue: [^,]*,(\\d+):(\\d+):(\\d+\\.\\d+),[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,(.*)");
        std::regex k("\\{\\\\k(\\d+)\\}([^{]*)");
        for (auto it = std::sregex_iterator(t.begin(), t.end(), line); it != std::sregex_iterator(); ++it) {
            double at = std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]);
            const std::string text = (*it)[4];
            for (auto s = std::sregex_iterator(text.begin(), text.end(), k); s != std::sregex_iterator(); ++s) {
                // A \k with empty text advances the time without being a syllable: start
                // 0:00:01.00 then {\k50}{\k25}la puts "la" at 1.50 s.
                if (!(*s)[2].str().empty()) v.push_back(at);
                at += std::stod((*s)[1]) / 100.0;
            }
        }
        return v;
    };
    std::vector<double> c = asstimes(readtext(dir.file("plain.ass"))), d = asstimes(readtext(dir.file("slow.ass")));
    ASSERT_EQ(c.size(), 8u);
    ASSERT_EQ(c.size(), d.size());
    // ASS stamps have centisecond steps, so slack is 15 ms.
    for (size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(d[i], c[i] * 1.25, 0.015) << i;
}

// The guide melody off is the song without the melody's notes; soft is 12 dB down.
TEST_F(KeyCli, RenderGuideOffAndSoft) {
    if (access(sf2.c_str(), R_OK) != 0) GTEST_SKIP() << "no General MIDI SoundFont";
    // The same song three ways: whole, without the melody's notes, and melody alone.
    const std::string full = song("full.kar", tune()), without = song("without.kar", tune(false)),
                      alone = song("alone.kar", tune(true, false));
    const std::string opts = " -q --no-normalize --threads 1 --bank " + quote(sf2);
    std::string out, err;
    ASSERT_EQ(run("render " + quote(full) + " --guide off -o off.wav" + opts, &out, &err), 0) << err;
    ASSERT_EQ(run("render " + quote(without) + " -o without.wav" + opts, &out, &err), 0) << err;
    std::vector<int16_t> a = wavframes(dir.file("off.wav")), b = wavframes(dir.file("without.wav"));
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    std::vector<int16_t> diff(a.size());
    // The difference is clamped to 16 bits before its RMS is taken.
    for (size_t i = 0; i < a.size(); ++i) diff[i] = int16_t(std::clamp(int(a[i]) - int(b[i]), -32768, 32767));
    EXPECT_LT(rms(diff), rms(b) * 0.01) << "the melody is left out, nothing else";

    ASSERT_EQ(run("render " + quote(alone) + " -o on.wav" + opts, &out, &err), 0) << err;
    ASSERT_EQ(run("render " + quote(alone) + " --guide soft -o soft.wav" + opts, &out, &err), 0) << err;
    // -12 dB is an RMS ratio of about 0.251; 20·log10 of the ratio must land within half a dB.
    const double db = 20 * std::log10(rms(wavframes(dir.file("soft.wav"))) / rms(wavframes(dir.file("on.wav"))));
    EXPECT_NEAR(db, -12.0, 0.5);
    // A wrong value is refused with a clear line.
    EXPECT_NE(run("render " + quote(alone) + " --guide loud -o x.wav" + opts, &out, &err), 0);
    EXPECT_NE(err.find("--guide wants on, soft or off"), std::string::npos) << err;
}
