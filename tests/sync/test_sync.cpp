// Plain lyrics onto a MIDI song: the syllables of each language, the text file's encodings and its
// faults, the placing on a small song made for it, the karaoke file that keeps the song's own bytes,
// and 'canzio sync' as a user runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "export/lyrics.h"
#include "midi/midfil.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"
#include "sync/align.h"
#include "sync/syllab.h"
#include "sync/sync.h"

namespace {

// Puts a '|' between parts so a split can be checked as one string; an empty vector gives "", and
// an empty first part adds no separator, so {"", "a"} gives "a".
std::string joined(const std::vector<std::string>& v) {
    std::string o;
    for (const std::string& s : v) o += (o.empty() ? "" : "|") + s;
    return o;
}

// Each case names a language, a word and the split it should get: '|' between syllables, trailing
// punctuation kept on the last part, a hyphen kept on the part before it, and a user's '/' used as
// the break.
TEST(Syllables, PartedByTheLanguagesPatternsAndTheUsersMarks) {
    struct Ccase {
        const char *lang, *word, *want;
    } cases[] = {
        {"en", "baby", "ba|by"},           {"en", "open", "o|pen"},          {"en", "beautiful", "beau|ti|ful"},
        {"en", "heart", "heart"},          {"en", "you're", "you're"},       {"en", "darling,", "dar|ling,"},
        {"en", "some-thing", "some-|thing"}, {"en", "beau/ti/ful", "beau|ti|ful"},
        {"es", "corazón", "co|ra|zón"},    {"es", "ojos", "o|jos"},          {"de", "Nachtigallen", "Nach|ti|gal|len"},
        {"pt-BR", "coração", "co|ra|ção"}, {"ru", "любовь", "лю|бовь"},
        {"xx", "wherever", "wherever"},  // no patterns: whole words
    };
    for (const Ccase& c : cases) {
        // The syllabifier is built from the word as its sample text as well as its language code;
        // split is then asked for that same word.
        Csyllabifier s(c.lang, c.word);
        EXPECT_EQ(joined(s.split(c.word)), c.want) << c.lang << " " << c.word;
    }
    EXPECT_FALSE(Csyllabifier("xx").haspatterns());
    EXPECT_TRUE(Csyllabifier("en").haspatterns());

    // The blank line makes the second line start a paragraph and the leading spaces are dropped:
    // "Twin|kle lit|tle star" counts 5 syllables, and words[2] of the second line is "wonder".
    Csyllabifier en("en", "Twinkle little star\n\n  How I wonder\n");
    std::vector<Ctline> l = en.lines("Twinkle little star\n\n  How I wonder\n");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l[1].para);
    EXPECT_EQ(l[0].count(), 5u);
    EXPECT_EQ(joined(l[1].words[2].syls), "won|der");
}

// guesslang returns a language code for the text, or an empty string when it has no letters to go
// by, as with digits only.
TEST(Syllables, LanguageFromLettersAndCommonWords) {
    EXPECT_EQ(guesslang("I love you baby, and you love me"), "en");
    EXPECT_EQ(guesslang("Te quiero, mi amor, y tú no me quieres"), "es");
    EXPECT_EQ(guesslang("Ich liebe dich und du liebst mich nicht"), "de");
    EXPECT_EQ(guesslang("Я тебя люблю"), "ru");
    EXPECT_EQ(guesslang("Ikaw ang mahal ko, hindi ka na mawawala sa akin"), "tl");
    EXPECT_EQ(guesslang("1 2 3"), "");
}

// A file whose bytes are not UTF-8 must come back as the UTF-8 text shown, and one with a
// byte-order mark and two-byte units as plain "Ok\n".
TEST(Syllables, TextFilesInTheirEncodingsAndTheirFaults) {
    Ctmpdir dir;
    std::string text, err;
    writefile(dir.file("latin1.txt"), std::string("Coraz\xf3n de mel\xf3n\n"));
    ASSERT_TRUE(readlyricsfile(dir.file("latin1.txt"), "", text, err)) << err;
    EXPECT_EQ(text, "Corazón de melón\n");
    writefile(dir.file("bom16.txt"), std::string("\xff\xfeO\0k\0\n\0", 8));
    ASSERT_TRUE(readlyricsfile(dir.file("bom16.txt"), "", text, err)) << err;
    EXPECT_EQ(text, "Ok\n");
    // Each bad file names the bytes written, the encoding asked for (empty lets the reader choose)
    // and a word its error must contain; the error must also be a single line.
    struct Cbad {
        const char* name;
        std::string bytes;
        const char* enc;
        const char* says;
    } bad[] = {
        {"empty.txt", " \n\n", "", "empty"},
        {"binary.txt", std::string("ab\0cd", 5), "", "not a text file"},
        {"words.txt", "words", "klingon-8", "not known"},
    };
    for (const Cbad& b : bad) {
        writefile(dir.file(b.name), b.bytes);
        EXPECT_FALSE(readlyricsfile(dir.file(b.name), b.enc, text, err)) << b.name;
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos);
    }
}

// Two phrases of a "Melody" track at 120 bpm with a rest between them (the second with a note more
// than its words: a melisma), a bass on every beat, and the words of the two lines.
const char* const words = "Twinkle twinkle little star\n\nHow I wonder what you are\n";

// Builds the song in memory at 480 ticks a quarter with tempo 500000 µs a quarter, that is 120
// bpm, so 960 ticks are one second; format 1 gives three tracks (tempo, Melody, Bass) and format 0
// one track holding the tempo and the title.
std::vector<uint8_t> twosong(uint16_t format = 1, const std::string& notice = "") {
    Cmidiwriter w(480, format);
    w.track();
    if (format == 0) {
        w.tempo(0, 500000);
        w.meta(0, 3, "Song");
    } else {
        w.tempo(0, 500000);
        w.endtrack();
        w.track();
        w.meta(0, 3, "Melody");
        // A notice, when given, goes on the melody's track as a text event (meta type 1), so later
        // runs can check that it survives.
        if (!notice.empty()) w.meta(0, 1, notice);
    }
    const int keys1[] = {60, 60, 67, 67, 69, 69, 67};
    const int keys2[] = {65, 65, 64, 64, 62, 62, 60, 59};
    uint32_t at = 0, last = 0;
    // Writes one note on channel 0 as a delta from the end of the last note; notes must come in
    // order and must not overlap, or tick - last would wrap around.
    auto note = [&](uint32_t tick, uint32_t len, int key) {
        w.noteon(tick - last, 0, uint8_t(key), 100);
        w.noteoff(len, 0, uint8_t(key));
        last = tick + len;
    };
    at = 960;
    for (int k : keys1) {
        note(at, k == 67 && at > 3000 ? 900 : 440, k);
        at += 480;
    }
    at += 960;  // the rest
    for (int k : keys2) {
        note(at, 220, k);
        at += 240;
    }
    if (format == 1) {
        w.endtrack();
        w.track();
        w.meta(0, 3, "Bass");
        last = 0;
        // One bass note on channel 1 for each beat up to the melody's end at 7200, fifteen notes
        // in all.
        for (uint32_t b = 0; b < at; b += 480) {
            w.noteon(b - last, 1, 36, 90);
            w.noteoff(400, 1, 36);
            last = b + 400;
        }
    }
    w.endtrack();
    return w.bytes();
}

// Each format is read, synced with the two lines, written as a karaoke file and read back; both
// formats must give the same placing.
TEST(Sync, PlacesEachSyllableOnItsNoteAndKeepsTheSongsBytes) {
    for (uint16_t format : {1, 0}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> b = twosong(format);
        const std::string mid(b.begin(), b.end());
        Cmidfil mf("two.mid");
        ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
        Csyncresult r;
        std::string err;
        ASSERT_TRUE(syncsong(mf, words, Csyncopts{}, r, err)) << err;
        EXPECT_EQ(r.lang, "en");
        EXPECT_EQ(r.melody.chan, 0) << r.melody.reason;
        ASSERT_EQ(r.syls.size(), 14u);
        ASSERT_EQ(r.lines.size(), 2u);
        // Line 1 on the quarter notes from tick 960, line 2 after the rest on its eighths (seven
        // syllables on eight notes: one goes on over two).
        EXPECT_EQ(r.syls[0].tick, 960u);
        EXPECT_EQ(r.syls[6].tick, 960u + 6 * 480);
        EXPECT_TRUE(r.syls[7].line && r.syls[7].para);
        EXPECT_EQ(r.syls[7].tick, 960u + 7 * 480 + 960);
        for (size_t k = 8; k < 14; ++k) {
            const uint32_t d = r.syls[k].tick - r.syls[7].tick;
            EXPECT_TRUE(d % 240 == 0 && d >= (k - 7) * 240 && d <= (k - 6) * 240) << k << " " << d;
        }
        EXPECT_EQ(r.melismas, 1u);
        EXPECT_GT(r.lines[0].confidence, 0.5);

        Cwordtags tags;
        tags.title = "Twinkle";
        tags.language = "English";
        std::string kar;
        std::vector<std::string> notes;
        ASSERT_TRUE(karbytes(mid, r, tags, kar, notes, err)) << err;
        // The song's own chunks follow the header byte for byte; only the header's format and count change.
        EXPECT_EQ(kar.substr(14, mid.size() - 14), mid.substr(14));
        EXPECT_EQ(kar[9], 1);
        EXPECT_EQ(uint8_t(kar[11]), format == 0 ? 3 : 5);
        EXPECT_EQ(notes.size(), format == 0 ? 1u : 0u);
        Cmidfil back("two.kar");
        ASSERT_TRUE(back.rdmidi(reinterpret_cast<const uint8_t*>(kar.data()), kar.size()));
        Cxlyrics lyr = readlyrics(back);
        ASSERT_EQ(lyr.lines.size(), 2u);
        EXPECT_EQ(lyr.lines[0].text(), "Twinkle twinkle little star");
        EXPECT_EQ(lyr.lines[1].sylls.front().tick, 960u + 7 * 480 + 960);
        EXPECT_EQ(lyr.title, "Twinkle");
    }
}

// An LRC text must give the same lines and the same syllable ticks as the plain text; its times
// only set how many lines were timed, the shift found, and whether they were left aside.
TEST(Sync, AnLrcTextsTimesPlaceItsLinesAndAreLeftAsideWhenTheyDoNotFit) {
    std::vector<uint8_t> b = twosong();
    Cmidfil mf("two.mid");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    Csyncresult plain, r;
    std::string err;
    ASSERT_TRUE(syncsong(mf, words, Csyncopts{}, plain, err)) << err;
    // Line 1 at 1 s, line 2 after the rest at 5.5 s: as timed to this song, to a recording that
    // starts 2 s later, and with times that fit nothing.
    struct Ccase {
        const char* text;
        size_t timed;
        double shift;
        // In the second case the times 3.5 s and 8.0 s, less the 0.5 s offset, are 3.0 s and 7.5
        // s, and a shift of −2 s brings them to the song's 1.0 s and 5.5 s; the second line's
        // extra time stamp is not counted as another timed line.
        bool unfit;
    } cases[] = {
        {"[ti:Twinkle]\n[ar:Someone]\n[00:01.00]Twinkle twinkle <00:01.50>little star\n[00:03.20]\n[00:05.50]How I wonder what you are\n", 2, 0, false},
        {"[offset:+500]\r\n[00:03.50]Twinkle twinkle little star\r\n\r\n[00:08.00][01:20.00]How I wonder what you are\r\n", 2, -2.0e6, false},
        {"[00:40.00]Twinkle twinkle little star\n\n[00:01.00]How I wonder what you are\n", 0, 0, true},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(syncsong(mf, c.text, Csyncopts{}, r, err)) << err;
        ASSERT_GE(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[0].text, plain.lines[0].text);
        EXPECT_EQ(r.lines[1].text, plain.lines[1].text);
        EXPECT_EQ(r.timedlines, c.timed);
        EXPECT_EQ(r.lrcunfit, c.unfit);
        // The shift is compared in microseconds with a margin of one millisecond.
        EXPECT_NEAR(r.lrcshift, c.shift, 1000);
        for (size_t i = 0; i < plain.syls.size(); ++i) EXPECT_EQ(r.syls[i].tick, plain.syls[i].tick) << i;
    }
}

// The lines are numbered 0 to 3: the credit, the first sung line, the echo, the second sung line;
// the loops below walk the syllables through them in that order.
TEST(Sync, LeavesCreditAndEchoLinesWithoutNotes) {
    // A credit line before the song and an echo in parentheses that the melody has no notes for:
    // they are shown in the gaps, and the sung lines keep their notes.
    std::vector<uint8_t> b = twosong();
    Cmidfil mf("two.mid");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    Csyncresult r;
    std::string err;
    const std::string text = "Lyrics by Some One\n\nTwinkle twinkle little star\n(little star)\n\nHow I wonder what you are\n";
    ASSERT_TRUE(syncsong(mf, text, Csyncopts{}, r, err)) << err;
    ASSERT_EQ(r.lines.size(), 4u);
    size_t i = 0;
    // Credit syllables all fall before the first melody note at tick 960.
    for (; r.syls[i].lineno == 0; ++i) EXPECT_LT(r.syls[i].tick, 960u) << i;
    EXPECT_EQ(r.syls[i].tick, 960u);
    for (; r.syls[i].lineno == 1; ++i) {}
    const uint32_t lastsung = r.syls[i - 1].tick;
    for (; r.syls[i].lineno == 2; ++i) {
        EXPECT_TRUE(r.syls[i].shared);
        EXPECT_GT(r.syls[i].tick, lastsung);
        EXPECT_LT(r.syls[i].tick, 960u + 7 * 480 + 960);
    }
    EXPECT_EQ(r.syls[i].tick, 960u + 7 * 480 + 960);
}

TEST(Sync, RepeatedLinesWantTheTuneMostOfThemAreSungTo) {
    // One four-note tune three times, the third after a pickup note; the third line was placed on
    // the pickup: it is wanted on the tune's own notes.
    std::vector<Cmelnote> notes;
    // Times are set at 1000 µs a tick, so a note's time in microseconds is its tick times a
    // thousand, and each note lasts 200 ms.
    auto add = [&](uint32_t tick, int key) {
        const double us = tick * 1000.0;
        notes.push_back({us, us + 200000, key, tick});
    };
    for (uint32_t base : {0u, 1920u, 3840u}) {
        if (base == 3840) add(base - 240, 59);
        // The tune is keys 60, 62, 64, 65; the pickup (key 59, tick 3600) comes before the third
        // copy, so note indexes run 0-3, 4-7, pickup 8, then 9-12.
        for (int k = 0; k < 4; ++k) add(base + 240 * uint32_t(k), 60 + 2 * k - (k == 3));
    }
    ASSERT_EQ(notes.size(), 13u);
    std::vector<Casyl> syls(12);
    std::vector<size_t> lineof(12);
    for (size_t i = 0; i < 12; ++i) {
        syls[i].line = i % 4 == 0;
        lineof[i] = i / 4;
    }
    Calign a;
    // The alignment given puts syllable i on note i and lets the last syllable span two notes, so
    // the third line sits on notes 8 to 12, starting on the pickup.
    for (size_t i = 0; i < 12; ++i) {
        a.note.push_back(long(i));
        a.span.push_back(i == 11 ? 2 : 1);
        a.cost.push_back(0);
    }
    const std::vector<std::string> keys(3, "all the same ");
    // With the three lines keyed alike, only the third line's syllables get a wish, each for the
    // note one later (9 to 12), the notes the other two copies are sung to.
    const Cwant want = repeats(notes, syls, lineof, keys, a, 480);
    ASSERT_EQ(want.size(), 12u);
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(want[i].empty()) << i;
    for (size_t i = 8; i < 12; ++i) {
        ASSERT_EQ(want[i].size(), 1u) << i;
        EXPECT_EQ(want[i][0].first, long(i + 1));
    }
    // Different words: nothing is wanted.
    EXPECT_TRUE(repeats(notes, syls, lineof, {"a ", "b ", "c "}, a, 480).empty());
}

// Each refusal must return false and leave a message saying why.
TEST(Sync, RefusesWhatCannotBePlaced) {
    std::vector<uint8_t> b = twosong();
    Cmidfil mf("two.mid");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    Csyncresult r;
    std::string err;
    std::string many;
    // Six lines of eleven syllables each give 66 syllables for a melody of 15 notes.
    for (int i = 0; i < 6; ++i) many += "Twinkle twinkle little star how I wonder\n";
    EXPECT_FALSE(syncsong(mf, many, Csyncopts{}, r, err));
    EXPECT_NE(err.find("syllables but the melody"), std::string::npos) << err;
    EXPECT_FALSE(syncsong(mf, " \n", Csyncopts{}, r, err));
    Csyncopts o;
    // The channel option counts from zero while the message counts from one, so 5 is reported as
    // channel 6.
    o.melody = 5;
    EXPECT_FALSE(syncsong(mf, words, o, r, err));
    EXPECT_EQ(err, "channel 6 has no notes");

    // Only a bass: no channel carries a melody.
    Cmidiwriter w;
    w.track();
    // Forty low notes on channel 1 cycling through keys 36 to 40, with no track that could be
    // taken for a melody.
    for (int i = 0; i < 40; ++i) {
        w.noteon(i ? 80 : 0, 1, uint8_t(36 + i % 5), 90);
        w.noteoff(400, 1, uint8_t(36 + i % 5));
    }
    w.endtrack();
    auto bb = w.bytes();
    Cmidfil bass("bass.mid");
    ASSERT_TRUE(bass.rdmidi(bb.data(), bb.size()));
    EXPECT_FALSE(syncsong(bass, words, Csyncopts{}, r, err));
    EXPECT_NE(err.find("no channel carries a melody"), std::string::npos) << err;

    // A melody and words too long to place at once are refused, not allowed to take all memory.
    Cmidiwriter l;
    l.track();
    // 6000 notes and 1000 lines of six "la" give 6000 syllables against 6000 notes: the counts
    // fit, and only the size of the placing is refused.
    for (int i = 0; i < 6000; ++i) {
        l.noteon(i ? 40 : 0, 0, uint8_t(60 + i % 7), 90);
        l.noteoff(200, 0, uint8_t(60 + i % 7));
    }
    l.endtrack();
    auto lb = l.bytes();
    Cmidfil longer("long.mid");
    ASSERT_TRUE(longer.rdmidi(lb.data(), lb.size()));
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "la la la la la la\n";
    EXPECT_FALSE(syncsong(longer, text, Csyncopts{}, r, err));
    EXPECT_NE(err.find("too long to place at once"), std::string::npos) << err;
}

// Runs a command through the shell with its standard error sent to a file named by the process id,
// returns that text in err and removes the file; the exit status is returned, or -1 when the
// command did not exit normally.
int shell(const std::string& cmd, std::string& err) {
    const std::string e = cmd + " 2>" + "/tmp/canzio-sync-test-err." + std::to_string(getpid());
    int rc = std::system(e.c_str());
    std::ifstream f("/tmp/canzio-sync-test-err." + std::to_string(getpid()));
    std::stringstream ss;
    ss << f.rdbuf();
    err = ss.str();
    std::remove(("/tmp/canzio-sync-test-err." + std::to_string(getpid())).c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Needs the built canzio program and is skipped without it; every command runs inside the
// temporary directory so the files are named plainly.
TEST(SyncCli, WritesTheKarAndTheSameExportsAsLyrics) {
    const std::string canzio = std::string(CANZIO_BINDIR) + "/canzio";
    if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    Ctmpdir dir;
    writefile(dir.file("two.mid"), twosong());
    writefile(dir.file("words.txt"), std::string(words));
    const std::string in = "cd " + dir.path() + " && " + canzio + " sync two.mid words.txt --quiet ";
    std::string err;
    ASSERT_EQ(shell(in + "-o two.kar --report report.txt", err), 0) << err;
    const std::string kar = slurp(dir.file("two.kar"));
    const std::string mid = slurp(dir.file("two.mid"));
    EXPECT_EQ(kar.substr(14, mid.size() - 14), mid.substr(14));
    EXPECT_NE(slurp(dir.file("report.txt")).find("Twinkle twinkle little star"), std::string::npos);
    // For each format, the export written straight from sync must match what the lyrics command
    // writes from the karaoke file.
    for (const char* f : {"ultrastar", "elrc", "ass"}) {
        SCOPED_TRACE(f);
        ASSERT_EQ(shell(in + "--format " + f + " -o synced.out", err), 0) << err;
        ASSERT_EQ(shell("cd " + dir.path() + " && " + canzio + " lyrics two.kar --quiet --format " + f + " -o lyrics.out", err), 0) << err;
        EXPECT_EQ(slurp(dir.file("synced.out")), slurp(dir.file("lyrics.out")));
    }

    // Synced again, the karaoke file's old words make way for the new ones.
    writefile(dir.file("words2.txt"), std::string("Sparkle sparkle little star\n\nHow I wonder what you are\n"));
    // Run without --quiet so the note about the file's own words reaches standard error.
    ASSERT_EQ(shell("cd " + dir.path() + " && " + canzio + " sync two.kar words2.txt -o again.kar", err), 0) << err;
    EXPECT_NE(err.find("own words"), std::string::npos) << err;
    {
        Cmidfil again(dir.file("again.kar"));
        ASSERT_TRUE(again.rdmidi());
        Cxlyrics l = readlyrics(again);
        ASSERT_EQ(l.lines.size(), 2u);
        EXPECT_EQ(l.lines[0].text(), "Sparkle sparkle little star");
    }

    // Bad input: one line, exit status 2 (1 for a damaged song), nothing written.
    writefile(dir.file("empty.txt"), std::string("\n"));
    writefile(dir.file("many.txt"), std::string(200, 'a') + " " + std::string(words) + std::string(words) + words + words);
    std::string many;
    for (int i = 0; i < 10; ++i) many += words;
    // This content replaces the one written just above: the words ten times over, 140 syllables
    // for 15 notes.
    writefile(dir.file("many.txt"), many);
    writefile(dir.file("bad.mid"), std::string("MThd\0\0\0\x06\0\x01\0\x02\x01\xe0MTrk\0\0\0\x40\0\x90", 26));
    struct Cbad {
        const char *args, *says;
        int rc;
    } bad[] = {
        {"two.mid empty.txt", "empty", 2},
        {"two.mid many.txt", "syllables but the melody", 2},
        {"bad.mid words.txt", "bad.mid", 1},
        {"two.mid words.txt --encoding nonesuch", "not known", 2},
        {"two.mid", "give a MIDI song and a lyrics text file", 2},
    };
    // Each bad run must exit with the status given, say one line containing the expected words,
    // and leave no none.kar behind.
    for (const Cbad& b : bad) {
        EXPECT_EQ(shell("cd " + dir.path() + " && " + canzio + " sync " + b.args + " -o none.kar", err), b.rc) << b.args;
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(access(dir.file("none.kar").c_str(), F_OK), 0);
    }
}

// Counts matches starting at every position, so overlapping matches are each counted: "aa" occurs
// twice in "aaa".
size_t occurs(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

TEST(SyncCli, SyncedAgainKeepsTheSongsTagLinesAndNotices) {
    const std::string canzio = std::string(CANZIO_BINDIR) + "/canzio";
    if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    Ctmpdir dir;
    writefile(dir.file("two.mid"), twosong(1, "(c) 2001 Sequenced by Someone"));
    writefile(dir.file("words.txt"), std::string(words));
    writefile(dir.file("words2.txt"), std::string("Sparkle sparkle little star\n\nHow I wonder what you are\n"));
    const std::string in = "cd " + dir.path() + " && " + canzio + " sync ";
    std::string err;
    // The first sync sets the title and writes the karaoke tag lines that the second sync, given
    // none, must keep.
    ASSERT_EQ(shell(in + "two.mid words.txt --quiet --title 'Little Star' -o one.kar", err), 0) << err;
    ASSERT_EQ(shell(in + "one.kar words2.txt --quiet -o again.kar", err), 0) << err;
    const std::string again = slurp(dir.file("again.kar"));
    // The notice on the melody's track, and the tag lines the file had, once each; the old words gone.
    EXPECT_EQ(occurs(again, "(c) 2001 Sequenced by Someone"), 1u);
    EXPECT_EQ(occurs(again, "@TLittle Star"), 1u);
    EXPECT_EQ(occurs(again, "@KMIDI KARAOKE FILE"), 1u);
    EXPECT_EQ(occurs(again, "@L"), 1u);
    EXPECT_EQ(occurs(again, "Twinkle"), 0u);
    // Two matches are expected: one in the Words track, one in the lyric events.
    EXPECT_EQ(occurs(again, "Sparkle"), 2u);  // the Words track and the lyric events
    // A title given makes new tag lines.
    ASSERT_EQ(shell(in + "one.kar words2.txt --quiet --title 'Sparkle' -o titled.kar", err), 0) << err;
    const std::string titled = slurp(dir.file("titled.kar"));
    EXPECT_EQ(occurs(titled, "@TLittle Star"), 0u);
    EXPECT_EQ(occurs(titled, "@TSparkle"), 1u);
    EXPECT_EQ(occurs(titled, "(c) 2001 Sequenced by Someone"), 1u);
}

}  // namespace
