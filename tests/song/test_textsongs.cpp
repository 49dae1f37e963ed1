// The text song readers on files as song collections write them: UltraStar in its three dialects
// (an old relative file with a BOM, a Windows-1252 one with decimal commas, a UTF-8 1.0.0 duet),
// LRC and enhanced LRC, ASS karaoke (also in UTF-16), every time and letter checked; broken
// files named by file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "export/formats.h"
#include "song/song.h"
#include "song/usfix.h"
#include "support/tmpdir.h"

using namespace usfix;

namespace {

// A beat's time in µs as UltraStar defines it.
double usat(double gapms, double bpm, double beat) { return gapms * 1000 + beat * 60e6 / (bpm * 4); }

// One expected syllable: its start in µs and its text, which must match byte for byte, leading
// space included.
struct Csyl {
    double t;  // µs
    const char* text;
};

// Every line's syllables: texts exactly, times within 1 ms.
void expectlines(const Csong& s, const std::vector<std::vector<Csyl>>& want) {
    // An ASSERT inside this void helper only returns from the helper, so a wrong line count stops
    // the comparison here; the test itself carries on, marked as failed. Checking the count first
    // keeps the loops below within both lists.
    ASSERT_EQ(s.lyr.lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Cxline& l = s.lyr.lines[i];
        // The syllable count is checked before any text so that want[i][k] and sylls[k] line up;
        // the message prints the whole line's text to show where the split went wrong.
        ASSERT_EQ(l.sylls.size(), want[i].size()) << "line " << i << ": " << l.text();
        for (size_t k = 0; k < want[i].size(); ++k) {
            EXPECT_EQ(l.sylls[k].text, want[i][k].text) << "line " << i << " syllable " << k;
            // 1000 µs is the 1 ms tolerance. Expected times come from usat, in floating point, so
            // exact equality is not asked for.
            EXPECT_NEAR(l.sylls[k].t, want[i][k].t, 1000) << "line " << i << " syllable " << k;
        }
    }
}

// Fills Csongopts from the arguments and hands over to opensong. The tests show what part selects:
// 0 reads every singer merged, and 1 or 2 reads one duet part. An empty audio lets the reader find
// the audio beside the song. A given audio replaces it. It returns opensong's result, with err
// holding the message on failure.
bool readsong(const std::string& path, Csong& s, std::string& err, int part = 0, const std::string& audio = {}) {
    Csongopts o;
    o.part = part;
    o.audio = audio;
    return opensong(path, o, s, err);
}

// Writes the bytes to a file of that name inside the temporary directory and returns the full
// path. The default bytes serve files whose presence alone a test needs, such as audio, cover or
// video.
std::string mkfile(const Ctmpdir& d, const std::string& name, const std::string& bytes = "sound") {
    const std::string p = d.file(name);
    writefile(p, bytes);
    return p;
}


// Relative beats restart at 0 after each break. "- 16 20" adds 20, so "sun" at written beat 0
// lands on beat 20. "- 12 200" adds a further 200, putting "Yeah" on 220. At 300 BPM a beat is
// 60e6 / 1200 = 50,000 µs, so t(20) = 2.5e6 + 1e6 = 3.5e6 µs.
TEST(Ultrastar, RelativeWithBomAndFreestyle) {
    Ctmpdir d;
    // The fixture names "sunny side.mp3" in lower case, and the file on disk is "Sunny Side.MP3".
    // The expected s.audio is the name on disk. The #BACKGROUND file is never created, and it
    // comes out as an empty path without an error.
    mkfile(d, "Sunny Side.MP3");
    mkfile(d, "cover.jpg");
    const std::string p = mkfile(d, "Sunny Side.txt", relativesong);
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(p, s, err)) << err;
    EXPECT_EQ(s.fmt, songfmt::ultrastar);
    EXPECT_EQ(s.lyr.title, "Sunny Side");
    EXPECT_EQ(s.lyr.artist, "The Testers");
    EXPECT_TRUE(s.lyr.tagged);
    EXPECT_EQ(s.encoding, "UTF-8");
    EXPECT_EQ(s.audio, d.file("Sunny Side.MP3"));
    EXPECT_EQ(s.cover, d.file("cover.jpg"));
    EXPECT_EQ(s.background, "");
    EXPECT_DOUBLE_EQ(s.bpm, 300);
    // #GAP is in milliseconds and is stored in µs: 2500 ms becomes 2500e3.
    EXPECT_DOUBLE_EQ(s.gap, 2500e3);
    auto t = [](double beat) { return usat(2500, 300, beat); };
    // The space after the first note field is a separator, so "  on" gives " on". "ny " has a
    // trailing space, and it moves to the next syllable: the file's "side" becomes " side". The
    // "~" note adds no syllable of its own.
    expectlines(s, {{{t(0), "Walk"}, {t(4), " on"}, {t(8), " the"}},
                    {{t(20), "sun"}, {t(24), "ny"}, {t(28), " side"}},
                    {{t(220), "Yeah"}, {t(224), " yeah!"}}});
    EXPECT_FALSE(s.lyr.lines[1].para);
    EXPECT_TRUE(s.lyr.lines[2].para);  // 9.5 s after the line before ends
    // The notes expected in file order. key is the file's pitch plus 60, so 5 gives 65 and -3
    // gives 57. kind is the note's letter from the file. syl is the syllable index counted over
    // the whole song, not within the line, and the "~" note shares index 3 with "sun".
    struct {
        double start, end;
        int key;
        char kind;
        bool extra;
        size_t line, syl;
    } want[] = {
        {t(0), t(4), 65, ':', false, 0, 0},     {t(4), t(8), 67, ':', false, 0, 1},
        {t(8), t(14), 69, '*', false, 0, 2},    {t(20), t(23), 64, ':', false, 1, 3},
        {t(23), t(24), 64, ':', true, 1, 3},    {t(24), t(28), 60, 'F', false, 1, 4},
        {t(28), t(30), 62, ':', false, 1, 5},   {t(220), t(224), 60, 'R', false, 2, 6},
        {t(224), t(228), 57, 'G', false, 2, 7},
    };
    // There are nine notes: the note written after "E" is not read, so "E" ends the notes.
    ASSERT_EQ(s.notes.size(), std::size(want));
    for (size_t i = 0; i < s.notes.size(); ++i) {
        const Csung& n = s.notes[i];
        EXPECT_NEAR(n.start, want[i].start, 1000) << i;
        EXPECT_NEAR(n.end, want[i].end, 1000) << i;
        EXPECT_EQ(n.key, want[i].key) << i;
        EXPECT_EQ(n.kind, want[i].kind) << i;
        EXPECT_EQ(n.extra, want[i].extra) << i;
        EXPECT_EQ(n.line, want[i].line) << i;
        EXPECT_EQ(n.syl, want[i].syl) << i;
    }
    // The held "~" note keeps its own text, while the syllable it extends reads only "sun".
    EXPECT_EQ(s.notes[4].text, "~");
    EXPECT_EQ(s.notes[6].text, " side");
    // A song without P1/P2 parts leaves noteparts empty rather than filled with zeros.
    EXPECT_TRUE(s.noteparts.empty());
    // The lyrics end at the last note's end, t(224 + 4) = 2.5e6 + 228 × 50,000 = 13.9e6 µs.
    EXPECT_NEAR(s.lyr.end, t(228), 1000);
}


// Decimal commas are read as points, and each tag keeps its own unit. #VIDEOGAP 1,5 and #START
// 2,25 are seconds (1.5e6 and 2.25e6 µs). #END 30500 and #GAP 1234,5 are milliseconds (30.5e6 and
// 1234.5e3 µs).
TEST(Ultrastar, Cp1252WithCommaDecimalsAndVideogap) {
    Ctmpdir d;
    // The audio and video are created under UTF-8 names, while the song names them in its code
    // page. The reader finds them after converting the names.
    mkfile(d, "caf\xc3\xa9.mp3");
    mkfile(d, "caf\xc3\xa9.avi");
    const std::string p = mkfile(d, "cafe.txt", cp1252song);
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(p, s, err)) << err;
    EXPECT_EQ(s.encoding, "WINDOWS-1252");
    EXPECT_EQ(s.lyr.title, "Caf\xc3\xa9 Ol\xc3\xa9");
    EXPECT_EQ(s.lyr.artist, "Pe\xc3\xb1" "a & M\xc3\xbcller");
    // #LANGUAGE is given in the code page, and comes out as the English name the test expects.
    // #EDITION fills album and #CREATOR fills by.
    EXPECT_EQ(s.lyr.language, "Spanish");
    EXPECT_EQ(s.lyr.year, "1999");
    EXPECT_EQ(s.lyr.genre, "Latin");
    EXPECT_EQ(s.lyr.by, "Jos\xc3\xa9");
    EXPECT_EQ(s.lyr.album, "Fiesta Hits");
    EXPECT_EQ(s.audio, d.file("caf\xc3\xa9.mp3"));
    EXPECT_EQ(s.video, d.file("caf\xc3\xa9.avi"));
    EXPECT_DOUBLE_EQ(s.videogap, 1.5e6);
    // A video unpacked with its name in the song's code page is found as its bytes stand.
    std::filesystem::remove(d.file("caf\xc3\xa9.avi"));
    mkfile(d, "caf\xe9.avi");
    ASSERT_TRUE(readsong(p, s, err)) << err;
    EXPECT_EQ(s.video, d.file("caf\xe9.avi"));
    EXPECT_DOUBLE_EQ(s.start, 2.25e6);
    EXPECT_DOUBLE_EQ(s.end, 30.5e6);
    EXPECT_DOUBLE_EQ(s.bpm, 224.06);
    EXPECT_DOUBLE_EQ(s.gap, 1234.5e3);
    auto t = [](double beat) { return usat(1234.5, 224.06, beat); };
    // "- 20" carries one number in this non-relative file, so beats stay absolute: the second
    // line's first note sits at beat 22.
    expectlines(s, {{{t(0), "Ca"}, {t(4), "f\xc3\xa9"}, {t(8), " ol\xc3\xa9"}},
                    {{t(22), "\xc2\xbfQu\xc3\xa9"}, {t(26), " pa"}, {t(30), "sa?"}}});
    ASSERT_EQ(s.notes.size(), 6u);
    // The last note's pitch -2 gives key 58, and it ends at beat 30 + 4 = 34.
    EXPECT_EQ(s.notes[5].key, 58);
    EXPECT_NEAR(s.notes[5].end, t(34), 1000);
}

// The encodings a file may be in, each with a word only it spells right.
TEST(Ultrastar, Encodings) {
    // The cases cover a code page named in three spellings (CP1250, cp1252, UTF8), a file with no
    // #ENCODING whose encoding is detected, and a UTF-8 byte order mark with no tag.
    const struct {
        const char* head;  // before the tags
        const char* enc;   // #ENCODING, or none
        const char* word;  // as the file holds it
        const char* want;  // UTF-8
    } cases[] = {
        {"", "CP1250", "Za\xbf\xf3\xb3\xe6", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"},
        {"", "cp1252", "Gr\xfc\xdf" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"", nullptr, "Caf\xe9 cr\xe8me br\xfbl\xe9" "e", "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e"},
        {"", "UTF8", "Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"\xEF\xBB\xBF", nullptr, "\xe3\x81\x82\xe3\x81\x84", "\xe3\x81\x82\xe3\x81\x84"},
    };
    Ctmpdir d;
    mkfile(d, "a.mp3");
    // Each case builds a minimal song: the optional head, the optional #ENCODING line, five header
    // tags, and one note carrying the word. It is written over the same enc.txt each time.
    for (const auto& c : cases) {
        std::string f = c.head;
        if (c.enc) f += std::string("#ENCODING:") + c.enc + "\n";
        f += "#TITLE:T\n#ARTIST:A\n#MP3:a.mp3\n#BPM:100\n#GAP:0\n: 0 2 0 " + std::string(c.word) + "\nE\n";
        const std::string p = mkfile(d, "enc.txt", f);
        Csong s;
        std::string err;
        ASSERT_TRUE(readsong(p, s, err)) << err;
        ASSERT_EQ(s.lyr.lines.size(), 1u);
        // The failure message names the declared encoding, or "detected" when the file declares
        // none.
        EXPECT_EQ(s.lyr.lines[0].text(), c.want) << (c.enc ? c.enc : "detected");
    }
    // The encoding the user names goes before the file's own word.
    const std::string p = mkfile(d, "enc.txt", "#ENCODING:CP1252\n#MP3:a.mp3\n#BPM:100\n: 0 2 0 Za\xbf\xf3\xb3\xe6\nE\n");
    // The file says CP1252, but the word only decodes right in CP1250. The expected text shows the
    // option winning, and s.encoding reports the name as the user spelled it.
    Csongopts o;
    o.encoding = "CP1250";
    Csong s;
    std::string err;
    ASSERT_TRUE(opensong(p, o, s, err)) << err;
    EXPECT_EQ(s.lyr.lines[0].text(), "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87");
    EXPECT_EQ(s.encoding, "CP1250");
}


// At 400 BPM a beat is 60e6 / 1600 = 37,500 µs, so t(6) = 0.5e6 + 0.225e6 = 0.725e6 µs. Lines a
// and b belong to P1, and c and e to P2 ("P 2", with its space, is accepted).
TEST(Ultrastar, DuetParts) {
    Ctmpdir d;
    mkfile(d, "duet.ogg");
    mkfile(d, "duet [VOC].ogg");
    const std::string p = mkfile(d, "duet.txt", duetsong);
    auto t = [](double beat) { return usat(500, 400, beat); };
    // The second P1 note has a trailing space, which moves onto "aus" as " aus", as in the
    // relative song.
    const std::vector<Csyl> a = {{t(0), "Gr\xc3\xbc"}, {t(4), "\xc3\x9f" "e"}, {t(8), " aus"}}, b = {{t(16), "K\xc3\xb6ln"}},
                            c = {{t(6), "Hal"}, {t(10), "lo"}}, e = {{t(20), "Stra\xc3\x9f" "e"}};
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(p, s, err, 0)) << err;
    EXPECT_EQ(s.part1, "Anna");
    EXPECT_EQ(s.part2, "Ben");
    EXPECT_EQ(s.lyr.language, "German");
    // The vocals stem exists and is found. The instrumental stem is named in the file but never
    // created.
    EXPECT_EQ(s.vocals, d.file("duet [VOC].ogg"));
    EXPECT_EQ(s.instrumental, "");  // named but not there: no stem, and no error
    // Part 0 merges both singers, and lines are ordered by start: a at t(0), c at t(6), b at
    // t(16), e at t(20).
    expectlines(s, {a, c, b, e});
    ASSERT_EQ(s.notes.size(), 7u);
    ASSERT_EQ(s.noteparts.size(), 7u);
    const char* texts[] = {"Gr\xc3\xbc", "\xc3\x9f" "e", "Hal", " aus", "lo", "K\xc3\xb6ln", "Stra\xc3\x9f" "e"};
    // Notes are likewise merged by start beat (0, 4, 6, 8, 10, 16, 20), and noteparts gives each
    // note's singer.
    const int parts[] = {1, 1, 2, 1, 2, 1, 2};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(s.notes[i].text, texts[i]) << i;
        EXPECT_EQ(s.noteparts[i], parts[i]) << i;
        EXPECT_EQ(s.lyr.lines[s.notes[i].line].sylls.size() > 0, true);
    }
    // The "*" note in part 2 is read as sunggolden.
    EXPECT_EQ(s.notes[6].kind, sunggolden);

    // Reading one part keeps only that singer's lines, and s is reused between reads.
    ASSERT_TRUE(readsong(p, s, err, 1)) << err;
    expectlines(s, {a, b});
    ASSERT_TRUE(readsong(p, s, err, 2)) << err;
    expectlines(s, {c, e});
    EXPECT_EQ(s.notes.size(), 3u);
    // syl counts within the chosen part's lyrics: "Hal" is 0, "lo" 1 and the last word 2.
    EXPECT_EQ(s.notes[2].syl, 2u);
    EXPECT_EQ(s.noteparts, std::vector<int>({2, 2, 2}));

    // A song with only P1 has no second part, so asking for part 2 fails with the path-prefixed
    // message and no line number.
    const std::string solo = mkfile(d, "solo.txt", "#AUDIO:duet.ogg\n#BPM:100\nP1\n: 0 2 0 la\nE\n");
    EXPECT_FALSE(readsong(solo, s, err, 2));
    EXPECT_EQ(err, solo + ": the duet has no part 2");
}

// Given a folder, the reader opens the song file in it. notes.txt, which holds no song, is passed
// over in favour of song.txt.
TEST(Ultrastar, FolderAndAudio) {
    Ctmpdir d;
    std::filesystem::create_directory(d.file("Anna & Ben - Zwei Stimmen"));
    const std::string dir = d.file("Anna & Ben - Zwei Stimmen");
    writefile(dir + "/duet.ogg", "x");
    writefile(dir + "/notes.txt", "plain words, no song");
    writefile(dir + "/song.txt", duetsong);
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(dir, s, err)) << err;
    EXPECT_EQ(s.path, dir + "/song.txt");

    // No audio named: the one beside it; none there: an error.
    const std::string bare = "#TITLE:T\n#ARTIST:A\n#BPM:100\n#GAP:0\n: 0 2 0 la\nE\n";
    const std::string p = mkfile(d, "bare.txt", bare);
    // With no #AUDIO or #MP3 and no audio beside the song, the read fails.
    EXPECT_FALSE(readsong(p, s, err));
    EXPECT_EQ(err, p + ": the song names no audio file (#AUDIO or #MP3)");
    mkfile(d, "bare.opus");
    // Once bare.opus, with the song's stem, exists, it becomes the audio.
    ASSERT_TRUE(readsong(p, s, err)) << err;
    EXPECT_EQ(s.audio, d.file("bare.opus"));
    // The user's audio instead.
    const std::string other = mkfile(d, "other.flac");
    // An audio path from the caller replaces any audio the reader would find.
    ASSERT_TRUE(readsong(p, s, err, 0, other)) << err;
    EXPECT_EQ(s.audio, other);
}

// Broken files: the file, the line and what is wrong, and no song.
TEST(Ultrastar, BrokenFiles) {
    const std::string head = "#TITLE:T\n#ARTIST:A\n#MP3:a.mp3\n#BPM:100\n#GAP:0\n";  // lines 1-5
    // line is the 1-based line the message must name, and 0 expects a message about the whole file
    // without a line.
    const struct {
        std::string text;
        int line;  // 0: none named
        const char* what;
    } cases[] = {
        {"#TITLE:T\n#MP3:a.mp3\n: 0 2 0 la\nE\n", 0, "the song has no #BPM line, so its notes have no times"},
        {head + ": 0 2 0 la\n: 2 x 0 la\n", 7, "the note's length is not a number"},
        {head + ": 0 2 0 la\n: 2 2 la\n", 7, "the note's pitch is not a number"},
        {head + ": 0 2 0 la\n:\n", 7, "the note has no start, length or pitch"},
        {head + ": 0 2 0 la\n: 4,5 2 0 la\n", 7, "the note's start is not a number"},
        {head + ": 0 4 0 la\n: 2 2 0 la\n", 7, "the note overlaps the note before it"},
        {head + ": 10 2 0 la\n- 12\n: 4 2 0 la\n", 8, "the note starts before the note before it"},
        {head + ": 0 -2 0 la\n", 6, "the note's length is negative"},
        {head + ": 0 2 99 la\n", 6, "the note's pitch 99 is out of range"},
        {head + "hello there\n", 6, "the line is neither a tag, a note nor a line break"},
        {head + ":0 2 0 la\n", 6, "the line is neither a tag, a note nor a line break"},
        {head + "- x\n", 6, "the line break's beat is not a number"},
        {head + "P5\n", 6, "a duet's part is P1 or P2, not \"P5\""},
        {"#TITLE:T\n#MP3:a.mp3\n#BPM:fast\n", 3, "#BPM is not a number"},
        {"#TITLE:T\n#MP3:a.mp3\n#BPM:0\n", 3, "#BPM is not a positive number"},
        {"#TITLE:T\n#MP3:a.mp3\n#BPM:100\n#GAP:soon\n", 4, "#GAP is not a number"},
        {"#TITLE:T\n#MP3:a.mp3\n#BPM:100\n#GAP:-5000\n: 0 2 0 la\n", 5,
         "the note comes before the audio's start (#GAP or #BPM is wrong)"},
        {"#TITLE:T\n#MP3:gone.mp3\n#BPM:100\n: 0 2 0 la\n", 2, "the audio file \"gone.mp3\" is not in the song's folder"},
        {"#RELATIVE:yes\n#MP3:a.mp3\n#BPM:100\n: 0 2 0 la\n-\n", 5, "a line break of a relative song needs its beat"},
        {"#VERSION:2.0.0\n#MP3:a.mp3\n#BPM:100\n: 0 2 0 la\n", 1, "format version 2.0.0 is not read (1.x and unversioned files are)"},
        {head + "E\n", 0, "the song has no notes"},
        {head + std::string(70000, 'x') + "\n", 6, "the line is longer than 65536 bytes"},
    };
    // The audio exists, so each failure comes from the text itself, except the case that names
    // gone.mp3.
    Ctmpdir d;
    mkfile(d, "a.mp3");
    for (const auto& c : cases) {
        const std::string p = mkfile(d, "broken.txt", c.text);
        Csong s;
        // The preset title and the empty notes checked below show that a failed read leaves the
        // caller's song as it was.
        s.lyr.title = "left alone";
        std::string err;
        // rdultrastar is called directly with default options, so only the UltraStar reader's own
        // messages are compared.
        EXPECT_FALSE(rdultrastar(p, Csongopts(), s, err)) << c.what;
        // The expected message is "path:line: what", or "path: what" when the case names no line.
        EXPECT_EQ(err, c.line ? p + ":" + std::to_string(c.line) + ": " + c.what : p + ": " + c.what);
        EXPECT_EQ(s.lyr.title, "left alone");
        EXPECT_TRUE(s.notes.empty());
    }
}

// The in-memory overload is given a name and text, and no file is written.
TEST(Ultrastar, Limits) {
    Csong s;
    std::string err;
    // More notes than a song may have.
    std::string many = "#MP3:a.mp3\n#BPM:100\n";
    // The loop writes maxsongnotes + 1 notes, each one beat long at a new beat, so none overlaps
    // the next and only the count can fail.
    for (size_t i = 0; i <= maxsongnotes; ++i) many += ": " + std::to_string(i) + " 1 0 a\n";
    EXPECT_FALSE(rdultrastar("many.txt", many, Csongopts(), s, err));
    // Two tags precede the notes, so note index k sits on line k + 3. The note past the limit,
    // index maxsongnotes, is named on line maxsongnotes + 3.
    EXPECT_EQ(err, "many.txt:" + std::to_string(maxsongnotes + 3) + ": more than 200000 notes");
    // A file one byte over maxsongbytes fails on size alone, with no line named.
    EXPECT_FALSE(rdultrastar("huge.txt", std::string(maxsongbytes + 1, '#'), Csongopts(), s, err));
    EXPECT_EQ(err, "huge.txt: the file is larger than 16 MB, too large for a song");
}

TEST(Ultrastar, BpmChanges) {
    // Old files change the BPM on the way: beat 8 at 100 BPM, then 200 BPM.
    Ctmpdir d;
    mkfile(d, "a.mp3");
    const std::string p = mkfile(d, "b.txt", "#MP3:a.mp3\n#BPM:100\n#GAP:1000\n: 0 4 0 one\nB 8 200\n: 8 4 0  two\n: 16 2 0  three\nE\n");
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(p, s, err)) << err;
    const double at8 = usat(1000, 100, 8);
    // "B 8 200" switches to 200 BPM at beat 8. A beat then lasts 60e6 / 800 = 75,000 µs. at8 = 1e6
    // + 8 × 150,000 = 2.2e6 µs, so " three", 8 beats later, is at 2.8e6 µs.
    expectlines(s, {{{usat(1000, 100, 0), "one"}, {at8, " two"}, {at8 + 8 * 60e6 / 800, " three"}}});
}

// A line with two stamps is read once per stamp, and the lines are sorted by time, so the 62.25 s
// copy comes last. "[01:02.250]" has three fraction digits and "[00:30]" none. Spaces inside the
// text collapse to one, and the ends are trimmed.
TEST(Lrc, LinesAtSeveralTimes) {
    Ctmpdir d;
    const std::string audio = mkfile(d, "little.OGG");
    const std::string p = mkfile(d, "little.lrc",
                                 "[ti:Little Star]\n[ar:Tester]\n[al:Nursery]\n[la:en]\n[by:Someone]\n[length:01:30]\n"
                                 "[00:12.00]Twinkle twinkle  little star \n[00:17.50][01:02.250]How I wonder what you are\n"
                                 "[00:23.0]\n[00:30]Up above the world so high\n");
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(p, s, err)) << err;
    EXPECT_EQ(s.fmt, songfmt::lrc);
    EXPECT_EQ(s.lyr.title, "Little Star");
    EXPECT_EQ(s.lyr.artist, "Tester");
    EXPECT_EQ(s.lyr.album, "Nursery");
    EXPECT_EQ(s.lyr.language, "English");
    EXPECT_EQ(s.lyr.by, "Someone");
    // The audio shares the song's stem and differs only in the extension's case.
    EXPECT_EQ(s.audio, audio);
    EXPECT_FALSE(s.hasmelody());
    // The stamp with no text adds no line.
    expectlines(s, {{{12e6, "Twinkle twinkle little star"}},
                    {{17.5e6, "How I wonder what you are"}},
                    {{30e6, "Up above the world so high"}},
                    {{62.25e6, "How I wonder what you are"}}});
    EXPECT_FALSE(s.lyr.lines[1].para);
    EXPECT_TRUE(s.lyr.lines[2].para);  // after the empty line
    // [length:01:30] sets the lyrics' end to 90 s.
    EXPECT_DOUBLE_EQ(s.lyr.end, 90e6);
}

// [offset:+250] moves every stamp 250 ms earlier, so <00:10.40> gives 10.15e6 µs. The second
// line's stamp is 15.00, yet its first syllable is at 15.20 - 0.25 = 14.95e6, so word stamps win
// over the line stamp. A closing word stamp such as <00:12.00> ends the line and adds no syllable.
TEST(Lrc, EnhancedWithOffset) {
    Ctmpdir d;
    const std::string p = mkfile(d, "words.lrc",
                                 "\xEF\xBB\xBF[offset:+250]\n[ti:Words]\n"
                                 "[00:10.00]<00:10.00>Hel<00:10.40>lo <00:11.00>th\xc3\xa9re<00:12.00>\n"
                                 "[00:15.00] <00:15.20>Good <00:15.80>night<00:16.50>\n"
                                 "[00:20.00]Good [00:20.50]bye\n");
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(p, s, err)) << err;
    expectlines(s, {{{9.75e6, "Hel"}, {10.15e6, "lo"}, {10.75e6, " th\xc3\xa9re"}},
                    {{14.95e6, "Good"}, {15.55e6, " night"}},
                    {{19.75e6, "Good"}, {20.25e6, " bye"}}});  // stamps in square brackets, as some editors write them
    // The last line has no closing stamp, so its end is the last syllable plus maxhold.
    EXPECT_DOUBLE_EQ(s.lyr.end, 20.25e6 + maxhold);
    EXPECT_EQ(s.audio, "");  // none beside it: the lyrics still convert
    // With no [ar:] tag the artist is "Unknown", and tagged stays false.
    EXPECT_EQ(s.lyr.artist, "Unknown");
    EXPECT_FALSE(s.lyr.tagged);

    // A named audio that does not exist is an error, though a missing audio found beside the song
    // was not.
    EXPECT_FALSE(readsong(p, s, err, 0, d.file("nothing.mp3")));
    EXPECT_EQ(err, d.file("nothing.mp3") + ": no such audio file");
    const std::string bad = mkfile(d, "bad.lrc", "[ti:x]\n[offset:soon]\n[00:01.00]la\n");
    EXPECT_FALSE(readsong(bad, s, err));
    EXPECT_EQ(err, bad + ":2: the offset is not a number of milliseconds");
    const std::string none = mkfile(d, "none.lrc", "[ti:x]\njust words\n");
    EXPECT_FALSE(readsong(none, s, err));
    EXPECT_EQ(err, none + ": no timed lyrics lines (\"[mm:ss.xx]\" before the text)");
}

// The karaoke tags count centiseconds: \k50 is 0.5 s, and \kf, \K and \ko time syllables as \k
// does. Dialogue events are given out of time order. \N splits one event into two lyric lines, and
// \h becomes a space. Blocks without timing, such as {\an8} or {\fs30}, add no text.
const char* const asssong =
    "[Script Info]\nTitle: Song of Tests\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Comment: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,karaoke,{\\k50}not sung\n"
    "Dialogue: 0,0:00:05.00,0:00:08.00,Default,,0,0,0,,{\\an8}{\\k50}Ka{\\kf30}ra{\\K20}o{\\ko100}ke\\N{\\k40}sing{\\k60}ing\n"
    "Dialogue: 0,0:00:01.50,0:00:04.00,Default,,0,0,0,,{\\k25}First{\\k25}\\hline, {\\fs30}{\\k100}too\n"
    "Dialogue: 0,0:00:20.00,0:00:21.00,Default,,0,0,0,,{\\k30}Gr\xc3\xbc{\\k30}\xc3\x9f" "e\n";

// Converts UTF-8 of up to three bytes per character into UTF-16LE, behind the FF FE byte order
// mark. A lead byte of 0xE0 or more takes three bytes, 0xC0 or more two, and any other byte one.
// For C3 A9: v = 0x03, then (0x03 << 6) | 0x29 = 0xE9, written as E9 00.
std::string toutf16le(const std::string& u8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < u8.size();) {
        unsigned char c = static_cast<unsigned char>(u8[i]);
        char32_t v = c;
        size_t n = 1;
        if (c >= 0xE0) v = c & 0x0F, n = 3;
        else if (c >= 0xC0) v = c & 0x1F, n = 2;
        for (size_t k = 1; k < n; ++k) v = v << 6 | (static_cast<unsigned char>(u8[i + k]) & 0x3F);
        i += n;
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
    return out;
}

TEST(Ass, KaraokeTimingInUtf8AndUtf16) {
    Ctmpdir d;
    const std::string audio = mkfile(d, "Tester - Song.m4a");
    // The same script is read once as UTF-8 with a BOM and once as UTF-16LE, and both readings
    // must give the same song.
    for (const std::string& bytes : {std::string("\xEF\xBB\xBF") + asssong, toutf16le(asssong)}) {
        const std::string p = mkfile(d, "Tester - Song.ass", bytes);
        Csong s;
        std::string err;
        ASSERT_TRUE(readsong(p, s, err)) << err;
        EXPECT_EQ(s.fmt, songfmt::ass);
        EXPECT_EQ(s.lyr.title, "Song of Tests");
        // The script has no artist, and the one expected here matches the part of the file name
        // before " - ".
        EXPECT_EQ(s.lyr.artist, "Tester");
        EXPECT_EQ(s.audio, audio);
        // The first dialogue covers 1.5 to 4 s and is sorted first. "Ka" 0.5 s and "ra" 0.3 s put
        // "o" at 5.8 s; "o" 0.2 s puts "ke" at 6.0 s; "ke" 1.0 s puts "sing" at 7.0 s, and "ing"
        // follows 0.4 s later.
        expectlines(s, {{{1.5e6, "First"}, {1.75e6, " line,"}, {2e6, " too"}},
                        {{5e6, "Ka"}, {5.5e6, "ra"}, {5.8e6, "o"}, {6e6, "ke"}},
                        {{7e6, "sing"}, {7.4e6, "ing"}},
                        {{20e6, "Gr\xc3\xbc"}, {20.3e6, "\xc3\x9f" "e"}}});
        EXPECT_FALSE(s.lyr.lines[1].para);
        // The last line starts at 20 s, 12 s after the line before ends at 8 s.
        EXPECT_TRUE(s.lyr.lines[3].para);
        // The end is the last Dialogue's End, 0:00:21.00.
        EXPECT_DOUBLE_EQ(s.lyr.end, 21e6);
    }
}

TEST(Ass, FieldOrderAndBrokenFiles) {
    Ctmpdir d;
    // The columns follow the Format line: "Marked" comes first and its value reads "Marked=0".
    // "0:01:02.5" has one fraction digit (62.5 s). Text is the last field, so its commas stay in
    // the lyric.
    const std::string p = mkfile(d, "ssa.ssa",
                                 "[Script Info]\nTitle: <untitled>\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, "
                                 "MarginR, MarginV, Effect, Text\nDialogue: Marked=0,0:01:02.5,0:01:04.00,*Default,,0,0,0,,Plain, "
                                 "with commas\n");
    Csong s;
    std::string err;
    ASSERT_TRUE(readsong(p, s, err)) << err;
    expectlines(s, {{{62.5e6, "Plain, with commas"}}});
    // The title "<untitled>" is not kept: the file's stem stands in its place.
    EXPECT_EQ(s.lyr.title, "ssa");

    // A karaoke effect made from a template: the timed Comments are the lyrics, not the drawn pieces.
    const std::string fx = mkfile(d, "fx.ass",
                                  "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                                  "Comment: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,template syl,{\\pos($x,$y)}\n"
                                  "Comment: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,karaoke,{\\k50}Hel{\\k50}lo\n"
                                  "Dialogue: 0,0:00:01.00,0:00:01.50,Default,,0,0,0,fx,{\\pos(100,50)\\t(\\fscx120)}Hel\n"
                                  "Dialogue: 0,0:00:01.50,0:00:02.00,Default,,0,0,0,fx,{\\pos(130,50)}lo\n");
    ASSERT_TRUE(readsong(fx, s, err)) << err;
    expectlines(s, {{{1e6, "Hel"}, {1.5e6, "lo"}}});

    const std::string ev = "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    const struct {
        std::string text;
        int line;
        const char* what;
    } cases[] = {
        {ev + "Dialogue: 0,0:00:0x.00,0:00:02.00,Default,,0,0,0,,la\n", 3,
         "the Dialogue line's Start or End is not a time (h:mm:ss.cc)"},
        {ev + "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n", 3, "the Dialogue line has fewer fields than its Format line"},
        {"[Events]\nFormat: Layer, Style, Text\n", 2, "the Format line needs Start, End and, last, Text"},
        {"[Script Info]\nTitle: x\n", 0, "no [Events] section: not an ASS or SSA subtitle file"},
        {ev + "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\k10}la\n", 0, "no Dialogue line holds lyrics"},
    };
    // Each broken script is written over broken.ass, and the message format matches the UltraStar
    // cases.
    for (const auto& c : cases) {
        const std::string b = mkfile(d, "broken.ass", c.text);
        EXPECT_FALSE(readsong(b, s, err));
        EXPECT_EQ(err, c.line ? b + ":" + std::to_string(c.line) + ": " + c.what : b + ": " + c.what);
    }
}

}  // namespace

namespace {

// "[mm:ss.xx]" of each line of an LRC text, in µs, and the line's text.
std::vector<std::pair<double, std::string>> lrclines(const std::string& lrc) {
    // Keeps the lines that begin with "[m:s.c]", as (µs, rest of line) pairs. For example,
    // "[01:02.25]x" gives (62 × 1e6 + 25 × 1e4, "x") = (62.25e6, "x"). Tag lines such as
    // "[ti:...]" or "[offset:-100]" fail the first %d and are skipped.
    std::vector<std::pair<double, std::string>> out;
    size_t i = 0;
    while (i < lrc.size()) {
        size_t e = lrc.find('\n', i);
        // A last line without a newline runs to the end. i then passes size(), which ends the
        // loop.
        if (e == std::string::npos) e = lrc.size();
        const std::string l = lrc.substr(i, e - i);
        i = e + 1;
        int m = 0, sec = 0, cs = 0, n = 0;
        // sscanf counts only the three numbers, so a missing "]" would still return 3. n, set only
        // when "]" matched, must therefore also be positive.
        if (std::sscanf(l.c_str(), "[%d:%d.%d]%n", &m, &sec, &cs, &n) == 3 && n > 0)
            out.push_back({(m * 60 + sec) * 1e6 + cs * 1e4, l.substr(size_t(n))});
    }
    return out;
}

// Every fixture opened as the commands open it, then written by the exports: LRC lines at their
// times within 10 ms with every letter, and the enhanced LRC read back syllable by syllable.
TEST(Songexport, FixturesToLrc) {
    Ctmpdir d;
    mkfile(d, "Sunny Side.mp3");
    mkfile(d, "caf\xc3\xa9.mp3");
    mkfile(d, "duet.ogg");
    const std::string files[] = {
        mkfile(d, "Sunny Side.txt", relativesong), mkfile(d, "cafe.txt", cp1252song), mkfile(d, "duet.txt", duetsong),
        mkfile(d, "Tester - Song.ass", asssong),
        mkfile(d, "words.lrc", "[offset:-100]\n[00:10.00]<00:10.00>Hel<00:10.40>lo <00:11.00>there<00:12.00>\n"),
    };
    for (const std::string& f : files) {
        Csong s;
        std::string err;
        ASSERT_TRUE(readsong(f, s, err)) << err;
        // sylends derives each syllable's end from the lyrics and the notes, and both writers
        // below take it.
        const std::vector<double> ends = sylends(s.lyr, s.notes);
        const auto lines = lrclines(wrlrc(s.lyr, ends, false));
        ASSERT_EQ(lines.size(), s.lyr.lines.size()) << f;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NEAR(lines[i].first, s.lyr.lines[i].sylls.front().t, 10000) << f << " line " << i;
            EXPECT_EQ(lines[i].second, s.lyr.lines[i].text()) << f << " line " << i;
        }
        Csong back;
        // wrlrc with true writes enhanced LRC. rdlrc reads that text from memory under a made-up
        // name, with default options.
        ASSERT_TRUE(rdlrc("back.lrc", wrlrc(s.lyr, ends, true), Csongopts(), back, err)) << err;
        ASSERT_EQ(back.lyr.lines.size(), s.lyr.lines.size()) << f;
        for (size_t i = 0; i < s.lyr.lines.size(); ++i) {
            const Cxline &a = s.lyr.lines[i], &b = back.lyr.lines[i];
            ASSERT_EQ(b.sylls.size(), a.sylls.size()) << f << " line " << i;
            for (size_t k = 0; k < a.sylls.size(); ++k) {
                EXPECT_EQ(b.sylls[k].text, a.sylls[k].text) << f << " line " << i;
                EXPECT_NEAR(b.sylls[k].t, a.sylls[k].t, 10000) << f << " line " << i;
            }
        }
    }
}

// The UltraStar writer's file read back: the same lines, syllables and notes (the writer's grid
// keeps every edge within 5 ms).
TEST(Songexport, UltrastarReadBack) {
    Ctmpdir d;
    mkfile(d, "Sunny Side.mp3");
    mkfile(d, "caf\xc3\xa9.mp3");
    mkfile(d, "duet.ogg");
    const struct {
        std::string path;
        int part;
    } files[] = {{mkfile(d, "Sunny Side.txt", relativesong), 0}, {mkfile(d, "cafe.txt", cp1252song), 0},
                 {mkfile(d, "duet.txt", duetsong), 1}, {mkfile(d, "duet.txt", duetsong), 2}};
    for (const auto& f : files) {
        Csong s, back;
        std::string err;
        ASSERT_TRUE(readsong(f.path, s, err, f.part)) << err;
        Cusmedia media;
        // Only the audio's file name goes into the written song. again.txt sits in the same
        // folder, so the read-back finds the same audio.
        media.audio = std::filesystem::path(s.audio).filename().string();
        const std::string again = mkfile(d, "again.txt", wrultrastar(s.lyr, s.notes, media));
        ASSERT_TRUE(readsong(again, back, err)) << err;
        ASSERT_EQ(back.lyr.lines.size(), s.lyr.lines.size()) << f.path;
        for (size_t i = 0; i < s.lyr.lines.size(); ++i) {
            const Cxline &a = s.lyr.lines[i], &b = back.lyr.lines[i];
            ASSERT_EQ(b.sylls.size(), a.sylls.size()) << f.path << " line " << i;
            // The paragraph marks must also survive the round trip, not only the texts and times.
            EXPECT_EQ(b.para, a.para) << f.path << " line " << i;
            for (size_t k = 0; k < a.sylls.size(); ++k) {
                EXPECT_EQ(b.sylls[k].text, a.sylls[k].text) << f.path << " line " << i;
                EXPECT_NEAR(b.sylls[k].t, a.sylls[k].t, usmaxerr) << f.path << " line " << i;
            }
        }
        ASSERT_EQ(back.notes.size(), s.notes.size()) << f.path;
        for (size_t i = 0; i < s.notes.size(); ++i) {
            // kind, key and the extra flag must match exactly, while start and end may drift by
            // usmaxerr.
            EXPECT_EQ(back.notes[i].kind, s.notes[i].kind) << f.path << " note " << i;
            EXPECT_EQ(back.notes[i].key, s.notes[i].key) << f.path << " note " << i;
            EXPECT_EQ(back.notes[i].extra, s.notes[i].extra) << f.path << " note " << i;
            EXPECT_NEAR(back.notes[i].start, s.notes[i].start, usmaxerr) << f.path << " note " << i;
            EXPECT_NEAR(back.notes[i].end, s.notes[i].end, usmaxerr) << f.path << " note " << i;
        }
    }
}

}  // namespace
