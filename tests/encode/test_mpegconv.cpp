// The MPEG converter: its progress rule and its class, driven by a stand-in encoder.
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "encsupport.h"
#include "seen.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "work/mpegconv.h"

namespace {

TEST(Mpegconv, PassesAndPercentages) {
    struct {
        const char* piece;
        int pct;
    } cases[] = {
        {" 40%3", 92}, {" 40%1", 24}, {" 50%2", 75}, {" 40%4", 97}, {" 40%", 40}, {" 40%0", 40},
        {" 100%0", 100}, {"pass 7%1 and 90%4", 4},  // only the first '%' counts
        {"40%3", -1},                               // digits reaching the start of the piece
        {"x40%3", -1},                              // no blank before the digits
        {" %3", -1}, {"no percent", -1}, {"", -1}, {" 99999999999999999999%0", 100},
    };
    for (const auto& c : cases) EXPECT_EQ(mpegprogress(c.piece), c.pct) << '"' << c.piece << '"';
    // 50 % of 1 500 frames at 29.97 frames/s.
    EXPECT_EQ(mpegtimetext(50, 1500 / 29.97 * 1e6), "00:25 / 00:50");
    EXPECT_EQ(mpegtimetext(100, 200e6), "03:20 / 03:20");
}

TEST(Mpegconv, ProgressCompletionAndFailure) {
    Ctmpdir dir;
    std::string avi = dir.file("in.avi");
    if (!makeavi(avi, true, 1.0)) GTEST_SKIP() << "ffmpeg is not available";
    // 40 % of the second pass, then a failure line and an error status.
    fakeprogram(dir.path(), "DIDIvova", "printf ' 40%%2\\n'; sleep 0.15; echo 'DIDIvova: disk full' >&2; exit 1");
    Cseen seen;
    Cmpegconv conv(
        dir.path(), [&](int p, const std::string& t) { seen.onprog(p, t); },
        [&](const Cconresult& r) { seen.ondone(r); });
    ASSERT_TRUE(conv.start(avi, dir.file("out.mpg")));
    conv.wait();
    EXPECT_NEAR(conv.duration(), 1e6, 1);
    // An encoder that failed leaves the bar where it stopped: the file is not done.
    ASSERT_EQ(seen.prog.size(), 1u);
    EXPECT_EQ(seen.prog[0], std::make_pair(72, std::string("00:00 / 00:01")));
    ASSERT_EQ(seen.done.size(), 1u);
    EXPECT_TRUE(seen.done[0].started);
    EXPECT_FALSE(seen.done[0].ok());
    EXPECT_EQ(seen.done[0].exitcode, 1);
    EXPECT_EQ(seen.done[0].lastline, "DIDIvova: disk full");
}

TEST(Mpegconv, RefusesMissingAndCorruptInputs) {
    Ctmpdir dir;
    writefile(dir.file("bad.avi"), std::string(4096, 'x'));
    struct {
        std::string in, text, title;
    } cases[] = {
        {dir.file("none.avi"), "The input AVI file does not exist", "File doesn't exist"},
        {dir.file("bad.avi"), "The input AVI file is corrupt\nor it has an invalid format", "Invalid file"},
    };
    for (const auto& c : cases) {
        Cmsgrec boxes;
        Cmpegconv conv(dir.path());
        EXPECT_FALSE(conv.start(c.in, dir.file("o.mpg")));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, c.text);
        EXPECT_EQ(boxes.boxes[0].caption, c.title);
        EXPECT_EQ(boxes.boxes[0].icon, plat::mbicon::error);
    }
}

TEST(Mpegconv, AbortAndCloseEndTheEncoder) {
    Ctmpdir dir;
    std::string avi = dir.file("in.avi");
    if (!makeavi(avi, false, 0.5)) GTEST_SKIP() << "ffmpeg is not available";
    fakeprogram(dir.path(), "DIDIvova", "printf ' 10%%1'; exec sleep 30");
    {
        Cseen seen;
        Cmpegconv conv(dir.path(), {}, [&](const Cconresult& r) { seen.ondone(r); });
        ASSERT_TRUE(conv.start(avi, dir.file("o.mpg")));
        EXPECT_TRUE(conv.running());
        EXPECT_FALSE(conv.start(avi, dir.file("o.mpg")));  // one conversion at a time
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        conv.abort();
        conv.wait();
        ASSERT_EQ(seen.done.size(), 1u);
        EXPECT_TRUE(seen.done[0].aborted);
    }
    {
        // Closing the host: the encoder is stopped and no callback reaches the host any more.
        Cseen seen;
        auto conv = std::make_unique<Cmpegconv>(
            dir.path(), [&](int p, const std::string& t) { seen.onprog(p, t); },
            [&](const Cconresult& r) { seen.ondone(r); });
        ASSERT_TRUE(conv->start(avi, dir.file("o.mpg")));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        size_t before = seen.progs();
        conv.reset();
        EXPECT_EQ(seen.progs(), before);
        EXPECT_TRUE(seen.done.empty());
    }
}

// The tools refuse to write over an input with a box (the window's refusal), also through a link.
TEST(Mpegconv, OutputThatIsTheInputIsRefusedWithABox) {
    Ctmpdir dir;
    std::string avi = dir.file("in.avi");
    if (!makeavi(avi, true, 1.0)) GTEST_SKIP() << "ffmpeg is not available";
    symlink(avi.c_str(), dir.file("out.mpg").c_str());
    auto before = readfile(avi);
    Cmsgrec rec;
    Cmpegconv conv(dir.path());
    EXPECT_FALSE(conv.start(avi, dir.file("out.mpg")));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "The output file is one of the input files:\n" + dir.file("out.mpg") +
                                     "\nPlease choose another output file and try again");
    EXPECT_FALSE(conv.running());
    EXPECT_EQ(readfile(avi), before);
}

}  // namespace
