// canzio batch: the plan (mirrored outputs, shares, freshness), and whole runs of the program with
// songs that fail, hang or are cut off by a kill.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/midiwriter.h"
#include "support/tmpdir.h"
#include "work/batch.h"

// Handed to posix_spawn below, so each child program runs with this test process's environment.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// A song of n seconds: a chord renewed every second (120 bpm, 480 ticks a beat).
void song(const std::string& path, int seconds, bool lyrics = false, uint8_t prog = 0) {
    // At 480 ticks a beat and 500000 µs a beat, 960 ticks are one second. Each second starts two
    // notes at once and ends both after 960 ticks, so a song of n seconds lasts n seconds. The
    // pitches cycle through 12 and 7 steps, so neighbouring seconds differ.
    Cmidiwriter w;
    w.track();
    w.tempo(0, 500000);
    w.program(0, 0, prog);
    for (int s = 0; s < seconds; ++s) {
        if (lyrics) w.lyric(0, "la" + std::to_string(s) + " ");
        w.noteon(0, 0, uint8_t(60 + s % 12), 100);
        w.noteon(0, 0, uint8_t(64 + s % 7), 90);
        w.noteoff(960, 0, uint8_t(60 + s % 12));
        w.noteoff(0, 0, uint8_t(64 + s % 7));
    }
    w.endtrack();
    // Creates the song's folder first, so that paths into subfolders such as sub/other.kar can be
    // saved. A failing ASSERT_TRUE here returns only from this helper, not from the calling test.
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(w.save(path));
}

// The result of one whole run. code stays -1 until it is set from the exit status; out holds
// everything the program printed.
struct Crun {
    int code = -1;
    std::string out;
};

// Starts args[0] with its standard output and error both going to log, which is truncated first.
// posix_spawn does not search PATH, so args[0] must be a full path, such as the canzio built under
// CANZIO_BIN. The argv pointers point into args, which outlives the call.
pid_t start(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is opened on the log, and 688 makes descriptor 2 a copy of it, so messages and
    // errors interleave in one file in the order they are written.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for pid and returns its exit status, or 128 plus the signal number when a signal ended it,
// as a shell reports it: a SIGKILL gives 128 + 9 = 137.
int waitcode(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The whole file as text. A file that cannot be opened gives an empty string, which lets the
// polling loop further down read a report before the report exists.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Visible files under dir (relative path -> bytes); hidden ones are temporaries.
std::map<std::string, std::string> visible(const std::string& dir) {
    std::map<std::string, std::string> r;
    std::error_code ec;
    // The error_code form makes a missing folder give an empty map instead of throwing.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // A hidden entry is skipped, and a hidden folder is not entered at all, so temporaries
        // nested inside one are never listed.
        if (name[0] == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // Files whose names start with canzio-batch (the report and the per-share reports) are
        // left out, so only the made songs are compared.
        if (it->is_regular_file() && name.rfind("canzio-batch", 0) != 0)
            r[fs::relative(it->path(), dir).string()] = slurp(it->path().string());
    }
    return r;
}

// Report lines by song: status and message.
std::map<std::string, std::pair<std::string, std::string>> report(const std::string& path) {
    std::map<std::string, std::pair<std::string, std::string>> r;
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::vector<std::string> v = splitfields(line);
        if (v.size() == 5) r[fs::path(v[0]).filename().string()] = {v[2], v[4]};
    }
    return r;
}

// The workers of a batch: its children.
std::vector<pid_t> childrenof(pid_t parent) {
    // Scans the numeric entries of /proc. The stat line is read after its last ')' because the
    // command name in parentheses can itself hold spaces or parentheses. Zombies are left out
    // because they have already exited. Only direct children are found.
    std::vector<pid_t> r;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string n = e.path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string s;
        std::getline(f, s);
        size_t close = s.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(s.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            r.push_back(pid_t(std::stoi(n)));
    }
    return r;
}

// Runs the built canzio as a separate process, with a sine test bank and a temporary folder for
// each test.
class Batch : public ::testing::Test {
protected:
    // Each check skips the test instead of failing it, so that a build without the encoder or the
    // test data still passes the other suites.
    void SetUp() override {
        canzio = std::string(CANZIO_BIN) + "/canzio";
        bank = datafile("PolyMeilex__OxiSynth/testdata__sin.sf2");
        if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
        if (access(bank.c_str(), R_OK) != 0) GTEST_SKIP() << "the test data folder is missing";
        if (access((std::string(CANZIO_BIN) + "/RU3Zevor").c_str(), X_OK) != 0) GTEST_SKIP() << "no encoder";
    }
    // Every run of the fixture is a batch with the test bank and progress output turned off, so
    // the log holds only the messages the tests look for.
    std::vector<std::string> cmd(std::vector<std::string> extra) {
        std::vector<std::string> a = {canzio, "batch", "--bank", bank, "--progress=none"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // Always writes to the same log.txt, which start truncates, so out holds only this run's
    // messages.
    Crun run(const std::vector<std::string>& extra) {
        std::string log = dir.file("log.txt");
        Crun r;
        r.code = waitcode(start(cmd(extra), log));
        r.out = slurp(log);
        return r;
    }
    std::string canzio, bank;
    Ctmpdir dir;
};

// owner adds up k for each share that claims a song, so a song that no share claims stays at 0.
TEST(BatchPlan, SharesAreBalancedDisjointAndComplete) {
    std::vector<uint64_t> sizes = {900, 800, 500, 400, 300, 300, 200, 100, 50, 0, 0};
    std::vector<int> owner(sizes.size(), 0);
    std::vector<uint64_t> load(3, 0);
    for (int k = 1; k <= 3; ++k) {
        std::vector<bool> m = shardof(sizes, k, 3);
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i]) owner[i] += k, load[size_t(k - 1)] += sizes[i];
        // The same sizes and share number must give the same selection again, because each share
        // is planned separately.
        EXPECT_EQ(m, shardof(sizes, k, 3));
    }
    for (size_t i = 0; i < owner.size(); ++i) EXPECT_GE(owner[i], 1) << i;
    uint64_t total = 0;
    for (auto s : sizes) total += s;
    EXPECT_EQ(load[0] + load[1] + load[2], total);  // each song in exactly one share
    // The sizes add up to 3550, so a share may hold at most 3550 / 3 + 900 = 2083, where 900 is
    // the largest song.
    for (auto l : load) EXPECT_LE(l, total / 3 + 900);

    int k = 0, n = 0;
    EXPECT_TRUE(parseshard("2/4", k, n));
    EXPECT_EQ(k, 2);
    EXPECT_EQ(n, 4);
    // The share number must lie between 1 and the count, the count must be positive, and no text
    // may follow it.
    for (const char* bad : {"0/4", "5/4", "1/0", "2/4x", "x", "", "-1/3"}) EXPECT_FALSE(parseshard(bad, k, n)) << bad;
}

// Songs are matched whatever the case of their extensions (.MID, .Kar). The hidden folder and the
// .txt file are not songs. The list file may hold remarks and blank lines.
TEST(BatchPlan, MirrorsFoldersFindsSongsAndKeepsNamesApart) {
    Ctmpdir d;
    const std::string lib = d.file("lib");
    for (const char* s : {"a.kar", "a.MID", "sub/b.midi", "sub/deep/c.Kar", ".hidden/x.mid", "notes.txt"}) {
        fs::create_directories(fs::path(lib + "/" + s).parent_path());
        writefile(lib + "/" + s, std::string(10, 'x'));
    }
    writefile(d.file("one.mid"), std::string(20, 'x'));
    writefile(d.file("list.txt"), d.file("one.mid") + "\n# a remark\n\n" + lib + "/sub/b.midi\n");
    Cbatchplan p;
    p.ins = {lib, "@" + d.file("list.txt")};
    p.outdir = d.file("out");
    p.fmts = {findformat("mp3"), findformat("wav")};
    std::vector<Cbatchitem> items;
    std::string why;
    ASSERT_TRUE(planbatch(p, items, why)) << why;
    std::set<std::string> outs;
    for (const auto& it : items) {
        ASSERT_EQ(it.outs.size(), 2u);
        EXPECT_EQ(it.outs[0].fmt, findformat("wav"));  // the WAVE first: the others start from it
        for (const auto& o : it.outs) outs.insert(o.path.substr(p.outdir.size() + 1));
    }
    // a.kar and a.MID would both become a.*, so they keep their extensions in the output names;
    // songs without such a clash drop them.
    EXPECT_EQ(outs, (std::set<std::string>{"a.kar.wav", "a.kar.mp3", "a.MID.wav", "a.MID.mp3", "sub/b.wav", "sub/b.mp3",
                                            "sub/deep/c.wav", "sub/deep/c.mp3", "one.wav", "one.mp3"}));
    // one.mid is 20 bytes and every other song is 10.
    EXPECT_EQ(items.front().song, d.file("one.mid"));  // the largest first

    // A folder of links to songs elsewhere: the outputs are named after the links, inside the output folder.
    const std::string far = d.file("elsewhere/deep");
    fs::create_directories(far);
    writefile(far + "/z.kar", std::string(10, 'x'));
    fs::create_directories(d.file("links"));
    fs::create_symlink(far + "/z.kar", d.file("links/z.kar"));
    p.ins = {d.file("links")};
    ASSERT_TRUE(planbatch(p, items, why)) << why;
    ASSERT_EQ(items.size(), 1u);
    // The outputs lie directly in the output folder and take the link's name z, not the target's
    // folder elsewhere/deep.
    for (const auto& o : items[0].outs) EXPECT_EQ(o.path.substr(0, p.outdir.size() + 3), p.outdir + "/z.");

    p.ins = {d.file("missing")};
    EXPECT_FALSE(planbatch(p, items, why));
    EXPECT_NE(why.find("missing: no such file"), std::string::npos);
}

// A field keeps its tabs, newlines and backslashes through escaping, yet its escaped form holds no
// tab or newline. The trailing tab yields an empty third field.
TEST(BatchPlan, FieldsSurviveThePipe) {
    std::string s = "a\tb\\c\nd";
    EXPECT_EQ(unescfield(escfield(s)), s);
    EXPECT_EQ(escfield(s).find_first_of("\t\n"), std::string::npos);
    auto f = splitfields("x\t" + escfield(s) + "\t");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1], s);
}

TEST_F(Batch, BadSongsFailAloneAndTheOthersAreMade) {
    const std::string lib = dir.file("lib"), out = dir.file("out");
    song(lib + "/good.mid", 3);
    song(lib + "/sub/other.kar", 2, true);
    writefile(lib + "/empty.mid", std::string());
    // A file that starts as a MIDI header but cannot be read as a song.
    writefile(lib + "/damaged.mid", std::string("MThd\0\0\0\6\0\1\0\1\1\xe0MTrk\0\0\xff\xff", 22));
    {
        // Nine and a half hours of one held note: longer than any sensible limit.
        Cmidiwriter w(96);
        w.track();
        w.tempo(0, 1000000);
        w.noteon(0, 0, 60, 100);
        // At 96 ticks a beat and one second a beat, 96 * 3600 * 9 + 96 * 1800 ticks is 9.5 hours,
        // far past the three-second timeout.
        w.noteoff(96 * 3600 * 9 + 96 * 1800, 0, 60);
        w.endtrack();
        ASSERT_TRUE(w.save(lib + "/endless.mid"));
    }
    Crun r = run({lib, "-o", out, "--to", "wav,mp3", "--jobs", "2", "--timeout", "3"});
    // Exit status 1 means some songs failed while the others were still made.
    EXPECT_EQ(r.code, 1) << r.out;
    auto rep = report(out + "/canzio-batch.tsv");
    ASSERT_EQ(rep.size(), 5u) << r.out;
    EXPECT_EQ(rep["good.mid"].first, "ok");
    EXPECT_EQ(rep["other.kar"].first, "ok");
    EXPECT_EQ(rep["empty.mid"].first, "failed");
    EXPECT_NE(rep["empty.mid"].second.find("could not be read"), std::string::npos) << rep["empty.mid"].second;
    EXPECT_EQ(rep["damaged.mid"].first, "failed");
    EXPECT_NE(rep["damaged.mid"].second.find("could not be read"), std::string::npos) << rep["damaged.mid"].second;
    EXPECT_EQ(rep["endless.mid"].first, "failed");
    EXPECT_NE(rep["endless.mid"].second.find("timed out"), std::string::npos) << rep["endless.mid"].second;
    auto files = visible(out);
    EXPECT_EQ(files.size(), 4u);
    for (const char* f : {"good.wav", "good.mp3", "sub/other.wav", "sub/other.mp3"}) EXPECT_TRUE(files.count(f)) << f;
    // Nothing of the failed songs is left, not even hidden.
    for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

    // Again: the made songs are kept, the others tried again.
    auto before = fs::last_write_time(out + "/good.wav");
    r = run({lib, "-o", out, "--to", "wav,mp3", "--timeout", "2"});
    EXPECT_EQ(r.code, 1);
    rep = report(out + "/canzio-batch.tsv");
    EXPECT_EQ(rep["good.mid"].first, "skipped");
    EXPECT_EQ(rep["endless.mid"].first, "failed");
    EXPECT_EQ(fs::last_write_time(out + "/good.wav"), before);
    EXPECT_EQ(visible(out), files);
}

// One render makes the MP3+G, LRC and UltraStar outputs of a song. The UltraStar text must name
// its MP3 and hold an end line; the zip holds the MP3 and the CDG graphics.
TEST_F(Batch, KaraokeFormatsComeFromTheSameRun) {
    const std::string lib = dir.file("lib"), out = dir.file("out");
    song(lib + "/sung.kar", 3, true);
    song(lib + "/plain.mid", 2);
    Crun r = run({lib, "-o", out, "--to", "mp3g,lrc,ultrastar", "--jobs", "1"});
    EXPECT_EQ(r.code, 1) << r.out;  // a song without lyrics has no lyric files
    auto rep = report(out + "/canzio-batch.tsv");
    EXPECT_EQ(rep["sung.kar"].first, "ok") << rep["sung.kar"].second;
    EXPECT_EQ(rep["plain.mid"].first, "failed");
    auto files = visible(out);
    for (const char* f : {"sung.zip", "sung.lrc", "sung.txt", "sung.mp3"}) EXPECT_TRUE(files.count(f)) << f;
    const std::string lrc = slurp(out + "/sung.lrc");
    // la2 is the lyric that the song helper puts at second 2.
    EXPECT_NE(lrc.find("la2"), std::string::npos) << lrc;
    const std::string us = slurp(out + "/sung.txt");
    EXPECT_NE(us.find("#MP3:sung.mp3"), std::string::npos) << us;
    EXPECT_NE(us.find("\nE"), std::string::npos);
    const std::string zip = slurp(out + "/sung.zip");
    EXPECT_NE(zip.find("sung.mp3"), std::string::npos);
    EXPECT_NE(zip.find("sung.cdg"), std::string::npos);
}

// Each of the two shares lists its own make lines. No line may come twice, and together the lines
// cover all five songs.
TEST_F(Batch, ListSharesAndMergedReports) {
    const std::string lib = dir.file("lib"), out = dir.file("out");
    for (int i = 0; i < 5; ++i) song(lib + "/s" + std::to_string(i) + ".mid", 1 + i);
    std::set<std::string> listed;
    for (int k = 1; k <= 2; ++k) {
        std::string shard = std::to_string(k) + "/2";
        Crun l = run({lib, "-o", out, "--to", "wav", "--shard", shard, "--list"});
        EXPECT_EQ(l.code, 0);
        std::istringstream in(l.out);
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_EQ(line.rfind("make\t", 0), 0u) << line;
            EXPECT_TRUE(listed.insert(line).second) << line;
        }
        EXPECT_EQ(run({lib, "-o", out, "--to", "wav", "--shard", shard}).code, 0);
    }
    EXPECT_EQ(listed.size(), 5u);
    // Shared runs write only per-share reports; the merged report comes from --merge-reports.
    EXPECT_FALSE(fs::exists(out + "/canzio-batch.tsv"));
    Crun m = run({"--merge-reports", out});
    EXPECT_EQ(m.code, 0) << m.out;
    auto rep = report(out + "/canzio-batch.tsv");
    EXPECT_EQ(rep.size(), 5u);
    for (auto& [s, v] : rep) EXPECT_EQ(v.first, "ok") << s;
    EXPECT_EQ(visible(out).size(), 5u);

    // Without share 2's report, the merge names the missing share and exits with 1.
    fs::remove(out + "/canzio-batch-2-of-2.tsv");
    m = run({"--merge-reports", out});
    EXPECT_EQ(m.code, 1);
    EXPECT_NE(m.out.find("share 2 of 2 is missing"), std::string::npos) << m.out;
}

// Entries gone from a list fail alone and are all named; a song with no sound is made with a
// warning, in the report and the summary; a run killed outright has left a report of what it made.
TEST_F(Batch, MissingListEntriesWarningsAndAReportThatFollowsTheRun) {
    const std::string lib = dir.file("lib"), out = dir.file("out");
    song(lib + "/good.mid", 2);
    {
        Cmidiwriter w;
        w.track();
        w.text(0, "no notes at all");
        w.endtrack(960);
        ASSERT_TRUE(w.save(lib + "/quiet.mid"));
    }
    // The list names two songs that do not exist; each one fails alone, and both are named.
    std::ofstream(dir.file("list.txt")) << lib << "/good.mid\n" << lib << "/gone1.mid\n" << lib << "/quiet.mid\n"
                                        << lib << "/gone2.kar\n";
    Crun r = run({"@" + dir.file("list.txt"), "-o", out, "--to", "wav"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(lib + "/gone1.mid: no such file or folder"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(lib + "/gone2.kar: no such file or folder"), std::string::npos) << r.out;
    // good and quiet are both made; quiet counts as made with a warning, because it has no notes.
    EXPECT_NE(r.out.find("2 made (1 with warnings)"), std::string::npos) << r.out;
    auto rep = report(out + "/canzio-batch.tsv");
    ASSERT_EQ(rep.size(), 4u) << r.out;
    EXPECT_EQ(rep["good.mid"].first, "ok");
    EXPECT_EQ(rep["good.mid"].second, "");
    EXPECT_EQ(rep["quiet.mid"].first, "ok");
    EXPECT_NE(rep["quiet.mid"].second.find("warning: the song has no sound"), std::string::npos);
    EXPECT_EQ(rep["gone1.mid"].first, "failed");
    EXPECT_EQ(rep["gone2.kar"].first, "failed");
    EXPECT_TRUE(fs::exists(out + "/good.wav"));

    // Killed once the first song is made: the report already says so.
    const std::string out2 = dir.file("out2");
    // Four 40-second songs, with one job, keep the run going long enough to kill it.
    for (int i = 0; i < 4; ++i) song(lib + "/long" + std::to_string(i) + ".mid", 40);
    pid_t p = start(cmd({lib, "-o", out2, "--to", "wav", "--jobs", "1"}), dir.file("kill.txt"));
    bool made = false;
    // Polls every 50 ms for up to 30 s until the report shows some song as ok.
    for (int t = 0; t < 600 && !made; ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        made = slurp(out2 + "/canzio-batch.tsv").find("\tok\t") != std::string::npos;
    }
    ::kill(p, SIGKILL);
    waitcode(p);
    EXPECT_TRUE(made) << "no song was reported made while the run went on";
    rep = report(out2 + "/canzio-batch.tsv");
    // Six songs are in lib: good, quiet and the four long ones. The report lists all of them even
    // though the run was killed.
    EXPECT_EQ(rep.size(), 6u);
}

// A worker's song sounds as the song rendered alone, whatever the worker made before it and however
// many workers there are: songs with reverb, chorus and the delay, in three orders (a batch takes the
// largest first; a text event of some length sets the order). Their lengths are no whole number of
// the chorus's sweeps, so a sweep carried over from the song before shows.
TEST_F(Batch, SongsSoundAsRenderedAlone) {
    // Each turn builds a new library and renders it with one job and with two.
    const char* names[] = {"a", "b", "c"};
    for (int turn = 0; turn < 3; ++turn) {
        const std::string lib = dir.file("lib" + std::to_string(turn));
        for (int i = 0; i < 3; ++i) {
            Cmidiwriter w;
            w.track();
            // A text event of 0, 200 or 400 bytes changes the file sizes, and so the order in
            // which a batch takes the songs; adding turn rotates that order.
            w.text(0, std::string(size_t(200 * ((i + turn) % 3)), 'x'));
            w.tempo(0, 500000);
            w.program(0, 0, 0);
            // Controllers 91 and 93 set reverb and chorus send levels, which differ per song, so
            // state carried over from one song to the next would change the sound.
            w.control(0, 0, 91, uint8_t(40 + 30 * i));
            w.control(0, 0, 93, uint8_t(90 - 30 * i));
            for (int s = 0; s < 3 + i; ++s) {
                w.noteon(0, 0, uint8_t(60 + 3 * s + i), 110);
                // Each step lasts 333 + 149 = 482 ticks.
                w.noteoff(333, 0, uint8_t(60 + 3 * s + i));
                w.noteon(0, 0, uint8_t(48 + s), 70);
                w.noteoff(149, 0, uint8_t(48 + s));
            }
            w.endtrack();
            fs::create_directories(lib);
            ASSERT_TRUE(w.save(lib + "/" + names[i] + ".mid"));
        }
        for (const char* jobs : {"1", "2"}) {
            const std::string out = dir.file("out" + std::to_string(turn) + jobs);
            Crun r = run({lib, "-o", out, "--to", "wav", "--jobs", jobs});
            ASSERT_EQ(r.code, 0) << r.out;
            for (const char* n : names) {
                const std::string alone = dir.file("alone.wav");
                // The same song, rendered alone by a fresh process; the batch's file must match it
                // byte for byte.
                std::vector<std::string> a = {canzio, "render", lib + "/" + n + ".mid", "-o", alone, "--bank", bank,
                                              "--normalize", "loudness", "-q"};
                ASSERT_EQ(waitcode(start(a, dir.file("render.txt"))), 0) << slurp(dir.file("render.txt"));
                EXPECT_TRUE(slurp(out + "/" + n + ".wav") == slurp(alone)) << "order " << turn << ", jobs " << jobs << ": " << n;
            }
        }
    }
}

// Killing the batch, or one of its workers, at a few moments; running it again finishes the rest
// with the same bytes as a run that was never cut, and no cut leaves a finished-looking file.
TEST_F(Batch, KilledRunsResumeToTheSameFiles) {
    const std::string lib = dir.file("lib"), ref = dir.file("ref"), out = dir.file("out");
    // Six songs of 20 to 45 seconds, split over the folders d0 and d1, give 12 outputs in wav and
    // mp3.
    for (int i = 0; i < 6; ++i) song(lib + "/d" + std::to_string(i % 2) + "/s" + std::to_string(i) + ".mid", 20 + 5 * i);
    Crun r = run({lib, "-o", ref, "--to", "wav,mp3", "--jobs", "2"});
    ASSERT_EQ(r.code, 0) << r.out;
    const auto want = visible(ref);
    ASSERT_EQ(want.size(), 12u);

    // Any visible file left by a cut run must already be the finished file, byte for byte. The
    // ASSERT inside the lambda returns only from the lambda.
    auto partsok = [&](const char* when) {
        for (const auto& [name, bytes] : visible(out)) {
            auto w = want.find(name);
            ASSERT_NE(w, want.end()) << when << ": " << name;
            EXPECT_TRUE(w->second == bytes) << when << ": " << name << " is not the finished file";
        }
    };
    const std::string log = dir.file("cut.txt");
    // Each round first kills the parent and then, in a second run, one worker, both after the same
    // delay.
    for (int cut : {150, 700, 1500}) {
        pid_t p = start(cmd({lib, "-o", out, "--to", "wav,mp3", "--jobs", "2"}), log);
        std::this_thread::sleep_for(std::chrono::milliseconds(cut));
        ::kill(p, SIGKILL);
        waitcode(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the workers follow their parent
        partsok("parent killed");

        p = start(cmd({lib, "-o", out, "--to", "wav,mp3", "--jobs", "2"}), log);
        std::this_thread::sleep_for(std::chrono::milliseconds(cut));
        auto kids = childrenof(p);
        // Kills the first worker found, if any is running yet; the run goes on without it.
        if (!kids.empty()) ::kill(kids.front(), SIGKILL);
        int code = waitcode(p);
        EXPECT_TRUE(code == 0 || code == 1) << code;  // the song of the killed worker fails
        partsok("worker killed");
    }
    // Ctrl-C: the running songs are stopped and cleared away, the report says so, status 130.
    pid_t p = start(cmd({lib, "-o", out, "--to", "wav,mp3", "--jobs", "2", "--force"}), log);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(p, SIGINT);
    EXPECT_EQ(waitcode(p), 130) << slurp(log);
    partsok("interrupted");
    auto rep = report(out + "/canzio-batch.tsv");
    EXPECT_EQ(rep.size(), 6u);
    int stopped = 0;
    for (auto& [s, v] : rep) stopped += v.first == "stopped";
    EXPECT_GE(stopped, 1);
    // Not even a partial file may be left after the interrupt.
    for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().rfind(".canzio-part", 0), std::string::npos) << e.path();

    // A normal run finishes whatever the cuts left, and every file must equal the uncut reference.
    r = run({lib, "-o", out, "--to", "wav,mp3", "--jobs", "2"});
    EXPECT_EQ(r.code, 0) << r.out;
    auto got = visible(out);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, bytes] : want) EXPECT_TRUE(got[name] == bytes) << name;
}

}  // namespace

// Graphics that cannot keep up with a song are made all the same, and the report says what is late.
TEST_F(Batch, LateGraphicsAreReported) {
    const std::string lib = dir.file("lib"), out = dir.file("out");
    Cmidiwriter w;
    w.track();
    w.tempo(0, 500000);
    w.program(0, 0, 0);
    w.noteon(0, 0, 60, 100);
    // Long lines, a new one every 0.15 s: far more than 300 packets a second can draw.
    for (int line = 0; line < 60; ++line)
        for (int k = 0; k < 6; ++k) w.lyric(k == 0 && line == 0 ? 960 : 24, std::string(k == 0 ? "/" : "") + "Wonderful ");
    w.noteoff(960, 0, 60);
    w.endtrack();
    fs::create_directories(lib);
    ASSERT_TRUE(w.save(lib + "/fast.kar"));
    Crun r = run({lib, "-o", out, "--to", "cdg", "--jobs", "1"});
    // Late graphics are not a failure: the run succeeds, and the song's message starts with cdg:
    // and says what is not on time.
    EXPECT_EQ(r.code, 0) << r.out;
    auto rep = report(out + "/canzio-batch.tsv");
    EXPECT_EQ(rep["fast.kar"].first, "ok");
    EXPECT_EQ(rep["fast.kar"].second.rfind("cdg: ", 0), 0u) << rep["fast.kar"].second;
    EXPECT_NE(rep["fast.kar"].second.find("not on time"), std::string::npos) << rep["fast.kar"].second;
}
