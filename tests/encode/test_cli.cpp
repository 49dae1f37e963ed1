// 'canzio mp3', 'canzio mpeg' and 'canzio make': exit status and the one line of a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "encsupport.h"
#include "platform/fileio.h"
#include "support/midiwriter.h"
#include "support/smallfs.h"
#include "support/tmpdir.h"

namespace {

// SetUp skips every test unless canzio, RU3Zevor and DIDIvova are executables in bindir(); each
// test gets its own Ctmpdir.
class EncodeCli : public ::testing::Test {
protected:
    void SetUp() override {
        canzio = bindir() + "/canzio";
        if (access(canzio.c_str(), X_OK) != 0 || access((bindir() + "/RU3Zevor").c_str(), X_OK) != 0 ||
            access((bindir() + "/DIDIvova").c_str(), X_OK) != 0)
            GTEST_SKIP() << "canzio and the encoders are not built";
    }
    // canzio copied alone into a folder of its own: its encoders are missing there.
    std::string lonecanzio() {
        // The expected messages show that canzio looks for its encoders in its own folder, so a
        // copy in "lone" finds none.
        std::string p = dir.file("lone");
        std::filesystem::create_directory(p);
        std::filesystem::copy_file(canzio, p + "/canzio");
        return p + "/canzio";
    }
    std::string canzio;
    Ctmpdir dir;
};

TEST_F(EncodeCli, Mp3BothWaysAndItsFailures) {
    std::string wav = dir.file("in.wav"), mp3 = dir.file("out.mp3"), back = dir.file("back.wav");
    makewave(wav, 44100, 2, 44100);
    // Three thousand 'j' bytes make a file with an .mp3 name that is no known format.
    writefile(dir.file("junk.mp3"), std::string(3000, 'j'));
    makewave(dir.file("slow.wav"), 8, 2, 64);  // 8 Hz: no encoder rate, refused before any work
    EXPECT_EQ(runprog(canzio, {"mp3", wav, mp3}).code, 0);
    EXPECT_EQ(runprog(canzio, {"mp3", mp3, back}).code, 0);
    unsigned n = 0, rate = 0, ch = 0;
    // What the MP3 decodes back to must be a plain 16-bit PCM WAVE with the canonical header.
    EXPECT_TRUE(wavefacts(back, n, rate, ch));

    struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"mp3", dir.file("junk.mp3"), dir.file("o.wav")},
         "canzio: mp3: the encoder failed: RU3Zevor: cannot read '" + dir.file("junk.mp3") +
             "': not a file format this program reads"},
        {{"mp3", dir.file("slow.wav"), dir.file("o.mp3")},
         "canzio: mp3: the encoder failed: RU3Zevor: cannot read '" + dir.file("slow.wav") +
             "': a sample rate of 8 Hz is not supported (1000 to 768000 Hz)"},
        {{"mp3", wav, dir.file("o.wav")},
         "canzio: mp3: Invalid file type: You must choose input file WAVE and output file MP3 or input file MP3 and "
         "output file WAVE"},
        {{"mp3", dir.file("none.wav"), dir.file("o.mp3")}, "canzio: mp3: File doesn't exist: The input file does not exist"},
        {{"mp3", wav}, "canzio: mp3: give an input and an output file; see 'canzio mp3 --help'"},
    };
    // In these cases the first two failures come from the encoder, prefixed with its name. The
    // others are refused by canzio itself: WAVE to WAVE, a missing input and a single argument.
    // Each exits with 1 and prints exactly one line.
    for (const auto& c : cases) {
        Cprogout r = runprog(canzio, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, c.line + "\n");
    }
    // No failing case leaves an output file, not even those where the encoder started.
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.wav")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.mp3")));
}

TEST_F(EncodeCli, MissingEncoderIsOneLine) {
    std::string wav = dir.file("in.wav");
    makewave(wav, 44100, 2, 4410);
    std::string lone = lonecanzio();
    Cprogout r = runprog(lone, {"mp3", wav, dir.file("o.mp3")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "canzio: mp3: " + dir.file("lone") + "/RU3Zevor: Cannot execute console program\n");
}

TEST_F(EncodeCli, MpegEncodesAndReportsFailures) {
    std::string avi = dir.file("in.avi");
    if (!makeavi(avi, true, 1.0)) GTEST_SKIP() << "ffmpeg is not available";
    Cprogout ok = runprog(canzio, {"mpeg", "--quiet", avi, dir.file("out.mpg")});
    EXPECT_EQ(ok.code, 0) << ok.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.mpg")));

    // Only the start of the line is checked, up to the file name; rfind(prefix, 0) == 0 means the
    // output begins with it.
    Cprogout r = runprog(canzio, {"mpeg", avi, dir.file("no/folder/out.mpg")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("canzio: mpeg: the encoder failed: DIDIvova: cannot write '" + dir.file("no/folder/out.mpg"), 0),
              0u)
        << r.out;

    // A stream rate of 2500 / 0xFFFFFFFF frames/s: refused by the probe; the encoder itself, given
    // it directly, stops at the input's end instead of repeating the picture for ever.
    auto b = readfile(avi);
    // Only the first 4096 bytes are searched, and only the first "strh" tag is changed. In AVI's
    // stream header the four bytes 28 past the tag hold the scale, which becomes 0xFFFFFFFF.
    for (size_t i = 0; i + 32 < b.size() && i < 4096; ++i)
        if (std::memcmp(&b[i], "strh", 4) == 0) {
            for (int k = 0; k < 4; ++k) b[i + 28 + k] = 0xFF;
            break;
        }
    writefile(dir.file("slow.avi"), b);
    r = runprog(canzio, {"mpeg", dir.file("slow.avi"), dir.file("slow.mpg")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "canzio: mpeg: " + dir.file("slow.avi") + ": not an AVI file, or a damaged one\n");
    // timeout exits with 124 when it has to kill the command, so any other code shows DIDIvova
    // stopped within the minute. The check is skipped when timeout is missing.
    if (!which("timeout").empty()) {
        r = runprog(which("timeout"), {"60", bindir() + "/DIDIvova", "-e", dir.file("slow.avi"), dir.file("slow.mpg")});
        EXPECT_NE(r.code, 124) << "the encoder ran for a minute";
    }

    r = runprog(lonecanzio(), {"mpeg", avi, dir.file("o2.mpg")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "canzio: mpeg: " + dir.file("lone") + "/DIDIvova: Cannot execute console program\n");
}

}  // namespace

namespace {

// Sets an environment variable for the programs this test starts, and restores it.
class Cenv {
public:
    // The pointer is kept, not copied, so the name must outlive the Cenv; every use here passes a
    // literal.
    Cenv(const char* name, const std::string& value) : name(name) {
        // The old value is copied before setenv replaces it, so the destructor can restore it or
        // unset a variable that was not there.
        const char* old = std::getenv(name);
        had = old != nullptr;
        if (had) saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~Cenv() {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    bool had = false;
    std::string saved;
};

// Three seconds of a song with two lines of lyrics.
std::string readtext(const std::string& path) {
    // The file is read in binary mode, so bytes such as escape characters reach the comparison
    // unchanged.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void makesong(const std::string& path) {
    Cmidiwriter w(480);
    w.track();
    w.tempo(0, 500000);
    w.endtrack(0);
    w.track();
    w.text(0, "@TTest song");
    const char* syl[] = {"\\Sing", " a", " song", "/of", " six", "pence"};
    uint32_t delta = 480;
    // The first syllable comes at tick 480 and each later one 240 ticks after it, the last at
    // 1680.
    for (const char* s : syl) {
        w.text(delta, s);
        delta = 240;
    }
    w.endtrack(0);
    w.track();
    w.program(0, 0, 0);
    for (int i = 0; i < 8; ++i) {
        w.noteon(i == 0 ? 0 : 120, 0, static_cast<uint8_t>(60 + i), 100);
        w.noteoff(240, 0, static_cast<uint8_t>(60 + i));
    }
    w.endtrack(480);
    w.save(path);
}

TEST_F(EncodeCli, MakeRunsTheWholeChain) {
    const std::string sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (access(sf2.c_str(), R_OK) != 0) GTEST_SKIP() << "no General MIDI SoundFont";
    if (which("ffprobe").empty()) GTEST_SKIP() << "ffprobe is not installed";
    std::string song = dir.file("song.kar"), tmp = dir.file("tmp");
    makesong(song);
    std::filesystem::create_directory(tmp);
    // TMPDIR points at tmp for the programs started here, so the test can see the intermediate
    // files removed, or kept with --keep.
    Cenv tmpdir("TMPDIR", tmp);
    // In a sanitizer build: fontconfig keeps a few bytes of its configuration for the life of the
    // process, which is the library's and not a fault of ours.
    writefile(dir.file("lsan.supp"), "leak:libfontconfig.so\n");
    // The child processes inherit LSAN_OPTIONS through the environment.
    Cenv lsan("LSAN_OPTIONS", "suppressions=" + dir.file("lsan.supp") + ":print_suppressions=0");

    Cprogout r = runprog(canzio, {"make", "--quiet", "--bank", sf2, song, "-o", dir.file("ntsc.mpg")});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(tmp));  // intermediate files removed
    r = runprog(canzio, {"make", "--quiet", "--pal", "--keep", "--bank", sf2, song, "-o", dir.file("pal.mpg")});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("intermediate files kept in " + tmp + "/canzio-make-"), std::string::npos) << r.out;
    size_t kept = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp))
        if (e.is_regular_file()) kept += e.path().extension() == ".wav" || e.path().extension() == ".avi";
    EXPECT_EQ(kept, 2u);

    // Each entry is "name|width|height|rate". name is the text before the first '|', and want is
    // "mpeg1video" followed by the rest, for example "mpeg1video|352|240|30000/1001", the line
    // ffprobe prints with compact=p=0:nk=1.
    for (const char* which_ : {"ntsc.mpg|352|240|30000/1001", "pal.mpg|352|288|25/1"}) {
        std::string name(which_, std::strchr(which_, '|'));
        std::string want = std::string("mpeg1video") + std::strchr(which_, '|');
        Cprogout p = runprog(which("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_name,width,height,r_frame_rate",
                                                "-of", "compact=p=0:nk=1", dir.file(name)});
        EXPECT_NE(p.out.find(want), std::string::npos) << p.out;
        // The video also has an MP2 audio stream.
        EXPECT_NE(p.out.find("mp2"), std::string::npos) << p.out;
    }
}

// MP3+G: the zip holds exactly the pair, the graphics last as long as the MP3 and FFmpeg reads them
// without a word; --no-zip leaves the pair; nothing temporary is left anywhere.
TEST_F(EncodeCli, MakeMp3gWritesTheZipOrThePair) {
    const std::string sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (access(sf2.c_str(), R_OK) != 0) GTEST_SKIP() << "no General MIDI SoundFont";
    if (which("ffprobe").empty() || which("unzip").empty()) GTEST_SKIP() << "ffprobe or unzip is not installed";
    std::string song = dir.file("song.kar"), tmp = dir.file("tmp"), out = dir.file("out");
    makesong(song);
    std::filesystem::create_directory(tmp);
    std::filesystem::create_directory(out);
    Cenv tmpdir("TMPDIR", tmp);
    writefile(dir.file("lsan.supp"), "leak:libfontconfig.so\n");
    Cenv lsan("LSAN_OPTIONS", "suppressions=" + dir.file("lsan.supp") + ":print_suppressions=0");

    Cprogout r = runprog(canzio, {"make", "--bank", sf2, song, "--mp3g", "-o", out + "/k.zip"});
    EXPECT_EQ(r.code, 0) << r.out;
    // Without --quiet, make prints its plan, a line containing " changes, ".
    EXPECT_NE(r.out.find("canzio: make: "), std::string::npos) << "the plan's report: " << r.out;
    EXPECT_NE(r.out.find(" changes, "), std::string::npos) << r.out;
    // unzip -Z1 lists the names one per line in stored order: the MP3 before the CDG.
    Cprogout z = runprog(which("unzip"), {"-Z1", out + "/k.zip"});
    EXPECT_EQ(z.out, "k.mp3\nk.cdg\n") << z.out;
    r = runprog(canzio, {"make", "--quiet", "--bank", sf2, song, "--mp3g", "--no-zip", "--colours", "000000,FFFF00,00FF00",
                         "--text-size", "18", "-o", out + "/p.cdg"});
    EXPECT_EQ(r.code, 0) << r.out;
    auto dur = [&](const std::string& f) {
        Cprogout p = runprog(which("ffprobe"), {"-v", "error", "-show_entries", "format=format_name,duration", "-of",
                                                "compact=p=0:nk=1", f});
        return p.out;
    };
    // dur returns "format|duration". The CDG duration starts after "cdg|", and the MP3 duration
    // after its first '|'; the two may differ by at most 1/75 s.
    const std::string c = dur(out + "/p.cdg"), m = dur(out + "/p.mp3");
    ASSERT_EQ(c.rfind("cdg|", 0), 0u) << c;
    EXPECT_NEAR(std::atof(c.c_str() + 4), std::atof(m.c_str() + m.find('|') + 1), 1.0 / 75) << c << " " << m;
    std::string ffmpeg = which("ffmpeg");
    if (!ffmpeg.empty()) {
        // With -v error and the null muxer, ffmpeg prints nothing when it reads the whole file
        // without complaint.
        EXPECT_EQ(runprog(ffmpeg, {"-v", "error", "-i", out + "/p.cdg", "-f", "null", "-"}).out, "");
    }
    // After sorting, the folder must hold only the three outputs, with no temporary file beside
    // them.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(out)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"k.zip", "p.cdg", "p.mp3"}));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    r = runprog(canzio, {"make", "--bank", sf2, song, "--mp3g", "--mp4", "-o", out + "/q.zip"});
    // Across these tests, 2 marks arguments refused as given and 1 a failure while reading,
    // writing or running.
    EXPECT_EQ(r.code, 2) << r.out;
}

TEST_F(EncodeCli, MakeFailsEarlyOnBadArguments) {
    std::string song = dir.file("song.kar");
    makesong(song);
    struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"make", dir.file("none.kar")}, "canzio: make: " + dir.file("none.kar") + ": no such file"},
        {{"make", song, "-o", dir.file("no/folder/x.mpg")}, "canzio: make: cannot write into " + dir.file("no/folder")},
        {{"make"}, "canzio: make: no song given; see 'canzio make --help'"},
    };
    for (const auto& c : cases) {
        Cprogout r = runprog(canzio, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, c.line + "\n");
    }
    // Only the message is checked here, not the exit code.
    Cprogout r = runprog(lonecanzio(), {"make", song, "-o", dir.file("x.mpg")});
    EXPECT_EQ(r.out, "canzio: make: cannot run " + dir.file("lone") + "/DIDIvova\n");

    // A name whose extension says another format than the one asked for is refused.
    struct {
        std::vector<std::string> args;
        std::string line;
    } names[] = {
        {{"make", song, "--mp4", "-o", dir.file("x.mpg")}, dir.file("x.mpg") + ": --mp4 writes an MP4 video; name it .mp4"},
        {{"make", song, "--720p", "-o", dir.file("x.mpg")}, dir.file("x.mpg") + ": --mp4 writes an MP4 video; name it .mp4"},
        {{"make", song, "-o", dir.file("x.mp4")},
         dir.file("x.mp4") + ": an .mp4 name wants --mp4 (without it the video is a video-CD MPEG)"},
    };
    // Each name mismatch is an argument refusal (exit 2); the --720p case gives the --mp4 message,
    // so it counts as an MP4 request.
    for (const auto& c : names) {
        r = runprog(canzio, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "canzio: make: " + c.line + "\n");
    }
}

// A full disk: every command fails with one line naming the file, and leaves no file that looks
// complete (nor a temporary one).
TEST_F(EncodeCli, FullDiskFailsEveryWriterWithOneLine) {
    Csmallfs fs(512);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    std::string song = dir.file("song.kar"), bank = bindir() + "/DAVODezo.csf", wav = dir.file("song.wav");
    makesong(song);
    // The WAVE made first, on a normal disk, is the input for the video case below.
    ASSERT_EQ(runprog(canzio, {"render", "--quiet", "--bank", bank, song, "-o", wav}).code, 0);

    // 3 s of WAVE are 529 KB; a one-second, 100 KB frame AVI neither fits.
    std::string out = fs.file("song.wav");
    Cprogout r = runprog(canzio, {"render", "--quiet", "--bank", bank, song, "-o", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "canzio: render: " + out + ": disk full\n");
    // Even a partly written output is removed, so the small disk stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(fs.path()));

    out = fs.file("song.avi");
    r = runprog(canzio, {"video", "--quiet", song, wav, "-o", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "canzio: video: " + out + ": disk full\n");
    EXPECT_TRUE(std::filesystem::is_empty(fs.path()));

    // make: its temporary folder on the full disk; the MPEG is not made.
    Cenv tmpdir("TMPDIR", fs.path());
    r = runprog(canzio, {"make", "--quiet", "--bank", bank, song, "-o", dir.file("song.mpg")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(": disk full (the temporary folder; TMPDIR names another)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("canzio: make: " + fs.path() + "/canzio-make-", 0), 0u) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("song.mpg")));
    EXPECT_TRUE(std::filesystem::is_empty(fs.path()));
}

// What a command wrote is on its last line, and nothing when --quiet asks for silence.
TEST_F(EncodeCli, EveryCommandPrintsWhatItWrote) {
    std::string song = dir.file("song.kar"), bank = bindir() + "/DAVODezo.csf", wav = dir.file("s.wav");
    makesong(song);
    Cprogout r = runprog(canzio, {"render", "--bank", bank, song, "-o", wav});
    EXPECT_EQ(r.code, 0);
    // The output ends with '\n', so searching back from size - 2 finds the newline before the last
    // line. For "a\nb\n", rfind gives 1 and substr(2) is "b\n"; with a single line rfind gives
    // npos, and npos + 1 is 0, the whole output.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), wav + "\n") << r.out;
    r = runprog(canzio, {"video", song, wav, "-o", dir.file("s.avi")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), dir.file("s.avi") + "\n") << r.out;
    r = runprog(canzio, {"mp3", wav, dir.file("s.mp3")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), dir.file("s.mp3") + "\n") << r.out;
    // The short -q prints nothing at all, not even the path.
    r = runprog(canzio, {"render", "-q", "--bank", bank, song, "-o", wav});
    EXPECT_EQ(r.out, "");
}

// An output that is one of the inputs (also through a link), an empty output name, a FIFO as an
// input and an offset that does not parse are refused before anything is read or written.
TEST_F(EncodeCli, BadFileArgumentsAreRefusedBeforeAnyWrite) {
    std::string song = dir.file("s.kar"), wav = dir.file("s.wav"), bank = bindir() + "/DAVODezo.csf";
    makesong(song);
    makewave(wav, 44100, 2, 4410);
    writefile(dir.file("a.avi"), std::string(3000, 'a'));
    // Each link points at an input, so an output given through it is the input; the message names
    // the link and then its target.
    std::filesystem::create_symlink(song, dir.file("link.wav"));
    std::filesystem::create_symlink(wav, dir.file("link.mp3"));
    // The inputs' bytes are kept so the test can show afterwards that no case wrote to them.
    auto songbytes = readfile(song), wavbytes = readfile(wav);
    const std::string same = "; choose another output file";
    struct {
        std::vector<std::string> args;
        int code;
        std::string line;
    } cases[] = {
        {{"render", song, "-o", song}, 2, "render: the output " + song + " is the input " + song + same},
        {{"render", song, "-o", dir.file("link.wav")}, 2,
         "render: the output " + dir.file("link.wav") + " is the input " + song + same},
        {{"render", song, "-o", ""}, 2, "render: the output file name is empty"},
        {{"video", song, wav, "-o", wav}, 2, "video: the output " + wav + " is the input " + wav + same},
        {{"video", song, wav, "-o", ""}, 2, "video: the output file name is empty"},
        {{"mpeg", dir.file("a.avi"), dir.file("a.avi")}, 2,
         "mpeg: the output " + dir.file("a.avi") + " is the input " + dir.file("a.avi") + same},
        {{"mp3", wav, dir.file("link.mp3")}, 2, "mp3: the output " + dir.file("link.mp3") + " is the input " + wav + same},
        {{"make", song, "-o", ""}, 2, "make: the output file name is empty"},
        {{"mix", wav, "-o", ""}, 2, "mix: the output file name is empty"},
        {{"render", "--bank", bank, "/dev/null", "-o", dir.file("o.wav")}, 1, "render: /dev/null: not a regular file"},
        {{"video", song, "/dev/zero", "-o", dir.file("o.avi")}, 1, "video: /dev/zero: not a regular file"},
        {{"render", "--bank", dir.file("fifo"), song, "-o", dir.file("o.wav")}, 1,
         "render: " + dir.file("fifo") + ": not a regular file"},
        {{"mix", dir.file("fifo.wav"), "-o", dir.file("o.wav")}, 1, "mix: " + dir.file("fifo.wav") + ": not a regular file"},
        {{"mp3", dir.file("fifo.wav"), dir.file("o.mp3")}, 1, "mp3: " + dir.file("fifo.wav") + ": not a regular file"},
        {{"mpeg", dir.file("fifo"), dir.file("o.mpg")}, 1, "mpeg: " + dir.file("fifo") + ": not a regular file"},
        {{"info", dir.file("fifo")}, 1, "info: " + dir.file("fifo") + ": not a regular file"},
        {{"render", "--bank", wav, song, "-o", dir.file("o.wav")}, 1,
         "render: " + wav + ": the sound bank could not be loaded (corrupt or of an unknown format); give another with --bank"},
    };
    // Opening a FIFO for reading waits for a writer that never comes here, so these cases can
    // finish only if the file type is refused first.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    for (const auto& c : cases) {
        Cprogout r = runprog(canzio, c.args);
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.out, "canzio: " + c.line + "\n");
    }
    EXPECT_EQ(readfile(song), songbytes);
    EXPECT_EQ(readfile(wav), wavbytes);
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.wav")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.avi")));

    // Refused offsets: NaN, a value beyond double range, a doubled sign, infinity, a trailing
    // colon, an empty string, hex and a unit suffix; each exits with 2.
    for (const char* bad : {"nan", "1e400", "--5", "inf", "1:", "", "0x10", "5s"}) {
        Cprogout r = runprog(canzio, {"video", "--offset", bad, song, wav, "-o", dir.file("o.avi")});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.out.find("--offset wants seconds"), std::string::npos) << bad << ": " << r.out;
    }
    // Accepted: decimal seconds, negative seconds, and minutes:seconds with or without a sign or
    // fraction.
    for (const char* good : {"1.5", "-0.25", "0:01.5", "-0:01"}) {
        Cprogout r = runprog(canzio, {"video", "-q", "--offset", good, song, wav, "-o", dir.file("o.avi")});
        EXPECT_EQ(r.code, 0) << good << ": " << r.out;
    }
}

// File names that begin with '-' reach the encoders as names, not options; names at the length
// limit still get temporary names that fit.
TEST_F(EncodeCli, DashAndLongNamesReachTheEncodersAsNames) {
    // 251 'm's plus ".mp3" make a 255-character name, the usual limit on Linux; a temporary name
    // derived from it must still fit.
    std::string longmp3 = dir.file(std::string(251, 'm') + ".mp3");
    makewave(dir.file("in.wav"), 44100, 2, 4410);
    Cprogout l = runprog(canzio, {"mp3", "-q", dir.file("in.wav"), longmp3});
    EXPECT_EQ(l.code, 0) << l.out;
    EXPECT_TRUE(std::filesystem::exists(longmp3));
    makewave(dir.file("-in.wav"), 44100, 2, 4410);
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    // Running from the folder makes "-in.wav" a relative name, and "--" ends the options. The old
    // folder is restored straight after the two runs, before any check.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Cprogout r = runprog(canzio, {"mp3", "-q", "--", "-in.wav", "-out.mp3"});
    Cprogout back = runprog(canzio, {"mp3", "-q", "--", "-out.mp3", "-back.wav"});
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(back.code, 0) << back.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("-back.wav")));
}

// A 40-byte song can ask for 150 hours of audio: refused with its length before anything is written.
TEST_F(EncodeCli, SongsLongerThanTenHoursAreRefused) {
    // One tick per quarter and a tempo of 0xFFFFFF µs a quarter put the note-on after 32000 ×
    // 16777215 µs, about 536871 s. That is 149 h 7 min 50 s, the length in the message.
    Cmidiwriter w(1);
    w.track();
    w.tempo(0, 0xFFFFFF);
    w.program(0, 0, 0);
    w.noteon(32000, 0, 60, 100);
    w.endtrack(0);
    std::string song = dir.file("long.mid"), out = dir.file("long.wav");
    w.save(song);
    Cprogout r = runprog(canzio, {"render", "-q", "--bank", bindir() + "/DAVODezo.csf", song, "-o", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "canzio: render: Song too long: The song lasts 149:07:50, longer than the 10 hours a conversion "
                     "may take: Please check the MIDI file's tempo and timing\n");
    // The refusal comes before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(out));
    // The song's properties give its length the same way.
    r = runprog(canzio, {"info", song});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(" 149:07:50"), std::string::npos) << r.out;
}

// A note whose note-off never comes sounds to the end of its track, as players play it, rather
// than leaving the song silent.
TEST_F(EncodeCli, NoteWithoutNoteOffSoundsToTheEndOfItsTrack) {
    // The note is never switched off; the track ends at 1920 ticks, four quarters or 2 s at the
    // default tempo. More than 88200 frames means the note sounded past the 2 s at 44100 Hz.
    Cmidiwriter w(480);
    w.track();
    w.program(0, 0, 0);
    w.noteon(0, 0, 60, 100);
    w.endtrack(1920);
    std::string song = dir.file("held.mid"), out = dir.file("held.wav");
    w.save(song);
    Cprogout r = runprog(canzio, {"render", "-q", "--bank", bindir() + "/DAVODezo.csf", song, "-o", out});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    unsigned n = 0, rate = 0, ch = 0;
    ASSERT_TRUE(wavefacts(out, n, rate, ch));
    EXPECT_GT(n, 44100u * 2);  // the two seconds to the end of the track, and the release after them
}

// Escape sequences in a downloaded song's texts reach a terminal as '?', and a WAVE file of
// another program (a LIST chunk before its data) is read.
TEST_F(EncodeCli, InfoKeepsTheTerminalSafeAndReadsOtherWaves) {
    // script runs the command on a pseudo-terminal, so canzio sees a terminal and not a pipe.
    if (which("script").empty()) GTEST_SKIP() << "script (util-linux) is not installed";
    Cmidiwriter w(480);
    w.track();
    // The title holds escape and control bytes, and the two bytes \xc2\x9b form a single UTF-8
    // character.
    w.text(0, "@TEvil\x1b]0;pwned\x07\x1b[2J\xc2\x9b");
    w.noteon(0, 0, 60, 100);
    w.noteoff(480, 0, 60);
    w.endtrack(0);
    std::string song = dir.file("evil.kar");
    w.save(song);
    Cprogout raw = runprog(canzio, {"info", song});
    EXPECT_NE(raw.out.find("\x1b]0;pwned"), std::string::npos) << raw.out;  // a pipe gets the bytes as they are
    Cprogout tty = runprog(which("script"), {"-qec", canzio + " info " + song, "/dev/null"});
    EXPECT_EQ(tty.out.find('\x1b'), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.find("\xc2\x9b"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("Evil?]0;pwned??[2J?"), std::string::npos) << tty.out;

    std::string wav = dir.file("list.wav");
    makewave(wav, 44100, 2, 44100);
    auto b = readfile(wav);
    // The chunk goes in just before the data chunk, where wavefacts would refuse the file, and
    // canzio info must still find the data after it.
    const std::string list("LIST\x0e\0\0\0INFOISFTx\0\0\0\0\0", 22);
    size_t data = 0;
    while (data + 4 < b.size() && std::memcmp(&b[data], "data", 4) != 0) ++data;
    b.insert(b.begin() + long(data), list.begin(), list.end());
    writefile(wav, b);
    Cprogout r = runprog(canzio, {"info", wav});
    EXPECT_EQ(r.code, 0) << r.out;
    // "00:01" is the one second of 44100 frames at 44100 Hz.
    EXPECT_NE(r.out.find("00:01"), std::string::npos) << r.out;
    r = runprog(canzio, {"video", "-q", dir.file("evil.kar"), wav, "-o", dir.file("list.avi")});
    EXPECT_EQ(r.code, 0) << r.out;

    // A song without lyrics makes a video all the same, with a warning.
    Cmidiwriter plain(480);
    plain.track();
    plain.noteon(0, 0, 60, 100);
    plain.noteoff(480, 0, 60);
    plain.endtrack(0);
    plain.save(dir.file("plain.mid"));
    r = runprog(canzio, {"video", "-q", dir.file("plain.mid"), wav, "-o", dir.file("plain.avi")});
    EXPECT_EQ(r.code, 0) << r.out;
    // The warning is printed even under -q, and the exit status stays 0.
    EXPECT_EQ(r.out, "canzio: video: warning: " + dir.file("plain.mid") + " has no lyrics; the video shows only the credit\n");
}

// 'cmake --install' gives a program that works for a user as it stands: the default bank is
// installed, the work goes to ~/Canzio and the settings to the user's configuration folder.
TEST_F(EncodeCli, InstalledProgramRendersWithItsOwnBank) {
    std::string cmake = which("cmake");
    if (cmake.empty()) GTEST_SKIP() << "cmake is not installed";
    std::string prefix = dir.file("prefix"), home = dir.file("home");
    // The install comes from the build tree above bindir() into a prefix inside the scratch
    // folder.
    Cprogout in = runprog(cmake, {"--install", bindir() + "/..", "--prefix", prefix});
    ASSERT_EQ(in.code, 0) << in.out;
    ASSERT_TRUE(std::filesystem::exists(prefix + "/share/canzio/DAVODezo.csf")) << in.out;
    std::filesystem::create_directory(home);
    std::string song = dir.file("song.kar");
    makesong(song);
    Cenv h("HOME", home);
    // XDG_CONFIG_HOME is set to an empty string instead of the tester's own value, and Cenv
    // restores it afterwards.
    Cenv x("XDG_CONFIG_HOME", "");
    Cprogout r = runprog(prefix + "/bin/canzio", {"render", song});
    EXPECT_EQ(r.code, 0) << r.out;
    // Without -o, render writes song.wav into ~/Canzio and prints that path as its last line.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), home + "/Canzio/song.wav\n") << r.out;
    EXPECT_TRUE(std::filesystem::exists(home + "/Canzio/song.wav"));
    // Nothing is written beside the installed program: neither a WorkDir nor the INI file.
    EXPECT_FALSE(std::filesystem::exists(prefix + "/bin/WorkDir"));
    EXPECT_FALSE(std::filesystem::exists(prefix + "/bin/Canzio.ini"));
}

// A closed terminal (SIGHUP) or SIGQUIT stops 'make' as Ctrl-C does: exit 130, its temporary
// folder removed; without a display, 'canzio' alone says so and points to the commands.
TEST_F(EncodeCli, StopSignalsCleanUpAndNoDisplayIsExplained) {
    Cmidiwriter w(480);
    w.track();
    w.program(0, 0, 0);
    // Notes start every 480 ticks, half a second at the default tempo, so 1200 of them last about
    // ten minutes.
    for (int i = 0; i < 1200; ++i) {
        w.noteon(i == 0 ? 0 : 240, 0, static_cast<uint8_t>(48 + i % 24), 100);
        w.noteoff(240, 0, static_cast<uint8_t>(48 + i % 24));
    }
    w.endtrack(0);
    std::string song = dir.file("long.kar"), tmp = dir.file("tmp");
    w.save(song);
    std::filesystem::create_directory(tmp);
    for (int sig : {SIGHUP, SIGQUIT}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child sets TMPDIR only for itself and execs canzio, so the parent has its pid to
        // signal. _exit(127) ends a failed exec without running the test process's own exit
        // handlers.
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            std::string bank = bindir() + "/DAVODezo.csf", out = dir.file("long.mpg");
            execl(canzio.c_str(), "canzio", "make", "-q", "--bank", bank.c_str(), song.c_str(), "-o", out.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once the WAVE file is being written the stage is under way.
        bool started = false;
        // The poll waits up to 400 × 20 ms, 8 s, for any regular file to appear under tmp.
        for (int k = 0; k < 400 && !started; ++k) {
            usleep(20000);
            for (const auto& e : std::filesystem::recursive_directory_iterator(tmp))
                started = started || e.is_regular_file();
        }
        EXPECT_TRUE(started);
        kill(pid, sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // canzio must catch the signal and exit with 130 rather than be killed by it; a killed
        // child fails this check.
        ASSERT_TRUE(WIFEXITED(st)) << "signal " << sig << " killed it";
        EXPECT_EQ(WEXITSTATUS(st), 130);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << sig;
        EXPECT_FALSE(std::filesystem::exists(dir.file("long.mpg")));
    }

    // All three variables are emptied so canzio finds no display; alone it exits with 2 and
    // explains.
    Cenv d("DISPLAY", ""), wl("WAYLAND_DISPLAY", ""), qpa("QT_QPA_PLATFORM", "");
    Cprogout r = runprog(canzio, {});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "canzio: no display was found for the desktop application; the commands work without one, "
                     "see 'canzio --help' (for example 'canzio make song.kar')\n");
}

// Progress for scripts: key=value lines ending with progress=end, then the path. On a terminal of
// 60 columns the bar is one line rewritten in place, never wider than the terminal, with the
// elapsed time and speed.
TEST_F(EncodeCli, ProgressForScriptsAndNarrowTerminals) {
    std::string song = dir.file("song.kar"), bank = bindir() + "/DAVODezo.csf", wav = dir.file("p.wav");
    makesong(song);
    Cprogout r = runprog(canzio, {"render", "--progress=machine", "--bank", bank, song, "-o", wav});
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> lines;
    // Lines are split at '\n'; the output ends with one, so no text is lost.
    for (size_t a = 0, b; (b = r.out.find('\n', a)) != std::string::npos; a = b + 1) lines.push_back(r.out.substr(a, b - a));
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines.back(), wav);
    // The order at the end is progress=100, then progress=end, then the written path.
    EXPECT_EQ(lines[lines.size() - 2].rfind("progress=end elapsed=", 0), 0u) << r.out;
    EXPECT_EQ(lines[lines.size() - 3].rfind("progress=100 elapsed=", 0), 0u) << r.out;
    // Every line but the last two, the progress=100 line included, must be a progress line.
    for (size_t k = 0; k + 2 < lines.size(); ++k) EXPECT_EQ(lines[k].rfind("progress=", 0), 0u) << lines[k];

    if (which("script").empty()) GTEST_SKIP() << "script (util-linux) is not installed";
    // stty inside script sets the pseudo-terminal to 60 columns before canzio measures it.
    Cprogout t = runprog(which("script"),
                         {"-qec", "stty cols 60; " + canzio + " render --bank " + bank + " " + song + " -o " + wav,
                          "/dev/null"});
    ASSERT_EQ(t.code, 0) << t.out;
    size_t bars = 0;
    // The bar is rewritten with '\r', so the output is cut at '\r' as well as '\n'. Everything
    // from the erase-to-end-of-line sequence on is dropped, and each piece with a '%' counts as a
    // bar. At most 59 characters keeps it short of the 60 columns, so the terminal never wraps it.
    for (size_t a = 0, b; a < t.out.size(); a = b + 1) {
        b = t.out.find_first_of("\r\n", a);
        if (b == std::string::npos) b = t.out.size();
        std::string seg = t.out.substr(a, b - a);
        size_t k = seg.find("\033[K");
        if (k != std::string::npos) seg.erase(k);
        if (seg.find('%') == std::string::npos) continue;
        ++bars;
        EXPECT_LE(seg.size(), 59u) << seg;
        if (seg.find("100%") != std::string::npos) {
            EXPECT_NE(seg.find("x"), std::string::npos) << seg;  // speed
        }
    }
    EXPECT_GE(bars, 1u) << t.out;
}

}  // namespace

// A run stopped by a signal never costs an older file: render, mix and video (MP4 and AVI) exit
// 130, leave the older file byte for byte and keep what they made beside it as NAME.partial.EXT,
// saying so; where the name was free, what they made takes it.
TEST_F(EncodeCli, StoppedRunsNeverReplaceAnOlderFile) {
    const std::string song = dir.file("long.kar"), wav = dir.file("long.wav"), bank = bindir() + "/DAVODezo.csf";
    writelongsong(song, 1200);
    // 300 s of 44100 Hz stereo is about 53 MB, enough to keep mix and video busy until the signal
    // comes.
    makewave(wav, 44100, 2, 44100 * 300);
    const std::string outdir = dir.file("out");
    std::filesystem::create_directory(outdir);

    // Runs canzio until its temporary file shows in outdir, then sends sig; exit status and output.
    auto stoprun = [&](std::vector<std::string> args, int sig) {
        const std::string log = dir.file("log");
        pid_t pid = fork();
        if (pid == 0) {
            // The child sends standard output and standard error into the log, which the parent
            // reads once it has waited.
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>("canzio")};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(canzio.c_str(), argv.data());
            _exit(127);
        }
        bool started = false;
        for (int k = 0; k < 1000 && !started; ++k) {
            usleep(10000);
            // What is being written shows as a name starting with '.' in outdir; the poll waits up
            // to 1000 × 10 ms for one.
            for (const auto& e : std::filesystem::directory_iterator(outdir))
                started = started || e.path().filename().string()[0] == '.';
        }
        EXPECT_TRUE(started) << args[0];
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        Cprogout r;
        // A child killed by a signal reports 128 plus its number, so SIGTERM gives 143 and cannot
        // pass as 130.
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = readtext(log);
        return r;
    };
    struct {
        std::string name, what;
        std::vector<std::string> args;
        int sig;
    } cases[] = {
        {"r.wav", "what was rendered", {"render", "-q", "--bank", bank, song, "-o"}, SIGINT},
        {"m.wav", "what was mixed", {"mix", "-q", wav, wav, "-o"}, SIGTERM},
        {"v.mp4", "what was made so far", {"video", "-q", "--mp4", song, wav, "-o"}, SIGHUP},
        {"v.avi", "what was made so far", {"video", "-q", song, wav, "-o"}, SIGTERM},
    };
    const std::string older = "an older file, not to be touched";
    for (auto& c : cases) {
        const std::string out = outdir + "/" + c.name;
        const std::string part = plat::partialname(out);
        // Every case starts with an older file under the output name; the output name is then
        // appended to the case's arguments.
        writefile(out, older);
        auto args = c.args;
        args.push_back(out);
        Cprogout r = stoprun(args, c.sig);
        EXPECT_EQ(r.code, 130) << c.name << ": " << r.out;
        EXPECT_EQ(readtext(out), older) << c.name;
        EXPECT_GT(std::filesystem::file_size(part), 0u) << c.name;
        EXPECT_EQ(r.out, "canzio: " + c.args[0] + ": stopped; " + out + " is unchanged; " + part + " holds " +
                             c.what + "\n");
        // Stopped again, where the name is free: what was made takes it.
        std::filesystem::remove(out);
        std::filesystem::remove(part);
        r = stoprun(args, c.sig);
        EXPECT_EQ(r.code, 130) << c.name << ": " << r.out;
        EXPECT_EQ(r.out, "canzio: " + c.args[0] + ": stopped; " + out + " holds " + c.what + "\n");
        EXPECT_GT(std::filesystem::file_size(out), 0u) << c.name;
        EXPECT_FALSE(std::filesystem::exists(part)) << c.name;
        // After the second stop, no dot-named temporary file is left in outdir.
        for (const auto& e : std::filesystem::directory_iterator(outdir))
            EXPECT_NE(e.path().filename().string()[0], '.') << c.name << ": " << e.path();
        std::filesystem::remove(out);
    }
}
