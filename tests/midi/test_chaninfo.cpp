#include <gtest/gtest.h>

#include "midi/chaninfo.h"
#include "midifix.h"

TEST(Chaninfo, AddnameJoinsDistinctNames) {
    Cchaninfo ci;
    addname(1, 0, ci);
    addname(1, 0, ci);
    EXPECT_EQ(ci[1].name, "Acoustic Grand Piano");
    addname(1, 24, ci);
    EXPECT_EQ(ci[1].name, "Acoustic Grand Piano/Acoustic Guitar(nylon)");
    // A name already contained in the list is not added again, even as part of another name.
    addname(2, 23, ci);
    addname(2, 21, ci);
    EXPECT_EQ(ci[2].name, "Tango Accordion");
    // The drum channel gets "Percussion" once, whatever the programs.
    addname(9, 5, ci);
    addname(9, 40, ci);
    EXPECT_EQ(ci[9].name, "Percussion");
    // Out of range: ignored.
    addname(16, 0, ci);
    addname(3, 128, ci);
    addname(-1, 0, ci);
    EXPECT_EQ(ci[3].name, "");
    EXPECT_EQ(ci[0].name, "");
}

TEST(Chaninfo, GeneralMidiNames) {
    struct { int prog; const char* name; } cases[] = {
        {0, "Acoustic Grand Piano"}, {7, "Clavinet Chromatic"}, {24, "Acoustic Guitar(nylon)"},
        {75, "Pan flute"}, {82, "Lead 3(caliope lead)"}, {103, "FX 8(sci-fi)"}, {110, "Fidle"},
        {127, "Gunshot"},
    };
    for (auto c : cases) EXPECT_STREQ(gmname(c.prog), c.name);
    EXPECT_STREQ(gmname(128), "");
    EXPECT_STREQ(drumname, "Percussion");
}

TEST(Chaninfo, ScanprgAndClearing) {
    Cmidiwriter w;
    w.track();
    w.program(0, 0, 40);
    w.track();
    w.program(0, 0, 41);
    w.program(0, 9, 0);
    w.program(0, 4, 73);
    w.control(0, 5, 0, 1);  // not a program change
    auto mf = readbytes(w.bytes());
    ASSERT_TRUE(mf->loaded);
    Cchaninfo& ci = chaninfo();
    clrinfo();
    ci[3].gain = -120;
    ci[3].mute = 1;
    scanprg(*mf);
    EXPECT_EQ(ci[0].name, "Violin/Viola");
    EXPECT_EQ(ci[9].name, "Percussion");
    EXPECT_EQ(ci[4].name, "Flute");
    EXPECT_EQ(ci[5].name, "");
    EXPECT_EQ(ci[3].gain, -120);
    // Deleting a song clears the table: names, gains and mutes.
    mf.reset();
    for (int c = 0; c < nchan; ++c) {
        EXPECT_EQ(ci[c].name, "");
        EXPECT_EQ(ci[c].gain, 0);
        EXPECT_EQ(ci[c].mute, 0);
    }
}
