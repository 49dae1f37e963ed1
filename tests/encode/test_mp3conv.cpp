// The MP3 converter: its progress lines and its class, driven by a stand-in program.
#include <gtest/gtest.h>

#include "encsupport.h"
#include "seen.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "midi/songtags.h"
#include "work/mp3conv.h"

#include <algorithm>

namespace {

// Encoder pieces need "NN%|text|" with the closing '|'. Leading spaces are allowed, and "%|none|"
// gives 0. Decoder pieces need "Frame# a/b" and give a*100/b, so 150/600 is 25; b of 0, a missing
// '#' or a missing "/b" is rejected.
TEST(Mp3conv, EncodingAndDecodingLines) {
    struct {
        const char* piece;
        bool dec;
        bool ok;
        int pct;
        const char* text;
    } cases[] = {
        {"37%|00:12 / 00:33|", false, true, 37, "00:12 / 00:33"},
        {"  5%|00:01 / 00:33|x|", false, true, 5, "00:01 / 00:33"},
        {"%|none|", false, true, 0, "none"},
        {"37%|00:12 / 00:33", false, false, 0, ""},
        {"37 00:12|00:33|", false, false, 0, ""},
        {"Frame# 150/600", true, true, 25, "150/600"},
        {"decoding Frame# 600/600 done", true, true, 100, "600/600"},
        {"Frame# 5/0", true, false, 0, ""},
        {"Frame 5/10", true, false, 0, ""},
        {"Frame# 5", true, false, 0, ""},
    };
    for (const auto& c : cases) {
        int pct = -1;
        std::string text;
        bool ok = c.dec ? mp3decprogress(c.piece, pct, text) : mp3encprogress(c.piece, pct, text);
        EXPECT_EQ(ok, c.ok) << c.piece;
        // pct and text are compared only when the parse was expected to succeed and did.
        if (ok && c.ok) {
            EXPECT_EQ(pct, c.pct) << c.piece;
            EXPECT_EQ(text, c.text) << c.piece;
        }
    }
}

// An empty artist is written as "artist=Unknown"; a set one is used as given.
TEST(Mp3conv, TagsNameTheArtistAsTheFileDoes) {
    Csongtags t;
    t.title = "Behind Closed Doors";
    auto v = Cmp3conv::tagsof(t);
    EXPECT_NE(std::find(v.begin(), v.end(), "artist=Unknown"), v.end());
    t.artist = "Charlie Rich";
    v = Cmp3conv::tagsof(t);
    EXPECT_NE(std::find(v.begin(), v.end(), "artist=Charlie Rich"), v.end());
    EXPECT_NE(std::find(v.begin(), v.end(), "title=Behind Closed Doors"), v.end());
}

// kindof ignores the extension's case. The dropsinput arguments are the dropped kind, then the
// current input and output kinds.
TEST(Mp3conv, DroppedFilesFindTheirSide) {
    using K = Cmp3conv;
    EXPECT_EQ(K::kindof("/a/B.WAV"), K::wave);
    EXPECT_EQ(K::kindof("b.Mp3"), K::mp3);
    EXPECT_EQ(K::kindof("c.ogg"), K::none);
    EXPECT_TRUE(K::dropsinput(K::wave, K::none, K::none));   // a.wav on an empty dialog
    EXPECT_FALSE(K::dropsinput(K::mp3, K::wave, K::none));   // then b.mp3 becomes the output
    EXPECT_TRUE(K::dropsinput(K::wave, K::wave, K::mp3));    // another WAVE replaces the input
    EXPECT_FALSE(K::dropsinput(K::wave, K::none, K::wave));  // the output is a WAVE already
}

// The script RU3Zevor writes its arguments one per line to args and prints one progress piece. It
// then sleeps so the piece is read before exit.
TEST(Mp3conv, EncodingAndDecodingReportTheirProgress) {
    Ctmpdir dir;
    std::string args = dir.file("args");
    fakeprogram(dir.path(), "RU3Zevor",
                "for a; do printf '%s\\n' \"$a\"; done > '" + args + "'\n"
                "case \"$1\" in --decode) printf 'Frame# 150/600\\n';; *) printf '37%%|00:12 / 00:33|';; esac\n"
                "sleep 0.15");
    writefile(dir.file("in.wav"), "x");
    writefile(dir.file("in.mp3"), "x");
    for (bool decode : {false, true}) {
        Cseen seen;
        Cmp3conv conv(
            dir.path(), [&](int p, const std::string& t) { seen.onprog(p, t); },
            [&](const Cconresult& r) { seen.ondone(r); });
        // The quotes and $x in the decoded output name must reach the program unchanged.
        std::string in = dir.file(decode ? "in.mp3" : "in.wav"), out = dir.file(decode ? "o \"$x\".wav" : "o.mp3");
        ASSERT_TRUE(conv.start(in, out));
        EXPECT_EQ(conv.decoding(), decode);
        conv.wait();
        ASSERT_EQ(seen.prog.size(), 1u);
        EXPECT_EQ(seen.prog[0].first, decode ? 25 : 37);
        EXPECT_EQ(seen.prog[0].second, decode ? "150/600" : "00:12 / 00:33");
        ASSERT_EQ(seen.done.size(), 1u);
        EXPECT_TRUE(seen.done[0].ok());
        // Arguments are an optional --decode, then "--", input and output.
        std::string expect = (decode ? "--decode\n--\n" : "--\n") + in + "\n" + out + "\n";
        auto got = readfile(args);
        EXPECT_EQ(std::string(got.begin(), got.end()), expect);
    }
}

// Each refusal returns false without starting and shows one warning box with the given text and
// caption.
TEST(Mp3conv, RefusesWrongPairsAndMissingInputs) {
    Ctmpdir dir;
    writefile(dir.file("a.wav"), "x");
    struct {
        std::string in, out, text, title;
    } cases[] = {
        {dir.file("a.wav"), dir.file("b.wav"),
         "You must choose input file WAVE and output file MP3 or\ninput file MP3 and output file WAVE\n",
         "Invalid file type"},
        {dir.file("a.wav"), dir.file("b.ogg"),
         "You must choose input file WAVE and output file MP3 or\ninput file MP3 and output file WAVE\n",
         "Invalid file type"},
        {dir.file("none.mp3"), dir.file("b.wav"), "The input file does not exist", "File doesn't exist"},
    };
    for (const auto& c : cases) {
        Cmsgrec boxes;
        Cmp3conv conv(dir.path());
        EXPECT_FALSE(conv.start(c.in, c.out));
        EXPECT_FALSE(conv.running());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, c.text);
        EXPECT_EQ(boxes.boxes[0].caption, c.title);
        EXPECT_EQ(boxes.boxes[0].icon, plat::mbicon::warning);
    }
}

// The folder has no RU3Zevor, yet start returns true. The failure then produces the exec error
// box, then the conversion error box, and one result with started false.
TEST(Mp3conv, MissingProgramShowsBothMessages) {
    Ctmpdir dir;
    writefile(dir.file("a.wav"), "x");
    Cmsgrec boxes;
    Cseen seen;
    Cmp3conv conv(dir.path(), {}, [&](const Cconresult& r) { seen.ondone(r); });
    ASSERT_TRUE(conv.start(dir.file("a.wav"), dir.file("a.mp3")));
    conv.wait();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, dir.path() + "/RU3Zevor\nCannot execute console program");
    EXPECT_EQ(boxes.boxes[1].text,
              "There was an error while converting\nPlease make sure that the input file\nis valid and try again");
    EXPECT_EQ(boxes.boxes[1].caption, "Conversion error");
    ASSERT_EQ(seen.done.size(), 1u);
    EXPECT_FALSE(seen.done[0].started);
}

}  // namespace
