// Songs of the data folder rendered at one loudness, as FFmpeg's own meter reads them: 'render
// --normalize loudness' and 'batch' (which does so by default), and 'render' by the peak.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "encsupport.h"
#include "support/tmpdir.h"

namespace {

// Integrated loudness and true peak of a file by 'ffmpeg -af ebur128=peak=true' (its summary).
bool ffmeter(const std::string& wav, double& lufs, double& tp) {
    Cprogout r = runprog(which("ffmpeg"), {"-hide_banner", "-nostats", "-i", wav, "-af", "ebur128=peak=true", "-f", "null", "-"});
    const size_t s = r.out.rfind("Summary:");
    if (r.code != 0 || s == std::string::npos) return false;
    const size_t i = r.out.find("I:", s), p = r.out.find("Peak:", s);
    if (i == std::string::npos || p == std::string::npos) return false;
    lufs = std::atof(r.out.c_str() + i + 2);
    tp = std::atof(r.out.c_str() + p + 5);
    return true;
}

}  // namespace

TEST(LoudCli, SongsComeOutAtOneLoudnessByFfmpegsMeter) {
    const std::string canzio = bindir() + "/canzio", bank = bindir() + "/DAVODezo.csf";
    if (access(canzio.c_str(), X_OK) != 0 || access(bank.c_str(), R_OK) != 0) GTEST_SKIP() << "canzio or its bank is not built";
    if (which("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<std::string> songs = {datafile("pedrolcl__dmidiplayer/examples__Negra_Sombra.kar"),
                                            datafile("fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar")};
    for (const auto& s : songs)
        if (access(s.c_str(), R_OK) != 0) GTEST_SKIP() << "the test data folder is missing";
    Ctmpdir dir;
    double lufs = 0, tp = 0;
    for (size_t k = 0; k < songs.size(); ++k) {
        SCOPED_TRACE(songs[k]);
        const std::string out = dir.file("song" + std::to_string(k) + ".wav");
        Cprogout r = runprog(canzio, {"render", "-q", "--bank", bank, songs[k], "-o", out, "--normalize", "loudness"});
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_TRUE(ffmeter(out, lufs, tp));
        EXPECT_NEAR(lufs, -16, 0.5);
        EXPECT_LE(tp, -1.0);
    }
    // A target of one's own; and by the peak, short of its true-peak ceiling.
    Cprogout r = runprog(canzio, {"render", "-q", "--bank", bank, songs[0], "-o", dir.file("t.wav"), "--normalize", "loudness=-20"});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_TRUE(ffmeter(dir.file("t.wav"), lufs, tp));
    EXPECT_NEAR(lufs, -20, 0.5);
    r = runprog(canzio, {"render", "-q", "--bank", bank, songs[0], "-o", dir.file("p.wav")});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_TRUE(ffmeter(dir.file("p.wav"), lufs, tp));
    EXPECT_LE(tp, -0.3);
    EXPECT_GT(tp, -1.0);
    // A batch normalises to the loudness without being asked.
    r = runprog(canzio, {"batch", "-q", "--bank", bank, "--to", "wav", "-o", dir.file("lib"), songs[1]});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_TRUE(ffmeter(dir.file("lib/assets__music__demo__Dont be Cruel.wav"), lufs, tp));
    EXPECT_NEAR(lufs, -16, 0.5);
    EXPECT_LE(tp, -1.0);
    // A value it cannot take is one line and no file.
    r = runprog(canzio, {"render", "-q", "--bank", bank, songs[0], "-o", dir.file("x.wav"), "--normalize", "loud"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("--normalize wants peak, loudness or loudness=LUFS"), std::string::npos) << r.out;
    EXPECT_NE(access(dir.file("x.wav").c_str(), F_OK), 0);
}
