// A karaoke MIDI written from the song model reads back as the same song: every syllable at its time
// and every note of the melody, so that formats can pass through KAR without loss.
#include <gtest/gtest.h>

#include <cmath>

#include "midi/midfil.h"
#include "song/karwr.h"
#include "song/song.h"
#include "support/tmpdir.h"

namespace {

// The syllables of all lines in order and the melody's notes, as flat lists. Two songs can then be
// compared item by item without regard to how their lines are split.
struct Cflat {
    std::vector<Cxsyl> sylls;
    std::vector<Csung> notes;
};

Cflat flat(const Csong& s) {
    Cflat f;
    for (const Cxline& l : s.lyr.lines)
        for (const Cxsyl& y : l.sylls) f.sylls.push_back(y);
    for (const Csung& n : s.notes)
        if (n.kind != sungfree && !n.extra) f.notes.push_back(n);
    return f;
}

TEST(Karwr, RoundTripKeepsSyllablesAndNotes) {
    const char* songs[] = {
        "pedrolcl__dmidiplayer/examples__twinkle.kar",
        "pedrolcl__dmidiplayer/examples__Negra_Sombra.kar",
        "fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar",
    };
    Ctmpdir tmp;
    for (const char* rel : songs) {
        SCOPED_TRACE(rel);
        const std::string path = datafile(rel);
        Csong a;
        std::string err;
        // A missing data file skips the rest of the test rather than failing it.
        if (!opensong(path, {}, a, err)) GTEST_SKIP() << err;
        ASSERT_TRUE(a.haslyrics());
        const std::string out = tmp.file("back.kar");
        // karfile gives the KAR's bytes, which are written out and opened again through the same
        // opensong as any song.
        ASSERT_TRUE(writefile(out, karfile(a)));
        Csong b;
        ASSERT_TRUE(opensong(out, {}, b, err)) << err;
        EXPECT_EQ(b.lyr.title, a.lyr.title);
        Cflat fa = flat(a), fb = flat(b);
        ASSERT_EQ(fb.sylls.size(), fa.sylls.size());
        for (size_t i = 0; i < fa.sylls.size(); ++i) {
            EXPECT_EQ(fb.sylls[i].text, fa.sylls[i].text) << i;
            // Times are microseconds, so 20000 allows 20 ms either way.
            EXPECT_NEAR(fb.sylls[i].t, fa.sylls[i].t, 20000) << i;
        }
        EXPECT_EQ(b.lyr.lines.size(), a.lyr.lines.size());
        ASSERT_EQ(fb.notes.size(), fa.notes.size());
        for (size_t i = 0; i < fa.notes.size(); ++i) {
            EXPECT_EQ(fb.notes[i].key, fa.notes[i].key) << i;
            EXPECT_NEAR(fb.notes[i].start, fa.notes[i].start, 20000) << i;
        }
    }
}

// A song's syllables are read once: the lyric events beside the Soft Karaoke texts must not double them.
TEST(Karwr, WordsAndLyricEventsAreOneText) {
    Csong s;
    s.path = "x.lrc";
    s.lyr.title = "T";
    s.lyr.artist = "A";
    s.lyr.tagged = true;
    Cxline l;
    for (const char* t : {"Hel", "lo ", "world"}) {
        Cxsyl y;
        // size()+1 counts the syllables already pushed, which puts them at 1 s, 2 s and 3 s.
        y.t = 1e6 * double(l.sylls.size() + 1);
        y.text = t;
        l.sylls.push_back(y);
    }
    s.lyr.lines.push_back(l);
    std::string err;
    // karmidi returns the MIDI in memory, which tests false with err set on failure. readlyrics
    // reads it back with no file in between.
    auto mf = karmidi(s, err);
    ASSERT_TRUE(mf) << err;
    Cxlyrics back = readlyrics(*mf);
    ASSERT_EQ(back.lines.size(), 1u);
    // If both kinds of text were read, each syllable would appear twice here.
    EXPECT_EQ(back.lines[0].text(), "Hello world");
    EXPECT_EQ(back.title, "T");
    EXPECT_EQ(back.artist, "A");
    // The third syllable stays at 3 s, to within a millisecond.
    EXPECT_NEAR(back.lines[0].sylls[2].t, 3e6, 1000);
}

TEST(Songformat, ByExtensionAndContent) {
    Ctmpdir tmp;
    // UltraStar tags after a leading byte-order mark still count as UltraStar.
    writefile(tmp.file("a.txt"), std::string("\xEF\xBB\xBF#TITLE:x\n#BPM:100\n: 0 1 0 a\nE\n"));
    writefile(tmp.file("plain.txt"), std::string("just words\n"));
    // With no extension, the [mm:ss.xx] stamp alone makes it LRC.
    writefile(tmp.file("noext"), std::string("[00:01.00]line\n"));
    writefile(tmp.file("readme.txt"), std::string("# Notes about these songs\n"));
    // Four bytes that only begin a RIFF header are too short to be any song.
    writefile(tmp.file("tiny"), std::string("RIFF"));
    struct {
        const char* name;
        bool ok;
        songfmt f;
    } cases[] = {{"a.txt", true, songfmt::ultrastar}, {"plain.txt", false, songfmt::kar}, {"noext", true, songfmt::lrc},
                 {"readme.txt", false, songfmt::kar}, {"tiny", false, songfmt::kar}};
    for (const auto& c : cases) {
        // f starts as kar, and only accepted cases compare it, so a rejected call's f is never
        // read.
        songfmt f = songfmt::kar;
        EXPECT_EQ(songformat(tmp.file(c.name), f), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(int(f), int(c.f)) << c.name;
        }
    }
    songfmt f;
    // A folder is accepted as a song.
    EXPECT_TRUE(songformat(tmp.path(), f));  // the folder of an UltraStar song
    Csong s;
    std::string err;
    EXPECT_FALSE(opensong(tmp.file("plain.txt"), {}, s, err));
    EXPECT_NE(err.find("plain.txt: not a song"), std::string::npos) << err;
    // The message names the file and reads as plain words, without "Error!".
    EXPECT_EQ(err.find("Error!"), std::string::npos);
}

}  // namespace
