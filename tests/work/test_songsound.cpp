// A song cut to its #START and #END: its times counted from the start again, what lies outside left
// out, every note still naming its own syllable and line, a duet's parts still with their notes.
#include <gtest/gtest.h>

#include <string>

#include "song/song.h"
#include "song/usfix.h"
#include "support/tmpdir.h"
#include "work/songsound.h"

TEST(Songsection, CutKeepsEveryNoteOnItsSyllable) {
    Ctmpdir d;
    writefile(d.file("duet.ogg"), std::string("sound"));
    std::string text = usfix::duetsong;
    // Beats last 37.5 ms from 0.5 s: "Grü" (beat 0) starts before the start, "Straße" (beat 20) at the end.
    text.insert(text.find("#BPM"), "#START:0,6\n#END:1250\n");
    writefile(d.file("duet.txt"), text);
    Csong whole, s;
    std::string err;
    ASSERT_TRUE(opensong(d.file("duet.txt"), {}, whole, err)) << err;
    s = whole;
    const Csection sec = cutsection(s);
    EXPECT_DOUBLE_EQ(sec.from, 0.6e6);
    EXPECT_DOUBLE_EQ(sec.to, 1.25e6);
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.end, 0);

    std::vector<const Cxsyl*> flat;
    std::string lines;
    for (const Cxline& l : s.lyr.lines) {
        lines += "[" + l.text() + "]";
        for (const Cxsyl& y : l.sylls) flat.push_back(&y);
    }
    EXPECT_EQ(lines, "[\xc3\x9f" "e aus][Hallo][K\xc3\xb6ln]");
    EXPECT_FALSE(s.lyr.lines.front().para);
    ASSERT_EQ(s.notes.size(), 5u);
    ASSERT_EQ(s.noteparts.size(), s.notes.size());
    for (size_t i = 0; i < s.notes.size(); ++i) {
        const Csung& n = s.notes[i];
        ASSERT_LT(n.syl, flat.size());
        ASSERT_LT(n.line, s.lyr.lines.size());
        EXPECT_EQ(flat[n.syl]->text, n.text) << i;
        EXPECT_NEAR(flat[n.syl]->t, n.start, 1) << i;
        bool inline_ = false;
        for (const Cxsyl& y : s.lyr.lines[n.line].sylls) inline_ = inline_ || &y == flat[n.syl];
        EXPECT_TRUE(inline_) << i;
        // The same note in the whole song, 0.6 s later.
        bool found = false;
        for (size_t k = 0; k < whole.notes.size(); ++k)
            if (whole.notes[k].text == n.text) {
                found = true;
                EXPECT_NEAR(whole.notes[k].start - 0.6e6, n.start, 1) << i;
                EXPECT_EQ(whole.noteparts[k], s.noteparts[i]) << i;
            }
        EXPECT_TRUE(found) << i;
        EXPECT_LE(n.end, 0.65e6 + 1) << i;
    }
    EXPECT_LE(s.lyr.end, 0.65e6 + 1);

    // Without #START and #END nothing changes.
    Csong plain = whole;
    plain.start = plain.end = 0;
    EXPECT_TRUE(cutsection(plain).whole());
    EXPECT_EQ(plain.notes.size(), whole.notes.size());
}
