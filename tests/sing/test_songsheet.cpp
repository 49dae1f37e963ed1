// Takes scored against songs of other formats: an UltraStar song's own notes are the sheet, and a
// format without notes says so instead of scoring anything.
#include <gtest/gtest.h>

#include "sing/songsheet.h"
#include "song/section.h"
#include "sing/take.h"
#include "sing/pitch.h"
#include "singfix.h"
#include "support/tmpdir.h"

namespace {

// Three lines at 120 quarter notes a minute (#BPM 120: a beat is 125 ms), notes of 2 to 4 beats in a
// singer's range, a golden note and a freestyle one.
const char* const ussong =
    "#VERSION:1.0.0\n#TITLE:Scale\n#ARTIST:Tester\n#AUDIO:a.mp3\n#BPM:120\n#GAP:500\n"
    ": 0 3 0 Do\n: 4 3 2 re\n: 8 3 4 mi\n* 12 6 5 fa\n- 20\n"
    ": 20 3 7 sol\n: 24 3 9 la\nF 28 3 0 hey\n: 32 6 11 ti\n- 40\n"
    ": 40 4 12 do\n: 44 4 7 sol\n: 48 8 0 do\nE\n";

TEST(Songsheet, UltraStarNotesScoreAsWritten) {
    const std::string bank = defaultbank();
    if (bank.empty()) GTEST_SKIP() << "the default bank is not packed (./run.sh build)";
    Ctmpdir dir;
    ASSERT_TRUE(writefile(dir.file("a.txt"), std::string(ussong)));
    ASSERT_TRUE(writefile(dir.file("a.mp3"), std::string("")));  // named; not read for scoring
    Csong s;
    std::string err;
    ASSERT_TRUE(opensong(dir.file("a.txt"), {}, s, err)) << err;
    Csheet sh;
    ASSERT_TRUE(songsheet(s, -1, sh, err)) << err;
    EXPECT_EQ(sh.lines.size(), 3u);
    EXPECT_NEAR(sh.notes.front().start, 500000, 1);
    EXPECT_NEAR(sh.notes.back().end, 500000 + 56 * 125000, 1);
    for (int shift : {0, 3}) {
        const std::string take = dir.file("take" + std::to_string(shift) + ".wav");
        ASSERT_TRUE(rendertake(sh, shift, 0, take));
        Ctakescore ts;
        ASSERT_TRUE(scoretake(take, dir.file("a.txt"), -1, level::medium, Cplayed(), ts)) << ts.error;
        if (shift == 0)
            EXPECT_GE(ts.score.total(), 9000) << scoretext(ts.sheet, ts.score);
        else
            EXPECT_LE(ts.score.total(), 2000) << scoretext(ts.sheet, ts.score);
    }
}

// Sung from #START: the recording starts there, so the take is scored against the notes from there on,
// counted from it.
TEST(Songsheet, ASongStartedLaterIsScoredFromItsStart) {
    const std::string bank = defaultbank();
    if (bank.empty()) GTEST_SKIP() << "the default bank is not packed (./run.sh build)";
    Ctmpdir dir;
    std::string text = ussong;
    text.insert(text.find("#BPM"), "#START:1\n");
    ASSERT_TRUE(writefile(dir.file("a.txt"), text));
    ASSERT_TRUE(writefile(dir.file("a.mp3"), std::string("")));
    Csong s;
    std::string err;
    ASSERT_TRUE(opensong(dir.file("a.txt"), {}, s, err)) << err;
    const Csection sec = cutsection(s);
    EXPECT_NEAR(sec.from, 1e6, 1);
    Csheet sh;
    ASSERT_TRUE(songsheet(s, -1, sh, err)) << err;
    EXPECT_NEAR(sh.notes.front().start, 0, 1);  // "re", a second in; "Do" before it is not sung
    const std::string take = dir.file("take.wav");
    ASSERT_TRUE(rendertake(sh, 0, 0, take));
    Ctakescore ts;
    ASSERT_TRUE(scoretake(take, dir.file("a.txt"), -1, level::medium, Cplayed(), ts)) << ts.error;
    EXPECT_GE(ts.score.total(), 9000) << scoretext(ts.sheet, ts.score);
}

TEST(Songsheet, AFormatWithoutNotesIsRefusedInOneLine) {
    Ctmpdir dir;
    ASSERT_TRUE(writefile(dir.file("a.lrc"), std::string("[ti:x]\n[00:01.00]one line\n[00:03.00]two line\n")));
    Csong s;
    std::string err;
    ASSERT_TRUE(opensong(dir.file("a.lrc"), {}, s, err)) << err;
    Csheet sh;
    EXPECT_FALSE(songsheet(s, -1, sh, err));
    EXPECT_NE(err.find("a.lrc: the LRC song has no melody to score against"), std::string::npos) << err;
}

}  // namespace
