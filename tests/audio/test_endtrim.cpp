// The end of a song for hosts: cut a second after the last frame above -60 dBFS, faded, the rest
// of the file untouched; nothing to cut leaves it; a failed write leaves nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio/endtrim.h"
#include "audio/wavfil.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

namespace {

// seconds of a 440 Hz tone at amp (of full scale) for sound seconds, then a tail at tail (of full
// scale) to the end.
void writesong(const std::string& path, double sound, double seconds, double amp, double tail) {
    Cwavfil w(path);
    w.setfmt();
    ASSERT_TRUE(w.openwr());
    for (long i = 0; i < long(seconds * 44100); ++i) {
        const double a = i < long(sound * 44100) ? amp : tail;
        const auto v = int16_t(std::lrint(32767 * a * std::sin(2 * M_PI * 440 * double(i) / 44100)));
        w.putfrm(v, int16_t(-v));
    }
    ASSERT_TRUE(w.closewr(false, 0));
}

std::vector<int16_t> frames(const std::string& path) {
    auto b = readfile(path);
    std::vector<int16_t> v(b.size() > wavhdrlen ? (b.size() - wavhdrlen) / 2 : 0);
    if (!v.empty()) std::memcpy(v.data(), b.data() + wavhdrlen, v.size() * 2);
    return v;
}

}  // namespace

TEST(Endtrim, CutsASecondAfterTheSoundDiesAway) {
    Ctmpdir dir;
    struct Case {
        double sound, seconds, tail;
        double want;  // seconds left
    } cases[] = {
        {3, 10, 0.0005, 4},  // seven seconds under -60 dB (about -66 dB) after the music
        {3, 10, 0, 4},       // digital silence
        {3, 3.5, 0, 3.5},    // less than the second kept: all of it
        {3, 10, 0.01, 10},   // a tail at -40 dB still sounds
        {0, 2, 0, 2},        // silence throughout: left for the warning about it
    };
    for (const Case& c : cases) {
        const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
        writesong(in, c.sound, c.seconds, 0.5, c.tail);
        const auto before = frames(in);
        std::string why;
        ASSERT_TRUE(endtrim(in, out, why)) << why;
        const auto got = frames(out);
        EXPECT_EQ(frames(in), before) << "the input is left as it was";
        ASSERT_EQ(got.size(), 2 * size_t(std::lrint(c.want * 44100))) << c.seconds << " " << c.tail;
        // The music itself is untouched, and the end fades to nothing.
        const size_t music = std::min(got.size(), 2 * size_t(c.sound * 44100));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(music), before.begin())) << c.tail;
        if (got.size() < before.size() && !got.empty()) {
            EXPECT_EQ(got[got.size() - 2], 0);
        }
    }
}

TEST(Endtrim, InPlaceAndFailures) {
    Ctmpdir dir;
    const std::string song = dir.file("song.wav");
    writesong(song, 2, 6, 0.5, 0);
    std::string why;
    ASSERT_TRUE(endtrim(song, song, why)) << why;
    EXPECT_EQ(frames(song).size(), 2 * size_t(3 * 44100));
    // Nothing more to cut: the file stays.
    const auto stamp = std::filesystem::last_write_time(song);
    ASSERT_TRUE(endtrim(song, song, why));
    EXPECT_EQ(std::filesystem::last_write_time(song), stamp);

    Cmsgrec rec;
    EXPECT_FALSE(endtrim(dir.file("missing.wav"), dir.file("x.wav"), why));
    EXPECT_NE(why.find("missing.wav"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
    // A folder that does not exist: nothing is left anywhere, the input stays.
    EXPECT_FALSE(endtrim(song, dir.file("no/such/out.wav"), why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(frames(song).size(), 2 * size_t(3 * 44100));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "song.wav") << e.path();
}
