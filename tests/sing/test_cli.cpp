// canzio score: the score of a take on the terminal and as JSON, and its one-line errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>

#include "jsonread.h"
#include "audio/wavmaker.h"
#include "midi/midfil.h"
#include "support/midiwriter.h"
#include "singfix.h"
#include "support/tmpdir.h"

namespace {

// Runs the program; out gets standard output, err standard error.
int canzio(const std::string& args, std::string& out, std::string& err, const Ctmpdir& dir,
           const std::string& env = "") {
    const std::string o = dir.file("out.txt"), e = dir.file("err.txt");
    const std::string cmd = env + std::string(CANZIO_BINDIR) + "/canzio " + args + " >" + o + " 2>" + e;
    const int st = std::system(cmd.c_str());
    auto b = readfile(o), c = readfile(e);
    out.assign(b.begin(), b.end());
    err.assign(c.begin(), c.end());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string q(const std::string& s) { return "'" + s + "'"; }

TEST(Scorecli, JsonOfATakeMadeFromTheSong) {
    if (defaultbank().empty()) GTEST_SKIP() << "the default bank is not packed (./run.sh build)";
    Ctmpdir dir;
    const std::string song = demosong();
    Cmidfil mf(song);
    ASSERT_TRUE(mf.rdmidi());
    Csheet sh;
    std::string err, out;
    ASSERT_TRUE(loadsheet(mf, -1, sh, err)) << err;
    const std::string take = dir.file("take \"1\".wav");
    ASSERT_TRUE(rendertake(sh, -12, 60000, take));

    ASSERT_EQ(canzio("score --json " + q(take) + " " + q(song), out, err, dir), 0) << err;
    EXPECT_EQ(err, "");
    Cjson j;
    ASSERT_TRUE(Cjsonreader(out).read(j)) << out;
    EXPECT_EQ(j["take"].s, take);
    EXPECT_EQ(j["song"].s, song);
    EXPECT_EQ(j["difficulty"].s, "medium");
    EXPECT_EQ(j["melody"].n, sh.mel.chan + 1);
    EXPECT_GE(j["score"].n, 9000);
    EXPECT_LE(j["score"].n, 10000);
    EXPECT_NEAR(j["notes"].n + j["bonus"].n, j["score"].n, 1);
    EXPECT_GE(j["delay_ms"].n, 60);
    EXPECT_NEAR(j["cents"].n, 0, 20);
    EXPECT_LE(j["hit"].n, j["beats"].n);
    ASSERT_EQ(j["lines"].kind, Cjson::array);
    ASSERT_EQ(j["lines"].a.size(), sh.lines.size());
    double sum = 0;
    for (const Cjson& l : j["lines"].a) {
        for (const char* k : {"line", "start", "end", "text", "beats", "hit", "score", "rating"})
            EXPECT_TRUE(l.has(k)) << k;
        EXPECT_TRUE(l["rating"].s == "perfect" || l["rating"].s == "good") << l["rating"].s;
        sum += l["score"].n;
    }
    EXPECT_NEAR(sum, j["score"].n, double(sh.lines.size()));

    // The terminal's table: the score and a row per line.
    ASSERT_EQ(canzio("score --difficulty hard " + q(take) + " " + q(song), out, err, dir), 0) << err;
    EXPECT_EQ(out.rfind("Score ", 0), 0u) << out;
    EXPECT_NE(out.find("(hard)"), std::string::npos);
    EXPECT_NE(out.find(" ms late (forgiven)"), std::string::npos) << out;
}

// A song of four syllables on A (440 Hz), half a second each, recorded from a singer holding A.
TEST(Scorecli, RecordScoresTheTakeWhenItEnds) {
    Ctmpdir dir;
    const std::string kar = dir.file("A.kar"), input = dir.file("voice.wav"), take = dir.file("take.wav");
    Cmidiwriter mw(96, 1);
    mw.track();
    mw.noteon(96, 0, 69, 100);
    mw.lyric(0, "la");
    for (int i = 1; i < 4; ++i) {
        mw.noteoff(96, 0, 69);
        mw.noteon(0, 0, 69, 100);
        mw.lyric(0, "la");
    }
    mw.noteoff(96, 0, 69);
    mw.endtrack();
    ASSERT_TRUE(mw.save(kar));
    std::vector<int16_t> v;
    for (int i = 0; i < 44100 * 6; ++i) {
        const int16_t x = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        v.push_back(x);
        v.push_back(x);
    }
    ASSERT_TRUE(writefile(input, mkwav({}, v)));
    std::string out, err;
    const std::string env = "CANZIO_AUDIO=null CANZIO_AUDIO_IN=" + q(input) + " ";
    ASSERT_EQ(canzio("record " + q(kar) + " -o " + q(take) + " --score --quiet", out, err, dir, env), 0) << err;
    EXPECT_NE(out.find("Score "), std::string::npos) << out;
    const auto b = readfile(dir.file("take.score.json"));
    Cjson j;
    ASSERT_TRUE(Cjsonreader(std::string(b.begin(), b.end())).read(j));
    EXPECT_EQ(j["take"].s, take);
    EXPECT_GE(j["score"].n, 9000);
    // Only a song has a melody to score.
    EXPECT_EQ(canzio("record " + q(input) + " -o " + q(take) + " --score", out, err, dir, env), 2);
    EXPECT_NE(err.find("--score needs the song"), std::string::npos) << err;
}

TEST(Scorecli, OneLineErrors) {
    Ctmpdir dir;
    std::string out, err;
    const std::string song = demosong();
    ASSERT_TRUE(writefile(dir.file("empty.wav"), std::string("RIFF")));
    struct {
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        {"score " + q(song), 2, "give the take and the song"},
        {"score --difficulty expert a.wav " + q(song), 2, "easy, medium or hard"},
        {"score --melody 17 a.wav " + q(song), 2, "from 1 to 16"},
        {"score " + q(dir.file("none.wav")) + " " + q(song), 1, "none.wav"},
        {"score " + q(dir.file("empty.wav")) + " " + q(song), 1, "empty.wav"},
        {"score " + q(dir.file("empty.wav")) + " " + q(dir.file("empty.wav")), 1, "could not be read"},
        {"score " + q(dir.file("empty.wav")) + " " + q(song) + " --melody 16", 2, "no melody fits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canzio(c.args, out, err, dir), c.code) << c.args << "\n" << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

}  // namespace
