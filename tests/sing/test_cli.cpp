// canzio score: the score of a take on the terminal and as JSON, and its one-line errors.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "jsonread.h"
#include "audio/wavmaker.h"
#include "midi/midfil.h"
#include "support/midiwriter.h"
#include "singfix.h"
#include "support/spawn.h"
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

// A song of syllables on A (440 Hz), half a second each, and a singer holding a tone.
bool asong(const std::string& kar, int syllables) {
    Cmidiwriter mw(96, 1);
    mw.track();
    mw.noteon(96, 0, 69, 100);
    mw.lyric(0, "la");
    for (int i = 1; i < syllables; ++i) {
        mw.noteoff(96, 0, 69);
        mw.noteon(0, 0, 69, 100);
        mw.lyric(0, "la");
    }
    mw.noteoff(96, 0, 69);
    mw.endtrack();
    return mw.save(kar);
}

bool atone(const std::string& path, double hz, double secs) {
    std::vector<int16_t> v;
    for (int i = 0; i < int(44100 * secs); ++i) {
        const int16_t x = int16_t(8000 * std::sin(2 * M_PI * hz * i / 44100.0));
        v.push_back(x);
        v.push_back(x);
    }
    return writefile(path, mkwav({}, v));
}

std::string text(const std::string& path) {
    const auto b = readfile(path);
    return std::string(b.begin(), b.end());
}

TEST(Scorecli, RecordScoresTheTakeWhenItEnds) {
    Ctmpdir dir;
    const std::string kar = dir.file("A.kar"), input = dir.file("voice.wav"), take = dir.file("take.wav");
    ASSERT_TRUE(asong(kar, 4));
    ASSERT_TRUE(atone(input, 440, 6));
    std::string out, err;
    const std::string env = "CANZIO_AUDIO=null CANZIO_AUDIO_IN=" + q(input) + " ";
    ASSERT_EQ(canzio("record " + q(kar) + " -o " + q(take) + " --score --quiet", out, err, dir, env), 0) << err;
    EXPECT_NE(out.find("Score "), std::string::npos) << out;
    const auto b = readfile(dir.file("take.score.json"));
    Cjson j;
    ASSERT_TRUE(Cjsonreader(std::string(b.begin(), b.end())).read(j));
    EXPECT_EQ(j["take"].s, take);
    EXPECT_GE(j["score"].n, 9000);
    // Sung two semitones up at 90 %: scored against the song as it was played, and noted so.
    ASSERT_TRUE(atone(input, 440 * std::pow(2.0, 2 / 12.0), 6));
    ASSERT_EQ(canzio("record " + q(kar) + " -o " + q(take) + " --score --key 2 --speed 90 --quiet", out, err, dir, env), 0)
        << err;
    ASSERT_TRUE(Cjsonreader(text(dir.file("take.score.json"))).read(j));
    EXPECT_GE(j["score"].n, 9000);
    EXPECT_EQ(j["key"].n, 2);
    EXPECT_EQ(j["speed"].n, 90);
    EXPECT_NE(text(take + ".keys").find("key=2\nspeed=90\n"), std::string::npos) << text(take + ".keys");
    ASSERT_EQ(canzio("score --json " + q(take) + " " + q(kar), out, err, dir), 0) << err;
    ASSERT_TRUE(Cjsonreader(out).read(j));
    EXPECT_GE(j["score"].n, 9000);
    // Only a song has a melody to score.
    EXPECT_EQ(canzio("record " + q(input) + " -o " + q(take) + " --score", out, err, dir, env), 2);
    EXPECT_NE(err.find("--score needs the song"), std::string::npos) << err;
}

// Ctrl-C while a take is sung over an older one: the older take and its score stay byte for byte,
// the fragment goes beside them, and nothing is scored over the older score.
TEST(Scorecli, CtrlCKeepsTheOlderTakeAndScore) {
    Ctmpdir dir;
    const std::string kar = dir.file("A.kar"), input = dir.file("voice.wav"), take = dir.file("take.wav");
    ASSERT_TRUE(asong(kar, 40));
    ASSERT_TRUE(atone(input, 440, 25));
    const std::string older = "RIFF an older take", olderscore = "{\"score\": 9876}\n";
    ASSERT_TRUE(writefile(take, older));
    ASSERT_TRUE(writefile(dir.file("take.score.json"), olderscore));
    setenv("CANZIO_AUDIO", "null", 1);
    setenv("CANZIO_AUDIO_IN", input.c_str(), 1);
    const pid_t pid = spawnlogged(std::string(CANZIO_BINDIR) + "/canzio",
                                  {"record", kar, "-o", take, "--score", "-q"}, dir.file("log.txt"));
    usleep(2500000);
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    unsetenv("CANZIO_AUDIO_IN");
    const std::string log = text(dir.file("log.txt"));
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 130) << log;
    EXPECT_EQ(text(take), older);
    EXPECT_EQ(text(dir.file("take.score.json")), olderscore);
    EXPECT_GT(readfile(dir.file("take-partial.wav")).size(), 44100u * 4) << log;
    EXPECT_NE(log.find(take + " is unchanged; " + dir.file("take-partial.wav") + " holds the take so far"),
              std::string::npos)
        << log;
}

// Takes sung in another key or tempo: --key and --speed, or the note the Recorder keeps beside the take.
TEST(Scorecli, KeyAndTempoAsPlayed) {
    if (defaultbank().empty()) GTEST_SKIP() << "the default bank is not packed (./run.sh build)";
    Ctmpdir dir;
    const std::string song = demosong();
    Cmidfil mf(song);
    ASSERT_TRUE(mf.rdmidi());
    Csheet sh;
    std::string err, out;
    ASSERT_TRUE(loadsheet(mf, -1, sh, err)) << err;
    struct {
        int key, speed;
        std::string opts;
    } cases[] = {{2, 100, "--key 2"}, {0, 90, "--speed 90"}, {-3, 110, "--key -3 --speed 110"}};
    for (const auto& c : cases) {
        Csheet played = sh;
        playsheet(played, Cplayed(c.key, c.speed / 100.0));
        const std::string take = dir.file("take" + std::to_string(c.key) + "_" + std::to_string(c.speed) + ".wav");
        ASSERT_TRUE(rendertake(played, 0, 0, take));
        Cjson j;
        ASSERT_EQ(canzio("score --json " + c.opts + " " + q(take) + " " + q(song), out, err, dir), 0) << err;
        ASSERT_TRUE(Cjsonreader(out).read(j)) << out;
        EXPECT_GE(j["score"].n, 9000) << c.opts;
        // The same from the note beside the take, as the Recorder writes it.
        ASSERT_TRUE(writefile(take + ".keys", "key=" + std::to_string(c.key) + "\nspeed=" + std::to_string(c.speed) +
                                                  "\nsong=" + song + "\n"));
        ASSERT_EQ(canzio("score " + q(take) + " " + q(song), out, err, dir), 0) << err;
        EXPECT_NE(err.find("as played"), std::string::npos) << err;
        ASSERT_EQ(canzio("score --json " + q(take) + " " + q(song), out, err, dir), 0) << err;
        ASSERT_TRUE(Cjsonreader(out).read(j)) << out;
        EXPECT_GE(j["score"].n, 9000) << c.opts << " from the .keys file";
        // Options win over the note: as written, the take is out of key or out of time.
        ASSERT_EQ(canzio("score --json --key 0 --speed 100 " + q(take) + " " + q(song), out, err, dir), 0) << err;
        ASSERT_TRUE(Cjsonreader(out).read(j)) << out;
        EXPECT_LE(j["score"].n, 6000) << c.opts << " as written";
    }
    // A full disk is said as one.
    const std::string take = dir.file("take2_100.wav");
    const std::string cmd = std::string(CANZIO_BINDIR) + "/canzio score -q " + q(take) + " " + q(song) +
                            " >/dev/full 2>" + dir.file("full.txt");
    const int st = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
    EXPECT_NE(text(dir.file("full.txt")).find("disk full"), std::string::npos) << text(dir.file("full.txt"));
    // A note that says something else is refused, naming it.
    ASSERT_TRUE(writefile(take + ".keys", std::string("key=40\n")));
    EXPECT_EQ(canzio("score " + q(take) + " " + q(song), out, err, dir), 1);
    EXPECT_NE(err.find(".keys: line 1"), std::string::npos) << err;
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
        {"score --melody 10 a.wav " + q(song), 2, "drum channel"},
        {"score --key 13 a.wav " + q(song), 2, "from -12 to 12"},
        {"score --speed 49 a.wav " + q(song), 2, "from 50 to 150"},
        {"lyrics --melody 10 " + q(song), 2, "drum channel"},
        {"render --transpose 25 " + q(song), 2, "--transpose wants a whole number from -24 to 24"},
        {"render --reverb 2 " + q(song), 2, "--reverb wants a number from -1 to 1"},
        {"make --speed 20 " + q(song), 2, "--speed wants a percentage"},
        {"make --dynamics loud " + q(song), 2, "--dynamics wants classic or gm"},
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
