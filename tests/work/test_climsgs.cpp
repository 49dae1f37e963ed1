// The one line and the exit status of a failure, as the README promises them: empty output names,
// unreadable songs, a file that is no AVI, and no sound server or device at all.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/midiwriter.h"
#include "support/spawn.h"
#include "support/tmpdir.h"

namespace {

// Holds one run's result. code stays -1 unless the child exited normally, so a run killed by a
// signal matches no expected status.
struct Cout {
    int code = -1;
    std::string out;
};

// Changes this process's environment only around the spawn and restores it straight after, so
// later cases and tests see it as before. The child's combined output is read back from the log
// file once it has exited.
Cout runwith(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& log) {
    std::vector<std::pair<std::string, std::string>> old;
    for (const auto& [k, v] : env) {
        const char* o = std::getenv(k.c_str());
        // A variable that was unset is recorded with the marker value, so the restore loop unsets
        // it again instead of leaving it set to an empty string.
        old.push_back({k, o ? std::string(o) : std::string("\x01")});
        // An empty value means removal, which is how the nosound list takes CANZIO_AUDIO away.
        if (v.empty())
            unsetenv(k.c_str());
        else
            setenv(k.c_str(), v.c_str(), 1);
    }
    pid_t pid = spawnlogged(std::string(CANZIO_BIN) + "/canzio", args, log);
    for (const auto& [k, v] : old) {
        if (v == "\x01")
            unsetenv(k.c_str());
        else
            setenv(k.c_str(), v.c_str(), 1);
    }
    Cout r;
    int st = 0;
    waitpid(pid, &st, 0);
    // waitpid must come before reading the log, or the child may still be writing it.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    r.out = ss.str();
    return r;
}

TEST(CliMessages, EachFailureIsOneLineWithItsStatus) {
    const std::string canzio = std::string(CANZIO_BIN) + "/canzio";
    // Skips instead of failing when the binary or the sound bank is absent, so a partial build
    // still runs the other tests.
    if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    const std::string bank = datafile("PolyMeilex__OxiSynth/testdata__sin.sf2");
    if (access(bank.c_str(), R_OK) != 0) GTEST_SKIP() << "the test data folder is missing";
    Ctmpdir dir;
    Cmidiwriter w(96, 0);
    w.track();
    w.lyric(0, "la");
    w.noteon(0, 0, 60, 100);
    w.noteoff(96, 0, 60);
    w.endtrack();
    const std::string song = dir.file("song.kar");
    ASSERT_TRUE(w.save(song));
    const std::string notmidi = dir.file("notes.mid"), cut = dir.file("cut.mid"), notavi = dir.file("clip.avi");
    std::ofstream(notmidi) << "these are not notes";
    std::vector<uint8_t> b = w.bytes();
    // Dropping the last 6 bytes of a valid song cuts its only track short, which the render case
    // expects to be reported as track 1 of 1.
    b.resize(b.size() - 6);
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    std::ofstream(notavi) << "RIFF but not an AVI";
    // No sound server to reach, none started for us, and no sound card.
    const std::string conf = dir.file("client.conf");
    // Without autospawn and with a server socket path that does not exist, no sound server can be
    // reached or started for the child.
    std::ofstream(conf) << "autospawn = no\n";
    const std::vector<std::pair<std::string, std::string>> nosound = {
        {"CANZIO_AUDIO", ""}, {"PULSE_SERVER", "unix:" + dir.file("nothing-here")}, {"PULSE_CLIENTCONFIG", conf}};
    // With /dev/snd present a card could still answer, so the nosound cases run only when it is
    // absent.
    const bool nocard = access("/dev/snd", F_OK) != 0;

    struct {
        std::vector<std::string> args;
        bool nosound;
        int code;
        std::string line;  // the whole output, or (ending in "...") its start
    } cases[] = {
        {{"record", "-o", "", "--seconds", "1", "-q"}, false, 2, "canzio: record: the output file name is empty\n"},
        {{"cdg", song, "-o", ""}, false, 2, "canzio: cdg: -o needs a file name\n"},
        {{"render", "--bank", bank, notmidi, "-o", dir.file("a.wav"), "-q"}, false, 1,
         "canzio: render: " + notmidi + ": not a MIDI file\n"},
        {{"render", "--bank", bank, cut, "-o", dir.file("b.wav"), "-q"}, false, 1,
         "canzio: render: " + cut + ": track 1 of 1 is damaged or cut short\n"},
        {{"info", notmidi}, false, 1, "canzio: info: " + notmidi + ": not a MIDI file\n"},
        {{"mpeg", notavi, dir.file("c.mpg"), "-q"}, false, 1,
         "canzio: mpeg: " + notavi + ": not an AVI file, or a damaged one\n"},
        {{"play", song, "-q"}, true, 1, "canzio: play: no sound server or sound device answers for the sound output..."},
        {{"record", "-o", dir.file("t.wav"), "--seconds", "1", "-q"}, true, 1,
         "canzio: record: no sound server or sound device answers for the sound input..."},
        {{"record", "--calibrate", "-q"}, true, 1,
         "canzio: record: no sound server or sound device answers for the sound..."},
    };
    for (const auto& c : cases) {
        // The first two arguments label which case failed.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        if (c.nosound && !nocard) continue;
        Cout r = runwith(c.args, c.nosound ? nosound : std::vector<std::pair<std::string, std::string>>{},
                         dir.file("log"));
        EXPECT_EQ(r.code, c.code) << r.out;
        // A line ending in "..." is compared as a prefix, because the device-specific end varies.
        // rfind at position 0 is a starts-with test, and the newline count makes sure it is still
        // a single line.
        if (c.line.size() > 3 && c.line.compare(c.line.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(r.out.rfind(c.line.substr(0, c.line.size() - 3), 0), 0u) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        } else {
            EXPECT_EQ(r.out, c.line);
        }
        // No "::" or "Error!" may appear, so messages from a library or a raw exception fail the
        // test.
        EXPECT_EQ(r.out.find("::"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error!"), std::string::npos) << r.out;
    }
    // A record that found no sound input must not leave an output file. When the nosound cases
    // were skipped, t.wav was never requested, so this holds trivially.
    EXPECT_FALSE(access(dir.file("t.wav").c_str(), F_OK) == 0);
}

}  // namespace
