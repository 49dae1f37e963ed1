// The real console encoders of the program folder, on inputs of a few seconds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <set>

#include "encsupport.h"
#include "support/tmpdir.h"
#include "work/mp3conv.h"
#include "work/mpegconv.h"

namespace {

// Names beginning with '.' are skipped, "." and ".." among them. A directory that cannot be opened
// gives an empty set.
std::set<std::string> listdir(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// "codec_name=mp2|sample_rate=44100|..." lines of ffprobe for every stream, then the format.
std::string probe(const std::string& path) {
    // compact=p=0:nk=1 prints only the values, separated by '|'. An audio stream shows its
    // r_frame_rate as 0/0, and a failed probe returns "", so the finds fail with the output
    // printed.
    Cprogout r = runprog(which("ffprobe"), {"-v", "error", "-show_entries",
                                            "stream=codec_name,width,height,r_frame_rate,sample_rate,channels,bit_rate:"
                                            "format=format_name",
                                            "-of", "compact=p=0:nk=1", path});
    return r.code == 0 ? r.out : "";
}

// Skips unless both encoders in bindir() are executable and ffmpeg and ffprobe are on the path.
// dir is a fresh temporary folder for each test.
class Encoders : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((bindir() + "/DIDIvova").c_str(), X_OK) != 0 || access((bindir() + "/RU3Zevor").c_str(), X_OK) != 0)
            GTEST_SKIP() << "the encoders are not built";
        if (which("ffmpeg").empty() || which("ffprobe").empty()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    }
    Ctmpdir dir;
};

// PAL expects 352x288 at 25/1 and NTSC 352x240 at 30000/1001, both with 1150000 b/s video. Both
// also expect 224000 b/s stereo MP2 at 44100 Hz. Progress percentages must never fall and must end
// at 100.
TEST_F(Encoders, MpegStreamsHaveVideoCdParameters) {
    struct {
        bool pal;
        const char* video;
    } cases[] = {
        {true, "mpeg1video|352|288|25/1|1150000"},
        {false, "mpeg1video|352|240|30000/1001|1150000"},
    };
    for (const auto& c : cases) {
        std::string avi = dir.file(c.pal ? "pal.avi" : "ntsc.avi"), mpg = dir.file(c.pal ? "pal.mpg" : "ntsc.mpg");
        ASSERT_TRUE(makeavi(avi, c.pal, 2.0));
        std::vector<int> seen;
        Cconresult res;
        Cmpegconv conv(
            bindir(), [&](int p, const std::string&) { seen.push_back(p); }, [&](const Cconresult& r) { res = r; });
        ASSERT_TRUE(conv.start(avi, mpg));
        conv.wait();
        ASSERT_TRUE(res.ok()) << res.lastline;
        std::string info = probe(mpg);
        EXPECT_NE(info.find(c.video), std::string::npos) << info;
        EXPECT_NE(info.find("mp2|44100|2|0/0|224000"), std::string::npos) << info;
        EXPECT_NE(info.find("mpeg"), std::string::npos) << info;  // the program stream demuxer
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    }
}

TEST_F(Encoders, Mp3RoundTripKeepsTheLength) {
    // 2.5 s at 44100 Hz is 110250 frames.
    const unsigned frames = 110250;  // 2.5 s
    // 1152 + 1105 = 2257, so the decoded length may lie anywhere from 107993 to 112507 frames.
    const unsigned slack = 1152 + 1105;  // one MP3 frame and the encoder's delay
    std::string wav = dir.file("in.wav"), mp3 = dir.file("out.mp3"), back = dir.file("back.wav");
    makewave(wav, 44100, 2, frames);

    std::vector<std::pair<int, std::string>> seen;
    Cconresult res;
    auto prog = [&](int p, const std::string& t) { seen.emplace_back(p, t); };
    auto done = [&](const Cconresult& r) { res = r; };
    {
        Cmp3conv conv(bindir(), prog, done);
        ASSERT_TRUE(conv.start(wav, mp3));
        conv.wait();
        ASSERT_TRUE(res.ok()) << res.lastline;
        ASSERT_FALSE(seen.empty());
        // 2.5 s of input shows as 00:02 at the end of encoding.
        EXPECT_EQ(seen.back(), std::make_pair(100, std::string("00:02 / 00:02")));
        EXPECT_NE(probe(mp3).find("mp3|44100|2|0/0|192000"), std::string::npos) << probe(mp3);
    }
    seen.clear();
    {
        Cmp3conv conv(bindir(), prog, done);
        ASSERT_TRUE(conv.start(mp3, back));
        conv.wait();
        ASSERT_TRUE(res.ok()) << res.lastline;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().first, 100);
        EXPECT_NE(seen.back().second.find('/'), std::string::npos);
    }
    unsigned n = 0, rate = 0, ch = 0;
    ASSERT_TRUE(wavefacts(back, n, rate, ch));
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(ch, 2u);
    EXPECT_LE(n, frames + slack);
    EXPECT_GE(n + slack, frames);
}

// RU3Zevor is run directly. One second of 22050 Hz mono must decode as 44100 Hz stereo, about
// 44100 frames within the same 2257 slack.
TEST_F(Encoders, OtherRatesAndMonoBecome44100Stereo) {
    std::string wav = dir.file("m.wav"), mp3 = dir.file("m.mp3"), back = dir.file("mb.wav");
    makewave(wav, 22050, 1, 22050);  // 1 s
    ASSERT_EQ(runprog(bindir() + "/RU3Zevor", {wav, mp3}).code, 0);
    Cprogout r = runprog(bindir() + "/RU3Zevor", {"--decode", mp3, back});
    ASSERT_EQ(r.code, 0) << r.out;
    unsigned n = 0, rate = 0, ch = 0;
    ASSERT_TRUE(wavefacts(back, n, rate, ch));
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(ch, 2u);
    EXPECT_NEAR(static_cast<double>(n), 44100.0, 1152 + 1105);
}

// Each case must exit nonzero, print its reason and leave the folder listing exactly as before.
// The no/such/folder outputs are never created.
TEST_F(Encoders, FailuresExitNonZeroAndLeaveNoFile) {
    std::string good = dir.file("good.avi"), wav = dir.file("good.wav");
    ASSERT_TRUE(makeavi(good, true, 0.5));
    makewave(wav, 44100, 2, 4410);
    writefile(dir.file("junk.avi"), std::string(5000, 'j'));
    writefile(dir.file("junk.mp3"), std::string(5000, 'j'));
    writefile(dir.file("kept.mp3"), "older file");
    std::string didi = bindir() + "/DIDIvova", ru3 = bindir() + "/RU3Zevor";
    struct {
        std::string prog;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {didi, {"-e", dir.file("missing.avi"), dir.file("o.mpg")}, "cannot read"},
        {didi, {"-e", dir.file("junk.avi"), dir.file("o.mpg")}, "cannot read"},
        {didi, {"-e", wav, dir.file("o.mpg")}, "no video"},
        {didi, {"-e", good, dir.file("no/such/folder/o.mpg")}, "cannot write"},
        {ru3, {dir.file("missing.wav"), dir.file("o.mp3")}, "cannot read"},
        {ru3, {"--decode", dir.file("junk.mp3"), dir.file("o.wav")}, "cannot read"},
        {ru3, {wav, dir.file("no/such/folder/o.mp3")}, "cannot write"},
        {ru3, {"--decode", dir.file("junk.mp3"), dir.file("kept.mp3")}, "cannot read"},
    };
    // Taken after every input is written, so any file a failing run leaves behind shows as a
    // difference.
    auto before = listdir(dir.path());
    for (const auto& c : cases) {
        Cprogout r = runprog(c.prog, c.args);
        EXPECT_NE(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(listdir(dir.path()), before) << r.out;
    }
    // The last case names an existing file as output; a failed decode must leave its contents
    // untouched.
    auto kept = readfile(dir.file("kept.mp3"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "older file");
}

// An 8 s input and a 60 ms head start let the abort land mid-encode. The ASSERT stops the test if
// the encoder had already finished.
TEST_F(Encoders, AbortedEncoderLeavesNoFile) {
    std::string avi = dir.file("long.avi");
    ASSERT_TRUE(makeavi(avi, true, 8.0));
    auto before = listdir(dir.path());
    // Stopped at once: whatever the encoder had begun to write must go.
    Cconrun run(bindir() + "/DIDIvova");
    run.start({"-e", avi, dir.file("out.mpg")});
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(run.running()) << "the encoder ended before it could be aborted";
    run.abort();
    run.wait();
    EXPECT_TRUE(run.aborted());
    EXPECT_EQ(listdir(dir.path()), before);
}

}  // namespace

// Hosts list songs by their tags: every MP3 has a title and, where known, an artist.
TEST_F(Encoders, Mp3sCarryTitleAndArtist) {
    // Without nk=1 the compact output keeps its keys, so values appear as "tag:title=…".
    auto tags = [](const std::string& mp3) {
        Cprogout r = runprog(which("ffprobe"), {"-v", "error", "-show_entries", "format_tags=title,artist,album,date",
                                                "-of", "compact=p=0", mp3});
        return r.code == 0 ? r.out : "";
    };
    std::string wav = dir.file("in.wav");
    makewave(wav, 44100, 2, 22050);
    struct {
        std::vector<std::string> tags;
        const char* name;
        std::vector<const char*> want;
    } cases[] = {
        {{"title=Angel", "artist=Shaggy", "album=Hot Shot", "date=2000"}, "x.mp3",
         {"tag:title=Angel", "tag:artist=Shaggy", "tag:album=Hot Shot", "tag:date=2000"}},
        {{}, "The Cranberries - Linger.mp3", {"tag:title=Linger", "tag:artist=The Cranberries"}},
        {{}, "Twinkle.mp3", {"tag:title=Twinkle"}},
    };
    // Explicit tags pass through. With none, a name with " - " gives artist before it and title
    // after, and a name without it gives only a title.
    for (const auto& c : cases) {
        const std::string mp3 = dir.file(c.name);
        Cconresult res;
        Cmp3conv conv(bindir(), {}, [&](const Cconresult& r) { res = r; });
        conv.settags(c.tags);
        ASSERT_TRUE(conv.start(wav, mp3));
        conv.wait();
        ASSERT_TRUE(res.ok()) << res.lastline;
        const std::string got = tags(mp3);
        for (const char* w : c.want) EXPECT_NE(got.find(w), std::string::npos) << c.name << ": " << got;
    }
}
