#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "platform/notify.h"
#include "platform/pcm.h"
#include "platform/timer.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "work/recfix.h"
#include "work/recorder.h"

namespace {

class Clog : public Creclis {
public:
    explicit Clog(Crecorder*& r) : rec(r) {}
    void recorded() override { texts.push_back(rec->rectext()); }
    void stopped() override { ++stops; }
    void lyric(const Cevnode*) override { ++syll; }
    Crecorder*& rec;
    std::vector<std::string> texts;
    int stops = 0, syll = 0;
};

// The null devices, the wave input reading a file whose frames say where they stand.
class Rec : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CANZIO_AUDIO", "null", 1);
        input = dir.file("input.wav");
        ASSERT_TRUE(writeidx(input, 44100 * 12));
        setenv("CANZIO_AUDIO_IN", input.c_str(), 1);
        plat::setnullspeed(speed);
        rec = std::make_unique<Crecorder>(&q, &log);
        recp = rec.get();
        rec->settake(dir.file("take.wav"));
    }
    void TearDown() override {
        rec.reset();
        plat::setnullspeed(1);
        unsetenv("CANZIO_AUDIO_IN");
    }
    // Pumps the window queue until the recorder goes idle or ms have passed.
    bool pumpidle(int ms) {
        return q.pump([this] { return rec->state == Crecorder::idle; }, ms);
    }
    void pumpfor(int ms) {
        q.pump([] { return false; }, ms);
    }
    double speed = 10;
    Ctmpdir dir;
    std::string input;
    plat::Cevqueue q;
    Crecorder* recp = nullptr;
    Clog log{recp};
    std::unique_ptr<Crecorder> rec;
};

TEST_F(Rec, NothingPlayingRecordsEveryFrameUpToTheStop) {
    rec->kind = Crecorder::none;
    ASSERT_TRUE(rec->start());
    EXPECT_EQ(rec->state, Crecorder::recording);
    ASSERT_TRUE(q.pump([&] { return rec->recsecs() >= 5; }, 3000));
    EXPECT_EQ(log.texts.back(), "       00:05");
    // Half a buffer more, then stop: the part-filled buffer belongs to the take too.
    pumpfor(50);
    rec->stop();
    EXPECT_EQ(rec->state, Crecorder::idle);
    Ctakeinfo t = readtake(rec->takepath());
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.first, 0);
    EXPECT_GT(t.frames, 5 * 44100 + 44100 / 4);
    EXPECT_EQ(rec->lag(), 0);
    EXPECT_EQ(log.stops, 0);  // a stop asked for is not reported back
}

TEST_F(Rec, WavePlayBackEndsTheTakeAlignedToTheMusic) {
    // Slower than the others: a loaded machine delays the window's handling in real time.
    plat::setnullspeed(4);
    Cwavfil music(dir.file("music.wav"));
    ASSERT_TRUE(writetone(music.path, 44100 * 2 + 1000));
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "aligned");
        rec->setwave(&music);
        rec->kind = Crecorder::wave;
        rec->compensate = !raw;
        ASSERT_TRUE(rec->start());
        EXPECT_DOUBLE_EQ(rec->total, 1e6 * (44100 * 2 + 1000) / 44100);
        ASSERT_TRUE(pumpidle(5000));
        EXPECT_EQ(log.stops, raw ? 2 : 1);
        EXPECT_DOUBLE_EQ(rec->position, rec->total);
        Ctakeinfo t = readtake(rec->takepath());
        EXPECT_TRUE(t.valid);
        EXPECT_EQ(t.first, raw ? 0 : rec->lag());
        EXPECT_GE(rec->lag(), 0);
        EXPECT_LT(rec->lag(), 44100);
        EXPECT_NEAR(double(t.frames + (raw ? 0 : rec->lag())), 44100 * 2 + 1000, 44100);
    }
    // A WAVE file with no frames ends the recording at once.
    ASSERT_TRUE(writetone(music.path, 0));
    ASSERT_TRUE(rec->start());
    ASSERT_TRUE(pumpidle(1000));
    EXPECT_TRUE(readtake(rec->takepath()).valid);
}

TEST_F(Rec, SongStopsTheTakeOneSecondAfterItsLastEvent) {
    plat::setnullspeed(1);
    Cmidiwriter w(96, 1);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.lyric(10, "la");
    w.noteoff(38, 0, 60);  // 0.5 s at the default tempo
    w.endtrack();
    std::string path = dir.file("short.kar");
    ASSERT_TRUE(w.save(path));
    Cmidfil song(path);
    ASSERT_TRUE(song.rdmidi());
    rec->setsong(&song);
    EXPECT_DOUBLE_EQ(rec->songdur, 500000);
    rec->kind = Crecorder::song;
    uint32_t t0 = plat::mstime();
    ASSERT_TRUE(rec->start());
    ASSERT_TRUE(pumpidle(4000));
    uint32_t took = plat::mstime() - t0;
    EXPECT_GE(took, 1450u);
    EXPECT_LT(took, 2200u);
    EXPECT_EQ(log.stops, 1);
    EXPECT_EQ(log.syll, 1);
    // The take starts with the song: its first event went out as input frame 0 came in.
    Ctakeinfo t = readtake(rec->takepath());
    EXPECT_TRUE(t.valid);
    EXPECT_NEAR(double(t.first), 0, 0.02 * 44100);
    EXPECT_NEAR(double(t.frames), 1.5 * 44100, 0.2 * 44100);
}

TEST_F(Rec, FullDiskStopsWithWaveFileErrorAndKeepsAValidTake) {
    Cmsgrec boxes;
    rec->kind = Crecorder::none;
    {
        Cfilelimit full(44 + 44100 * 4 + 44100 * 2);  // one and a half buffers fit
        ASSERT_TRUE(rec->start());
        ASSERT_TRUE(pumpidle(3000));
    }
    EXPECT_TRUE(rec->failed());
    EXPECT_EQ(log.stops, 1);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().caption, recmsg::wrerrcap);
    Ctakeinfo t = readtake(rec->takepath());
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.first, 0);
    EXPECT_EQ(t.frames, 44100u + 22050u);

    // A take that cannot even be created: the box, and still idle.
    boxes.boxes.clear();
    {
        Cfilelimit full(10);
        EXPECT_FALSE(rec->start());
    }
    EXPECT_EQ(rec->state, Crecorder::idle);
    EXPECT_EQ(boxes.boxes.back().text, recmsg::wrerr);
    EXPECT_EQ(boxes.boxes.back().caption, "WAVE file error");
}

TEST_F(Rec, PlayingTheTakeEndsByItself) {
    rec->kind = Crecorder::none;
    ASSERT_TRUE(rec->start());
    ASSERT_TRUE(q.pump([&] { return rec->recsecs() >= 2; }, 3000));
    rec->stop();
    ASSERT_TRUE(rec->takeondisk());
    ASSERT_TRUE(rec->play());
    EXPECT_EQ(rec->state, Crecorder::playing);
    EXPECT_FALSE(rec->start());
    ASSERT_TRUE(pumpidle(3000));
    EXPECT_EQ(log.stops, 1);
    EXPECT_EQ(rec->postext(), "00:02 / 00:02");

    Cmsgrec boxes;
    rec->settake(dir.file("missing.wav"));
    EXPECT_FALSE(rec->play());
    EXPECT_TRUE(boxes.has(recmsg::badtake));
}

TEST(Align, DropsOrPadsFramesAndKeepsTheHeaderTrue) {
    Ctmpdir dir;
    struct {
        int64_t lag;
        uint32_t frames;
        int64_t first;
    } cases[] = {{1000, 200000 - 1000, 1000}, {-3, 200003, -3}, {250000, 0, INT64_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lag);
        std::string p = dir.file("a.wav");
        ASSERT_TRUE(writeidx(p, 200000));
        Cwavfil w(p);
        EXPECT_TRUE(w.align(c.lag));
        Ctakeinfo t = readtake(p);
        EXPECT_TRUE(t.valid);
        EXPECT_EQ(t.frames, c.frames);
        EXPECT_EQ(t.first, c.first);
    }
}

#ifdef CANZIO_BIN
// Runs canzio with args and the null devices; with stopms > 0 it gets Ctrl-C (SIGINT) after that
// long. Returns the exit status and what it printed.
int runcanzio(const std::vector<std::string>& args, std::string& out, int stopms = 0) {
    std::string prog = std::string(CANZIO_BIN) + "/canzio";
    Ctmpdir tmp;
    std::string log = tmp.file("out.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv{const_cast<char*>(prog.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    if (stopms > 0) {
        usleep(useconds_t(stopms) * 1000);
        kill(pid, SIGINT);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::vector<unsigned char> b = readfile(log);
    out.assign(b.begin(), b.end());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(Rec, CommandLineRecordsForSecondsOrUntilCtrlC) {
    if (access((std::string(CANZIO_BIN) + "/canzio").c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    std::string take = dir.file("cli.wav"), out;
    EXPECT_EQ(runcanzio({"record", "-o", take, "--seconds", "1", "-q"}, out), 0) << out;
    Ctakeinfo t = readtake(take);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.first, 0);
    EXPECT_NEAR(t.frames, 44100, 44100 * 0.2);

    // Ctrl-C ends the take with its header written.
    EXPECT_EQ(runcanzio({"record", "-o", take}, out, 1500), 0) << out;
    t = readtake(take);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.first, 0);
    EXPECT_GT(t.frames, 44100u);

    struct {
        std::vector<std::string> args;
        std::string line;
    } bad[] = {
        {{"record", "-o", dir.file("x.mp3")}, "canzio: record: " + dir.file("x.mp3") + ": the take must be a WAVE file (.wav)"},
        {{"record", dir.file("notes.txt"), "-o", take},
         "canzio: record: " + dir.file("notes.txt") + ": not a song (.mid, .midi, .kar) or a WAVE file (.wav)"},
        {{"record", "--seconds", "0", "-o", take}, "canzio: record: --seconds wants a whole number from 1 to 86400"},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(runcanzio(c.args, out), 1);
        EXPECT_EQ(out, c.line + "\n");
    }
}
#endif

}  // namespace
