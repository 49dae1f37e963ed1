// The Lyrics editor's work: each step changes the syllables as a singer would expect or is refused
// whole, tap mode snaps to note onsets and keeps the order of the syllables, and undo and redo
// bring back the very bytes a state saves as.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../export/exsupport.h"
#include "midi/midfil.h"
#include "support/smallfs.h"
#include "support/tmpdir.h"
#include "sync/lyredit.h"

namespace {

// One second a quarter note. The melody (channel 2): a note on every beat from 1 s (keys 60...)
// and one on every off-beat (keys 70...); a bass on channel 1. Eight syllables on the beats, the
// second line a paragraph.
Cfixsong song(bool words = true) {
    Cfixsong s;
    s.tags = {"@TEdit Song", "@IEntered by a tester / for the tests", "Reserved: not to be copied"};
    s.lyrchans = {1};
    const char* t[] = {"\\Twin", "kle ", "lit", "tle ", "\\star ", "how ", "I ", "w\xc3\xb6n"};
    for (uint32_t k = 0; k < 8; ++k) {
        if (words) s.lyrics.push_back({480 + k * 480, t[k]});
        s.notes.push_back({480 + k * 480, 200, 1, 60 + int(k)});
        s.notes.push_back({480 + k * 480 + 240, 200, 1, 70 + int(k)});
        s.notes.push_back({480 + k * 480, 480, 0, 36});
    }
    return s;
}

// Every channel message of a song with its tick, in order.
std::vector<std::array<uint32_t, 5>> music(const Cmidfil& mf) {
    std::vector<std::array<uint32_t, 5>> m;
    for (const auto& t : mf.tracks)
        for (const auto& e : t->evs)
            if (e->kind() == evchan)
                m.push_back({uint32_t(e->time), uint32_t(e->chan()), uint32_t(e->cmd()), uint32_t(e->data1()), uint32_t(e->data2())});
    std::stable_sort(m.begin(), m.end());
    return m;
}

// The song's tag lines ("@T...", "@I..."), sorted.
std::vector<std::string> taglines(const Cmidfil& mf) {
    std::vector<std::string> v;
    for (const auto& t : mf.tracks)
        for (const auto& e : t->evs)
            if (e->kind() == evmeta && e->metatyp() == metatext && e->len() > 0 && e->data()[0] == '@')
                v.emplace_back(reinterpret_cast<const char*>(e->data()), e->len());
    std::sort(v.begin(), v.end());
    return v;
}

// The texts at the start of the tracks without the lyrics that are no tag lines, sorted.
std::vector<std::string> notices(const Cmidfil& mf) {
    std::vector<std::string> v;
    for (size_t k = 0; k < mf.tracks.size(); ++k)
        for (const auto& e : mf.tracks[k]->evs)
            if (k != mf.lyrtrk && e->time == 0 && e->kind() == evmeta && e->metatyp() == metatext && e->len() > 0 &&
                !std::strchr("@/\\", e->data()[0]))
                v.emplace_back(reinterpret_cast<const char*>(e->data()), e->len());
    std::sort(v.begin(), v.end());
    return v;
}

class Lyredit : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("song.kar");
        writefile(path, fixbytes(song()));
        std::string err;
        ASSERT_TRUE(ed.open(path, err)) << err;
        ASSERT_EQ(ed.syls().size(), 8u);
        ASSERT_EQ(ed.notes().size(), 16u);
    }
    std::string bytes() {
        std::string b, err;
        EXPECT_TRUE(ed.bytes(b, err)) << err;
        return b;
    }
    uint32_t tick(size_t syl) const { return ed.syls()[syl].tick; }
    Ctmpdir dir;
    std::string path;
    Clyredit ed;
};

constexpr uint32_t beat(double k) { return uint32_t(480 + k * 480); }  // of syllable k's own note

TEST_F(Lyredit, StepsThatMakeNoSenseAreRefusedWhole) {
    const struct {
        const char* what;
        std::function<bool(Clyredit&)> step;
    } cases[] = {
        {"move past the next syllable", [](Clyredit& e) { return e.move(1, 6); }},
        {"move before the one before", [](Clyredit& e) { return e.move(2, 1); }},
        {"move onto its own note", [](Clyredit& e) { return e.move(2, 4); }},
        {"move to no note", [](Clyredit& e) { return e.move(2, 99); }},
        {"split at its start", [](Clyredit& e) { return e.split(0, 0); }},
        {"split at its end", [](Clyredit& e) { return e.split(0, 4); }},
        {"split inside a letter", [](Clyredit& e) { return e.split(7, 2); }},
        {"split before the word's space", [](Clyredit& e) { return e.split(1, 3); }},
        {"join across a line", [](Clyredit& e) { return e.join(3); }},
        {"join the last", [](Clyredit& e) { return e.join(7); }},
        {"the first line's break", [](Clyredit& e) { return e.breakline(0); }},
        {"move a break that is none", [](Clyredit& e) { return e.moveline(5, 6); }},
        {"move a break onto another", [](Clyredit& e) { return e.moveline(4, 0); }},
        {"move the first line's break", [](Clyredit& e) { return e.moveline(0, 2); }},
        {"tap a syllable that is not there", [](Clyredit& e) { return e.tap(8, 3e6); }},
    };
    const std::string was = bytes();
    for (const auto& c : cases) {
        EXPECT_FALSE(c.step(ed)) << c.what;
        EXPECT_FALSE(ed.canundo()) << c.what;
    }
    EXPECT_FALSE(ed.edited());
    EXPECT_EQ(bytes(), was);
    EXPECT_EQ(was, readtext(path));
}

TEST_F(Lyredit, SplitJoinAndLineBreaks) {
    // "Twin" split after "Tw": "in" goes onto the off-beat note before "kle".
    ASSERT_TRUE(ed.split(0, 2));
    ASSERT_EQ(ed.syls().size(), 9u);
    EXPECT_EQ(ed.syls()[1].text, "in");
    EXPECT_EQ(tick(1), beat(0.5));
    // Joined again it is the file's own word on its own note: the file's own bytes.
    ASSERT_TRUE(ed.join(0));
    EXPECT_FALSE(ed.edited());
    EXPECT_EQ(bytes(), readtext(path));

    // Two words joined into one syllable part again at the space.
    ASSERT_TRUE(ed.join(5));
    EXPECT_EQ(ed.syls()[5].text, "how I ");
    ASSERT_TRUE(ed.split(5, 4));
    EXPECT_EQ(ed.syls()[6].text, "I ");
    EXPECT_TRUE(ed.syls()[6].word);

    // The paragraph at "star" moved to "how": the break and the paragraph go together, and the
    // space that parted the words goes to the line that now ends at "star".
    ASSERT_TRUE(ed.moveline(4, 5));
    EXPECT_EQ(ed.lines(), (std::vector<std::string>{"Twinkle little star", "how I w\xc3\xb6n"}));
    EXPECT_FALSE(ed.syls()[4].line);
    EXPECT_TRUE(ed.syls()[5].line && ed.syls()[5].para);
    ASSERT_TRUE(ed.moveline(5, 2));
    EXPECT_EQ(ed.lines(), (std::vector<std::string>{"Twinkle", "little star how I w\xc3\xb6n"}));
    // A break put in the middle of a word and taken out again leaves the word whole.
    ASSERT_TRUE(ed.breakline(1));
    ASSERT_TRUE(ed.breakline(1));
    EXPECT_EQ(ed.lines()[0], "Twinkle");

    std::string err;
    ASSERT_TRUE(ed.save(dir.file("out.kar"), err)) << err;
    Cmidfil mf(dir.file("out.kar"));
    ASSERT_TRUE(mf.rdmidi());
    const Cxlyrics l = readlyrics(mf);
    ASSERT_EQ(l.lines.size(), 2u);
    EXPECT_EQ(l.lines[1].text(), "little star how I w\xc3\xb6n");
    EXPECT_TRUE(l.lines[1].para);
    EXPECT_EQ(l.title, "Edit Song");
    // The file's own tag lines are kept, credits included, and none is added; so is a notice at the
    // start of another track.
    Cmidfil own(path);
    ASSERT_TRUE(own.rdmidi());
    EXPECT_EQ(taglines(mf), taglines(own));
    const std::string saved = readtext(dir.file("out.kar"));
    EXPECT_NE(saved.find("Reserved: not to be copied"), std::string::npos);
    size_t twins = 0;
    for (size_t at = saved.find("Twin"); at != std::string::npos; at = saved.find("Twin", at + 1)) ++twins;
    EXPECT_EQ(twins, 2u) << "once in the Words track, once in the Lyrics track, the old words gone";
}

TEST_F(Lyredit, TapSnapsToTheNearestOnsetAndKeepsTheOrder) {
    const struct {
        double at;                      // s
        size_t syl;
        std::vector<uint32_t> ticks;    // of syllables 1..4 afterwards
    } cases[] = {
        {2.7, 2, {beat(1), beat(1.5), beat(3), beat(4)}},    // "lit" early: the off-beat before its note
        {3.1, 2, {beat(1), beat(2), beat(3), beat(4)}},      // on its own note: nothing changes
        {4.2, 2, {beat(1), beat(3), beat(3.5), beat(4)}},    // late: "tle" goes on to the note after it
        {4.4, 2, {beat(1), beat(3.5), beat(4), beat(4.5)}},  // ...and "star" too
        {1.2, 2, {beat(1), beat(1.5), beat(3), beat(4)}},    // before "kle": the note after it
        {99, 7, {beat(1), beat(2), beat(3), beat(4)}},       // past the end: the last note
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ed.tap(c.syl, c.at * 1e6)) << c.at;
        for (size_t k = 0; k < c.ticks.size(); ++k) EXPECT_EQ(tick(k + 1), c.ticks[k]) << c.at << " syllable " << k + 1;
        for (size_t k = 1; k < ed.syls().size(); ++k) EXPECT_LE(tick(k - 1), tick(k)) << c.at;
        // A tap is one step, however many syllables it moved.
        if (ed.canundo()) {
            ASSERT_TRUE(ed.undo());
        }
        EXPECT_FALSE(ed.canundo());
        EXPECT_EQ(bytes(), readtext(path)) << c.at;
    }
    EXPECT_EQ(tick(7), beat(7));
    // With the last note taken, the syllable after shares it; tapped on its own it has no note left.
    ASSERT_TRUE(ed.tap(6, 99e6));
    EXPECT_EQ(tick(6), beat(7.5));
    EXPECT_EQ(tick(7), beat(7.5));
    EXPECT_FALSE(ed.tap(7, 99e6));
}

TEST_F(Lyredit, UndoAndRedoRestoreTheBytes) {
    const std::string own = readtext(path);
    ASSERT_TRUE(ed.move(2, 3));
    ASSERT_TRUE(ed.split(7, 1));
    ASSERT_TRUE(ed.moveline(4, 5));
    ASSERT_TRUE(ed.tap(6, 6.6e6));
    const std::string edited = bytes();
    EXPECT_NE(edited, own);
    int n = 0;
    while (ed.undo()) ++n;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(bytes(), own);
    while (ed.redo()) --n;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes(), edited);
    // A new step after an undo drops what could have been redone.
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(ed.join(0));
    EXPECT_FALSE(ed.canredo());
    // The oldest steps go when too many are kept: what is left undoes, and the rest stays.
    while (ed.undo()) {
    }
    for (size_t k = 0; k <= Clyredit::maxsteps; ++k) ASSERT_TRUE(ed.breakline(1));
    n = 0;
    while (ed.undo()) ++n;
    EXPECT_EQ(size_t(n), Clyredit::maxsteps);
    EXPECT_TRUE(ed.syls()[1].line);
}

TEST_F(Lyredit, TheSyllableSungAndItsNote) {
    EXPECT_EQ(ed.sungat(0.5e6), -1);
    EXPECT_EQ(ed.sungat(2e6), 1);
    EXPECT_EQ(ed.sungat(2.9e6), 1);
    EXPECT_EQ(ed.sungat(100e6), 7);
    EXPECT_EQ(ed.noteof(2), 4u);
    ASSERT_TRUE(ed.move(2, 3));
    EXPECT_EQ(ed.noteof(2), 3u);
}

TEST_F(Lyredit, SavingKeepsWhatWasThere) {
    // Over the song it came from: the words come from memory, the music from the file as opened.
    ASSERT_TRUE(ed.move(2, 3));
    std::string err;
    ASSERT_TRUE(ed.save(path, err)) << err;
    Clyredit again;
    ASSERT_TRUE(again.open(path, err)) << err;
    EXPECT_EQ(again.syls()[2].tick, beat(1.5));
    // A folder that is not there: one line, and nothing written.
    const std::string old = readtext(path);
    EXPECT_FALSE(ed.save(dir.file("no/such/folder/out.kar"), err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), std::string::npos);
    // A full disk: the older file there stays whole and no part-written file is left.
    Csmallfs fs(64);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    writefile(fs.file("out.kar"), std::string("older"));
    fs.fill();
    EXPECT_FALSE(ed.save(fs.file("out.kar"), err));
    EXPECT_EQ(readtext(fs.file("out.kar")), "older");
    size_t files = 0;
    for (const auto& f : std::filesystem::directory_iterator(fs.path())) files += f.path().filename() != "ballast";
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(readtext(path), old);
}

TEST_F(Lyredit, LyricsPlacedOnAPlainSongAreUndone) {
    const std::string plain = dir.file("plain.mid");
    writefile(plain, fixbytes(song(false)));
    std::string err;
    ASSERT_TRUE(ed.open(plain, err)) << err;
    EXPECT_TRUE(ed.syls().empty());
    ASSERT_TRUE(ed.place("Twin-kle lit-tle\nstar how I won\n", Csyncopts{}, err)) << err;
    EXPECT_EQ(ed.syls().size(), 8u);
    EXPECT_EQ(ed.lines().size(), 2u);
    EXPECT_TRUE(ed.edited());
    ASSERT_TRUE(ed.undo());
    EXPECT_TRUE(ed.syls().empty());
    EXPECT_EQ(bytes(), readtext(plain));
    // Files that are not songs: one line each.
    for (const std::string& bad : {dir.file("missing.mid"), dir.file("text.mid")}) {
        if (bad == dir.file("text.mid")) std::ofstream(bad) << "not a song\n";
        Clyredit e;
        EXPECT_FALSE(e.open(bad, err));
        EXPECT_NE(err.find(bad), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
}

// The data folder's songs as their authors wrote them: each opens, comes back byte for byte when
// nothing changed (an edit undone included), and an edited one keeps its music and its syllables.
TEST(LyreditSongs, DataFolderSongsRoundTrip) {
    namespace fs = std::filesystem;
    Ctmpdir dir;
    size_t songs = 0, worded = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(datafile(""), ec); it != fs::recursive_directory_iterator(); ++it) {
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = char(std::tolower(uint8_t(c)));
        if (ext != ".kar" && ext != ".mid") continue;
        const std::string name = it->path().string();
        SCOPED_TRACE(name);
        Clyredit ed;
        std::string err, b;
        if (!ed.open(name, err)) {
            EXPECT_EQ(err.find('\n'), std::string::npos) << err;
            continue;
        }
        ++songs;
        const std::string own = readtext(name);
        ASSERT_TRUE(ed.bytes(b, err)) << err;
        EXPECT_TRUE(b == own);
        if (ed.syls().size() < 2 || ed.notes().empty()) continue;
        ++worded;
        ASSERT_TRUE(ed.breakline(ed.syls().size() - 1));
        ASSERT_TRUE(ed.undo());
        ASSERT_TRUE(ed.bytes(b, err)) << err;
        EXPECT_TRUE(b == own);
        // A line break taken out (or put in) where the song's second syllable is.
        ASSERT_TRUE(ed.breakline(1));
        const std::string out = dir.file("out.kar");
        ASSERT_TRUE(ed.save(out, err)) << err;
        Cmidfil a(name), o(out);
        ASSERT_TRUE(a.rdmidi());
        ASSERT_TRUE(o.rdmidi());
        EXPECT_TRUE(music(a) == music(o));
        EXPECT_EQ(notices(a), notices(o));
        // The file's own tag lines as they were (a file without any gets the usual ones).
        if (!taglines(a).empty()) {
            EXPECT_EQ(taglines(a), taglines(o));
        }
        // The same syllables at the same ticks (a reader may part a long line where it likes).
        Clyredit back;
        ASSERT_TRUE(back.open(out, err)) << err;
        ASSERT_EQ(back.syls().size(), ed.syls().size());
        for (size_t k = 0; k < ed.syls().size(); ++k) {
            EXPECT_EQ(back.syls()[k].tick, ed.syls()[k].tick);
            EXPECT_EQ(letters(back.syls()[k].text), letters(ed.syls()[k].text));
        }
    }
    EXPECT_GE(songs, 40u);
    EXPECT_GE(worded, 20u);
}

}  // namespace
