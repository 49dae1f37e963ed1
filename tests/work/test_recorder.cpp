#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "platform/notify.h"
#include "platform/pcm.h"
#include "platform/timer.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/spawn.h"
#include "support/tmpdir.h"
#include "work/recfix.h"
#include "sing/take.h"
#include "work/recorder.h"

namespace {

// The names in a folder, sorted (hidden temporary files included).
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> v;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") v.push_back(e->d_name);
        closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
}

// A tone at rate, for play-back at another rate than the devices'.
bool writetoneat(const std::string& path, uint32_t rate, uint32_t frames) {
    std::vector<int16_t> v;
    for (uint32_t k = 0; k < frames; ++k) {
        int16_t s = int16_t((k % 100) * 300 - 15000);
        v.push_back(s);
        v.push_back(s);
    }
    Cwavspec sp;
    sp.rate = rate;
    return writefile(path, mkwav(sp, v));
}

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

// Key and tempo changed while a song's take runs: the played time line has a segment from where the
// song was, the note beside the take lists them, and it reads back the same.
TEST_F(Rec, SongChangedWhileSungIsNotedBesideTheTake) {
    plat::setnullspeed(1);
    Cmidiwriter w(96, 1);
    w.track();
    for (int i = 0; i < 4; ++i) {
        w.noteon(0, 0, 60, 100);
        w.lyric(0, "la");
        w.noteoff(96, 0, 60);  // a second each at the default tempo
    }
    w.endtrack();
    const std::string path = dir.file("four.kar");
    ASSERT_TRUE(w.save(path));
    Cmidfil song(path);
    ASSERT_TRUE(song.rdmidi());
    rec->setsong(&song);
    rec->kind = Crecorder::song;
    rec->key = 1;
    ASSERT_TRUE(rec->start());
    pumpfor(1000);
    rec->setkey(3);
    rec->setspeed(50);
    ASSERT_TRUE(pumpidle(10000));
    const Cplayed& pl = rec->played();
    ASSERT_EQ(pl.segs.size(), 2u);
    EXPECT_EQ(pl.segs[0].key, 1);
    EXPECT_EQ(pl.segs[1].key, 3);
    EXPECT_DOUBLE_EQ(pl.segs[1].speed, 0.5);
    EXPECT_NEAR(pl.segs[1].from, 1e6, 0.15e6);
    // The song's end, 4 s as written, was heard about 7 s in.
    EXPECT_NEAR(pl.played(4e6), 4e6 + (4e6 - pl.segs[1].from), 1);
    Cplayed back;
    std::string err;
    ASSERT_TRUE(readkeys(Crecorder::keyspath(rec->takepath()), back, err)) << err;
    ASSERT_EQ(back.segs.size(), 2u);
    EXPECT_EQ(back.segs[1].key, 3);
    EXPECT_NEAR(back.segs[1].from, pl.segs[1].from, 1000);
    EXPECT_NEAR(double(readtake(rec->takepath()).frames), 8.0 * 44100, 0.4 * 44100);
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

TEST_F(Rec, FullDiskKeepsThePartBesideAnOlderTake) {
    Cmsgrec boxes;
    const std::string older = "an older take";
    ASSERT_TRUE(writefile(rec->takepath(), older));
    rec->settake(rec->takepath());
    rec->kind = Crecorder::none;
    {
        Cfilelimit full(44 + 44100 * 4 + 44100 * 2);
        ASSERT_TRUE(rec->start());
        ASSERT_TRUE(pumpidle(3000));
    }
    EXPECT_TRUE(rec->failed());
    std::vector<unsigned char> b = readfile(rec->takepath());
    EXPECT_EQ(std::string(b.begin(), b.end()), older);
    EXPECT_EQ(rec->keptpath(), dir.file("take-partial.wav"));
    Ctakeinfo t = readtake(rec->keptpath());
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.frames, 44100u + 22050u);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_NE(boxes.boxes.back().text.find(rec->keptpath()), std::string::npos);
}

// A failed start creates and replaces nothing: the older take and the folder stay as they were.
TEST_F(Rec, AFailedStartLeavesTheFolderAlone) {
    Cmsgrec boxes;
    ASSERT_TRUE(writefile(rec->takepath(), std::string("an older take")));
    ASSERT_TRUE(writefile(dir.file("notes.wav"), std::string("not a wave")));
    const auto before = names(dir.path());
    Cwavfil bad(dir.file("notes.wav"));
    rec->setwave(&bad);
    rec->kind = Crecorder::wave;
    EXPECT_FALSE(rec->start());
    EXPECT_TRUE(boxes.has(recmsg::badwave));
    // The take would replace the file being played.
    Cwavfil same(rec->takepath());
    rec->setwave(&same);
    EXPECT_FALSE(rec->start());
    EXPECT_EQ(boxes.boxes.back().caption, "Output file");
    // A folder that is not there.
    rec->settake(dir.file("gone/take.wav"));
    rec->kind = Crecorder::none;
    EXPECT_FALSE(rec->start());
    EXPECT_EQ(boxes.boxes.back().text, recmsg::wrerr);
    EXPECT_EQ(names(dir.path()), before);
    std::vector<unsigned char> b = readfile(dir.file("take.wav"));
    EXPECT_EQ(std::string(b.begin(), b.end()), "an older take");
}

TEST_F(Rec, NumberedTakesNeverReplaceAnOlderOne) {
    ASSERT_TRUE(writefile(dir.file("take1.wav"), std::string("first")));
    ASSERT_TRUE(writefile(dir.file("take2.wav"), std::string("second")));
    rec->settake(dir.file("take1.wav"), true);
    rec->kind = Crecorder::none;
    ASSERT_TRUE(rec->start());
    EXPECT_EQ(rec->takepath(), dir.file("take3.wav"));
    pumpfor(100);
    rec->stop();
    EXPECT_TRUE(readtake(dir.file("take3.wav")).valid);
    ASSERT_TRUE(rec->start());
    EXPECT_EQ(rec->takepath(), dir.file("take4.wav"));
    rec->stop();
    std::vector<unsigned char> b = readfile(dir.file("take1.wav"));
    EXPECT_EQ(std::string(b.begin(), b.end()), "first");

    struct {
        std::string name, free;
    } cases[] = {{"take1.wav", "take5.wav"}, {"new.wav", "new.wav"}, {"take2.wav", "take5.wav"},
                 {"song.wav", "song.wav"}};
    ASSERT_TRUE(writefile(dir.file("song.wav"), std::string("x")));
    cases[3].free = "song2.wav";
    for (const auto& c : cases) EXPECT_EQ(Crecorder::freetake(dir.file(c.name)), dir.file(c.free)) << c.name;
}

// The take lines up with a WAVE file of any rate: the file's frames are counted at its own rate.
TEST_F(Rec, WavePlayBackAtOtherRatesLinesUp) {
    // Twice real time: faster devices make a busy machine's every stall look that much longer.
    plat::setnullspeed(2);
    for (uint32_t rate : {22050u, 32000u, 48000u, 88200u, 96000u}) {
        SCOPED_TRACE(rate);
        Cwavfil music(dir.file("music" + std::to_string(rate) + ".wav"));
        ASSERT_TRUE(writetoneat(music.path, rate, rate * 2));
        rec->setwave(&music);
        rec->kind = Crecorder::wave;
        ASSERT_TRUE(rec->start());
        ASSERT_TRUE(pumpidle(5000));
        Ctakeinfo t = readtake(rec->takepath());
        EXPECT_TRUE(t.valid);
        EXPECT_EQ(t.first, rec->lag());
        // The null devices have no latency to speak of: a lag is the machine's slowness only. Counted
        // at the wrong rate the file's frames put the take a good part of the time heard out.
        EXPECT_GE(rec->lag(), -44100 / 20);
        EXPECT_LT(rec->lag(), 44100 / 5);
        EXPECT_NEAR(double(t.frames + rec->lag()), 44100 * 2, 44100 / 2);
    }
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
    pid_t pid = spawnlogged(prog, args, log);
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
    EXPECT_EQ(out, take + "\n");
    Ctakeinfo t = readtake(take);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.first, 0);
    EXPECT_NEAR(t.frames, 44100, 44100 * 0.2);

    // Ctrl-C ends the take with its header written; over an older take it is a fragment, kept
    // beside the older one, which stays byte for byte.
    const std::vector<unsigned char> older = readfile(take);
    const std::string part = dir.file("cli-partial.wav");
    EXPECT_EQ(runcanzio({"record", "-o", take, "-q"}, out, 1500), 130) << out;
    EXPECT_EQ(out, part + "\ncanzio: record: stopped; " + take + " is unchanged; " + part + " holds the take so far (" +
                       out.substr(out.rfind('(') + 1));
    EXPECT_EQ(readfile(take), older);
    t = readtake(part);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.first, 0);
    EXPECT_GT(t.frames, 44100u);
    // With no older take the fragment takes the name.
    const std::string fresh = dir.file("fresh.wav");
    EXPECT_EQ(runcanzio({"record", "-o", fresh, "-q"}, out, 1500), 130) << out;
    EXPECT_EQ(out, fresh + "\n");
    EXPECT_GT(readtake(fresh).frames, 44100u);
}

// Every refusal comes before anything is recorded: the older take and the folder stay as they were.
TEST_F(Rec, CommandLineRefusalsLeaveTheOlderTakeAlone) {
    if (access((std::string(CANZIO_BIN) + "/canzio").c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    const std::string take = dir.file("take.wav"), older = "an older take";
    ASSERT_TRUE(writefile(take, older));
    ASSERT_TRUE(writefile(dir.file("notes.wav"), std::string("just text")));
    ASSERT_TRUE(writefile(dir.file("empty.wav"), std::string()));
    ASSERT_TRUE(writefile(dir.file("cut.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
    ASSERT_EQ(mkdir(dir.file("folder.wav").c_str(), 0755), 0);
    ASSERT_TRUE(writetone(dir.file("music.wav"), 4410));
    const std::string longname = dir.file(std::string(300, 'a') + ".wav");
    struct {
        std::vector<std::string> args;
        int code;
        std::string line;
    } cases[] = {
        {{"record", dir.file("notes.wav"), "-o", take}, 1, dir.file("notes.wav") + ": not a WAVE file, or a damaged one"},
        {{"record", dir.file("empty.wav"), "-o", take}, 1, dir.file("empty.wav") + ": not a WAVE file, or a damaged one"},
        {{"record", dir.file("cut.wav"), "-o", take}, 1, dir.file("cut.wav") + ": not a WAVE file, or a damaged one"},
        {{"record", dir.file("folder.wav"), "-o", take}, 1, dir.file("folder.wav") + ": not a regular file"},
        {{"record", dir.file("none.kar"), "-o", take}, 1, dir.file("none.kar") + ": no such file"},
        {{"record", dir.file("music.wav"), "-o", dir.file("music.wav")}, 2,
         "the output " + dir.file("music.wav") + " is the input " + dir.file("music.wav") + "; choose another output file"},
        {{"record", "-o", dir.file("gone/take.wav")}, 1, "cannot write into " + dir.file("gone") + ": no such folder"},
        {{"record", "-o", longname}, 1, longname + ": the file name is too long"},
        {{"record", "-o", dir.file("folder.wav")}, 1, dir.file("folder.wav") + ": not a regular file"},
        {{"record", "-o", dir.file("x.mp3")}, 2, dir.file("x.mp3") + ": the take must be a WAVE file (.wav)"},
        {{"record", dir.file("notes.txt"), "-o", take}, 1,
         dir.file("notes.txt") + ": not a song (.mid, .midi, .kar, UltraStar, LRC, ASS, MP3+G) or a WAVE file (.wav)"},
        {{"record", "--seconds", "0", "-o", take}, 2, "--seconds wants a whole number from 1 to 86400"},
        {{"record", "--input", "9", "-o", take}, 2, "--input 9: no such device; see 'canzio devices'"},
        {{"record", dir.file("music.wav"), "--device", "7", "-o", take}, 2,
         "--device 7: no such device; see 'canzio devices'"},
    };
    const auto before = names(dir.path());
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(runcanzio(c.args, out), c.code) << c.line;
        EXPECT_EQ(out, "canzio: record: " + c.line + "\n");
        EXPECT_EQ(names(dir.path()), before) << c.line;
    }
    std::vector<unsigned char> b = readfile(take);
    EXPECT_EQ(std::string(b.begin(), b.end()), older);
}
#endif

}  // namespace

// A WAVE file sung in another key and at 80 %: the take lasts half a second longer than one of the
// two seconds as written, the position ends at the file's end, and the key and speed are noted beside
// the take (the note goes when the next take of that name is sung as written).
TEST_F(Rec, WaveInAnotherKeyAndSpeedIsNotedBesideTheTake) {
    // In real time: the stretching takes real time of the window's thread, which a faster device
    // clock would count several times over.
    plat::setnullspeed(1);
    Cwavfil music(dir.file("music.wav"));
    ASSERT_TRUE(writetone(music.path, 44100 * 2));
    rec->setwave(&music);
    rec->kind = Crecorder::wave;
    const std::string keys = Crecorder::keyspath(rec->takepath());
    double len[2] = {0, 0};
    for (int k = 1; k >= 0; --k) {
        rec->key = 2 * k;
        rec->speed = k ? 80 : 100;
        ASSERT_TRUE(rec->start());
        ASSERT_TRUE(pumpidle(15000));
        EXPECT_NEAR(rec->position, rec->total, 50000.0);
        Ctakeinfo t = readtake(rec->takepath());
        ASSERT_TRUE(t.valid);
        len[k] = double(t.frames + rec->lag()) / 44100;
        if (k) {
            std::FILE* f = std::fopen(keys.c_str(), "r");
            ASSERT_NE(f, nullptr);
            char b[512] = {};
            const size_t n = std::fread(b, 1, sizeof b - 1, f);
            std::fclose(f);
            EXPECT_EQ(std::string(b, n), "key=2\nspeed=80\nwave=" + music.path + "\n");
        } else {
            EXPECT_NE(::access(keys.c_str(), F_OK), 0);
        }
    }
    // Half a second longer. The take runs on the device's real clock, so a busy machine's stalls of
    // the stretcher lengthen it (up to 0.6 s seen under load); the rate itself is checked by
    // WavePlayBackAtOtherRatesLinesUp.
    EXPECT_GT(len[1] - len[0], 0.3);
    EXPECT_LT(len[1] - len[0], 1.5);
}
