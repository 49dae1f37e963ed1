// 'canzio make' of songs with their own audio: UltraStar songs as MP3+G with every note turning on
// time, their folders made again (their MP3 copied, #START and #END cutting the sound), and a
// stopped MP4 that keeps what was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "encsupport.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"
#include "song/mp3gfix.h"
#include "song/song.h"
#include "song/usfix.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// A shell command's exit status and what it printed.
int shell(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.append(buf, n);
    const int st = pclose(p);
    if (out) *out = o;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string q(const std::string& s) { return "'" + s + "'"; }

// secs of a tone in the format the name's extension asks for.
bool mkaudio(const std::string& out, double secs) {
    return shell("/usr/bin/ffmpeg -v error -y -f lavfi -i 'sine=f=330:d=" + std::to_string(secs) + "' -ac 2 " + q(out)) == 0;
}

double duration(const std::string& f) {
    std::string o;
    if (shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q(f), &o) != 0) return -1;
    return std::atof(o.c_str());
}

class MakeSong : public ::testing::Test {
protected:
    void SetUp() override {
        canzio = bindir() + "/canzio";
        if (access(canzio.c_str(), X_OK) != 0 || access((bindir() + "/RU3Zevor").c_str(), X_OK) != 0)
            GTEST_SKIP() << "canzio and the MP3 encoder are not built";
        if (!mp3gfix::haveffmpeg() || which("ffprobe").empty() || which("unzip").empty())
            GTEST_SKIP() << "ffmpeg, ffprobe or unzip is not installed";
    }
    std::string canzio;
    Ctmpdir dir;
};

struct Cuscase {
    std::string name;   // of the song's folder and its .txt
    std::string text;   // the song
    std::string audio;  // the file it names
    double secs;        // of sound in it
    double made;        // seconds of sound the song is made of (from #START to #END)
};

std::vector<Cuscase> uscases() {
    std::string ended = usfix::cp1252song;
    ended.replace(ended.find("#END:30500"), 10, "#END:3100");
    return {
        {"Sunny Side", usfix::relativesong, "Sunny Side.MP3", 15, 15},
        {"cafe", usfix::cp1252song, "caf\xc3\xa9.mp3", 6, 6 - 2.25},
        {"ended", ended, "caf\xc3\xa9.mp3", 6, 3.1 - 2.25},
        {"duet", usfix::duetsong, "duet.ogg", 3, 3},
    };
}

// The song's folder in dir; the path of its .txt.
std::string mksong(const Ctmpdir& dir, const Cuscase& c) {
    const std::string folder = dir.file(c.name);
    fs::create_directory(folder);
    EXPECT_TRUE(mkaudio(folder + "/" + c.audio, c.secs));
    writefile(folder + "/" + c.name + ".txt", c.text);
    return folder + "/" + c.name + ".txt";
}

// The syllables' times (µs) as the song is sung from its #START, those outside it left out.
std::vector<double> sungtimes(const std::string& txt) {
    Csong s;
    std::string err;
    EXPECT_TRUE(opensong(txt, {}, s, err)) << err;
    std::vector<double> t;
    for (const Csung& n : s.notes)
        if (!n.extra && n.start >= s.start && (s.end <= 0 || n.start < s.end)) t.push_back(n.start - s.start);
    return t;
}

}  // namespace

// Each sung note turns its syllable on the CD+G within 40 ms before to 80 ms after its time, as
// FFmpeg decodes the graphics; the MP3 beside them holds the sound from #START to #END (the song's
// own MP3 when it is made whole).
TEST_F(MakeSong, UltrastarToMp3gTurnsEachNoteOnTime) {
    for (const Cuscase& c : uscases()) {
        SCOPED_TRACE(c.name);
        const std::string txt = mksong(dir, c), zip = dir.file(c.name + ".zip"), unz = dir.file(c.name + "-unz");
        std::string out;
        ASSERT_EQ(shell(q(canzio) + " make -q --mp3g " + q(txt) + " -o " + q(zip), &out), 0) << out;
        ASSERT_EQ(shell("unzip -q -o " + q(zip) + " -d " + q(unz)), 0);
        const std::string cdg = unz + "/" + c.name + ".cdg";
        EXPECT_NEAR(duration(unz + "/" + c.name + ".mp3"), c.made, 0.1);
        // A song's own MP3, made whole, is the MP3 of the pair as it is.
        if (c.made == c.secs && plat::hasext(c.audio, ".mp3")) {
            EXPECT_EQ(readfile(unz + "/" + c.name + ".mp3"), readfile(dir.file(c.name + "/" + c.audio)));
        }

        const std::vector<double> due = sungtimes(txt), turns = mp3gfix::cdgchanges(cdg);
        ASSERT_FALSE(due.empty());
        ASSERT_FALSE(turns.empty());
        for (double t : due) {
            const auto it = std::lower_bound(turns.begin(), turns.end(), t - 40e3);
            EXPECT_TRUE(it != turns.end() && *it <= t + 80e3)
                << "the note at " << t / 1e6 << " s: the next change is at " << (it == turns.end() ? -1 : *it / 1e6);
        }
    }
}

// An UltraStar folder made again: a song's own MP3 goes in as it is; one cut by #START and #END is
// encoded from that part, its notes timed from the new start, the notes outside it left out.
TEST_F(MakeSong, UltrastarFolderCopiesItsMp3OrCutsIt) {
    const std::string games = dir.file("games");
    for (const Cuscase& c : uscases()) {
        if (c.audio.find(".ogg") != std::string::npos) continue;
        SCOPED_TRACE(c.name);
        const std::string txt = mksong(dir, c);
        std::string out;
        ASSERT_EQ(shell(q(canzio) + " make --ultrastar " + q(txt) + " -o " + q(games), &out), 0) << out;
        const std::string made = out.substr(0, out.find('\n'));
        ASSERT_TRUE(fs::exists(made)) << out;
        Csong s, back;
        std::string err;
        ASSERT_TRUE(opensong(txt, {}, s, err)) << err;
        ASSERT_TRUE(opensong(made, {}, back, err)) << err;
        EXPECT_EQ(back.start, 0);
        EXPECT_EQ(back.end, 0);
        if (c.made == c.secs) {
            EXPECT_EQ(readfile(back.audio), readfile(s.audio)) << "the MP3 is not the song's own";
        } else {
            EXPECT_NEAR(duration(back.audio), c.made, 0.1);
        }
        std::vector<double> want = sungtimes(txt), got;
        for (const Csung& n : back.notes)
            if (!n.extra) got.push_back(n.start);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 10e3) << i;
    }
    // Made again where it stands, it would write over itself: refused, the song as it was.
    const std::string again = dir.file("again"), own = again + "/The Testers - Sunny Side";
    fs::create_directories(own);
    writefile(own + "/Sunny Side.mp3", readfile(dir.file("Sunny Side/Sunny Side.MP3")));
    writefile(own + "/The Testers - Sunny Side.txt", usfix::relativesong);
    std::string out;
    EXPECT_EQ(shell(q(canzio) + " make -q --ultrastar " + q(own) + " -o " + q(again), &out), 2);
    EXPECT_NE(out.find("is the input " + own + "/The Testers - Sunny Side.txt; choose another output file"), std::string::npos) << out;
    const auto txt = readfile(own + "/The Testers - Sunny Side.txt");
    EXPECT_EQ(std::string(txt.begin(), txt.end()), usfix::relativesong);
}

// Ctrl-C while the MP4 is made: exit 130, an older file of that name untouched and what was made
// beside it (or under the name when it was free), said as every command says it; nothing left in
// the temporary folder.
TEST_F(MakeSong, StoppedMp4KeepsWhatWasMade) {
    const std::string song = dir.file("long.kar"), tmp = dir.file("tmp"), out = dir.file("long.mp4");
    writelongsong(song, 240);
    fs::create_directory(tmp);
    const std::string bank = bindir() + "/DAVODezo.csf", log = dir.file("log");
    for (bool older : {true, false}) {
        SCOPED_TRACE(older);
        if (older) writefile(out, "an older file");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            FILE* f = std::freopen(log.c_str(), "w", stdout);
            dup2(fileno(f), 2);
            execl(canzio.c_str(), "canzio", "make", "-q", "--mp4", "--bank", bank.c_str(), song.c_str(), "-o",
                  out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The video's file is under way once its temporary name shows.
        bool started = false;
        for (int k = 0; k < 3000 && !started; ++k) {
            usleep(20000);
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                started = started || it->path().filename().string().find(".mp4") != std::string::npos;
        }
        EXPECT_TRUE(started);
        usleep(300000);
        kill(pid, SIGINT);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 130);
        std::string said;
        for (unsigned char ch : readfile(log)) said += char(ch);
        const std::string part = plat::partialname(out);
        if (older) {
            EXPECT_EQ(said, "canzio: make: stopped; " + out + " is unchanged; " + part + " holds what was made so far\n");
            const auto b = readfile(out);
            EXPECT_EQ(std::string(b.begin(), b.end()), "an older file");
            EXPECT_GT(duration(part), 0.0);
            fs::remove(out);
            fs::remove(part);
        } else {
            EXPECT_EQ(said, "canzio: make: stopped; " + out + " holds what was made so far\n");
            EXPECT_GT(duration(out), 0.0);
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}
