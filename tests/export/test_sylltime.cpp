// Every letter where the lyrics put it: the UltraStar notes and the ASS karaoke syllables read back
// by their own rules, each letter's start against the time of the syllable it belongs to, over every
// karaoke song of the data folder and a song written one event per letter.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "export/export.h"
#include "exsupport.h"
#include "midi/midfil.h"
#include "support/tmpdir.h"

namespace {

constexpr double tolerance = 10000;  // µs

// Each letter (spaces left out) of the lyrics with the time its syllable is due.
std::vector<std::pair<std::string, double>> dueletters(const Cxlyrics& lyr) {
    std::vector<std::pair<std::string, double>> v;
    for (const Cxline& l : lyr.lines)
        for (const Cxsyl& y : l.sylls)
            for (size_t i = 0; i < y.text.size();) {
                size_t n = 1;
                while (i + n < y.text.size() && (static_cast<unsigned char>(y.text[i + n]) & 0xC0) == 0x80) ++n;
                if (y.text[i] != ' ') v.push_back({y.text.substr(i, n), y.t});
                i += n;
            }
    return v;
}

// The same from pieces of text that start at a time.
std::vector<std::pair<std::string, double>> pieceletters(const std::vector<std::pair<std::string, double>>& pieces) {
    Cxlyrics l;
    for (const auto& [text, t] : pieces) {
        Cxline line;
        line.sylls.push_back(Cxsyl{0, t, text});
        l.lines.push_back(line);
    }
    return dueletters(l);
}

std::vector<std::pair<std::string, double>> usletters(const std::string& text) {
    Cusfile f = parseus(text);
    EXPECT_EQ(f.error, "");
    std::vector<std::pair<std::string, double>> pieces;
    for (const Cusline& u : f.body)
        // "~" (with the word's closing space, "~ ") holds the syllable before it on.
        if (u.type != '-' && u.type != 'E' && u.text.find_first_not_of("~ ") != std::string::npos)
            pieces.push_back({u.text, f.time(u.start)});
    return pieceletters(pieces);
}

double asssecs(const std::string& t) {
    int h = 0, m = 0, s = 0, cs = 0;
    std::sscanf(t.c_str(), "%d:%d:%d.%d", &h, &m, &s, &cs);
    return ((h * 60.0 + m) * 60 + s) * 1e6 + cs * 1e4;
}

// A syllable of {\kN} starts where the ones before it in the line end.
std::vector<std::pair<std::string, double>> assletters(const std::string& text, int& k0) {
    std::vector<std::pair<std::string, double>> pieces;
    std::istringstream in(text);
    std::string line;
    const std::regex tag("\\{\\\\k([0-9]+)\\}");
    while (std::getline(in, line)) {
        if (line.rfind("Dialogue:", 0) != 0) continue;
        std::vector<std::string> f;
        size_t p = 0;
        for (int i = 0; i < 9; ++i) {
            size_t c = line.find(',', p);
            f.push_back(line.substr(p, c - p));
            p = c + 1;
        }
        const std::string body = line.substr(p);
        double t = asssecs(f[1]);
        auto it = std::sregex_iterator(body.begin(), body.end(), tag);
        for (; it != std::sregex_iterator(); ++it) {
            const int k = std::stoi((*it)[1]);
            k0 += k == 0;
            const size_t from = size_t(it->position() + it->length());
            const size_t to = body.find('{', from);
            pieces.push_back({body.substr(from, to == std::string::npos ? std::string::npos : to - from), t});
            t += k * 1e4;
        }
    }
    return pieceletters(pieces);
}

// Letter by letter; returns the worst distance and counts those beyond the tolerance.
double compare(const std::vector<std::pair<std::string, double>>& want,
               const std::vector<std::pair<std::string, double>>& got, size_t& off, const std::string& what) {
    EXPECT_EQ(want.size(), got.size()) << what;
    double worst = 0;
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
        EXPECT_EQ(want[i].first, got[i].first) << what << " letter " << i;
        if (want[i].first != got[i].first) break;
        const double d = std::fabs(want[i].second - got[i].second);
        worst = std::max(worst, d);
        if (d > tolerance && off++ < 3)
            ADD_FAILURE() << what << ": '" << want[i].first << "' (letter " << i << ") due at "
                          << want[i].second / 1000 << " ms starts at " << got[i].second / 1000 << " ms";
    }
    return worst;
}

void checksong(const Cmidfil& mf, const std::string& name) {
    Cxlyrics lyr = readlyrics(mf);
    if (lyr.empty()) return;
    const auto want = dueletters(lyr);
    size_t off = 0;
    std::string us, ass;
    ASSERT_EQ(rendertext(mf, xfmt::ultrastar, Cxopts{}, us).code, 0) << name;
    ASSERT_EQ(rendertext(mf, xfmt::ass, Cxopts{}, ass).code, 0) << name;
    compare(want, usletters(us), off, name + " ultrastar");
    int k0 = 0;
    compare(want, assletters(ass, k0), off, name + " ass");
    EXPECT_EQ(k0, 0) << name << ": a syllable of no length is lit with the one before it";
    EXPECT_EQ(off, 0u) << name;
}

}  // namespace

TEST(SyllableTimes, EveryLetterOnItsSyllableInDataSongs) {
    namespace fs = std::filesystem;
    const fs::path root = datafile("");
    size_t songs = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const std::string ext = it->path().extension().string();
        if (ext != ".kar" && ext != ".mid" && ext != ".midi") continue;
        Cmidfil mf(it->path().string());
        if (!mf.rdmidi() || mf.lyrtyp == 0) continue;
        SCOPED_TRACE(it->path().filename().string());
        checksong(mf, it->path().filename().string());
        ++songs;
    }
    EXPECT_GE(songs, 20u);
}

// One event per letter, the space after a word at the same tick as its last letter, and a letter
// struck together with the next word: no letter waits for a later one.
TEST(SyllableTimes, OneEventPerLetter) {
    Cfixsong s;
    s.tags = {"@TLetters", "@TTester"};
    uint32_t t = 960;
    for (const char* w : {"my", "way", "home"}) {
        for (const char* c = w; *c; ++c) {
            s.lyrics.push_back({t, std::string(1, *c)});
            s.notes.push_back({t, 90, 0, 60 + int(*c % 12)});
            t += 120;
        }
        s.lyrics.push_back({t - 120, " "});
        t += 1800;  // a long wait before the next word
    }
    // A letter and the next syllable at one tick.
    s.lyrics.push_back({t, "/x"});
    s.lyrics.push_back({t, "yz"});
    s.notes.push_back({t, 400, 0, 64});
    auto b = fixbytes(s);
    Cmidfil mf("fixture.kar");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    checksong(mf, "one letter per event");
    // Also when no melody fits (every note freestyle).
    Cfixsong bare = s;
    bare.notes.clear();
    b = fixbytes(bare);
    Cmidfil mf2("fixture.kar");
    ASSERT_TRUE(mf2.rdmidi(b.data(), b.size()));
    checksong(mf2, "freestyle letters");
}

// A line of hundreds of syllables is wrapped at words in every text format, nothing lost; LRC names
// the album and the karaoke file's maker.
TEST(Exports, LongLinesWrapAndLrcTags) {
    Cfixsong s;
    s.tags = {"@TLong One", "@TSinger", "@TAlbum: Best Of", "@TKar by Joe Bloggs"};
    std::string all;
    for (int i = 0; i < 400; ++i) {
        const std::string w = (i == 0 ? "/" : "") + std::string(i % 3 ? "la " : "lo");
        s.lyrics.push_back({uint32_t(480 + 60 * i), w});
        all += w;
    }
    auto b = fixbytes(s);
    Cmidfil mf("fixture.kar");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    for (xfmt f : {xfmt::lrc, xfmt::srt, xfmt::txt, xfmt::ass}) {
        std::string text;
        ASSERT_EQ(rendertext(mf, f, Cxopts{}, text).code, 0);
        std::istringstream in(text);
        std::string line;
        size_t longest = 0, lines = 0;
        while (std::getline(in, line)) {
            if (f == xfmt::ass && line.rfind("Dialogue:", 0) != 0) continue;
            if (f == xfmt::ass) line = std::regex_replace(line.substr(line.find(",,") + 2), std::regex("\\{[^}]*\\}"), "");
            if (f == xfmt::lrc && line.rfind("[0", 0) != 0) continue;
            longest = std::max(longest, line.size());
            ++lines;
        }
        EXPECT_LE(longest, 80u) << xfmtname(f);
        EXPECT_GE(lines, 12u) << xfmtname(f);
    }
    std::string lrc;
    ASSERT_EQ(rendertext(mf, xfmt::lrc, Cxopts{}, lrc).code, 0);
    EXPECT_NE(lrc.find("[ti:Long One]\n[ar:Singer]\n[al:Best Of]\n"), std::string::npos) << lrc.substr(0, 200);
    EXPECT_NE(lrc.find("[by:Joe Bloggs]"), std::string::npos) << lrc.substr(0, 200);
    Ctmpdir dir;
    for (const char* fmt : {"lrc", "srt", "txt"}) {
        xfmt f;
        ASSERT_TRUE(parsexfmt(fmt, f));
        ASSERT_EQ(exportlyrics(mf, f, dir.file(std::string("w.") + fmt), Cxopts{}).code, 0);
        EXPECT_EQ(letters(lyrictext(fmt, dir.file(std::string("w.") + fmt))), letters(all)) << fmt;
    }
}

// What a game reads from the head: the preview at the first start of the most repeated line, and
// the year and genre where the song names them.
TEST(UltraStar, HeadersForGames) {
    Cfixsong s;
    s.tags = {"@TSong", "@TSinger", "@TYear: 1987", "@TGenre: Rock"};
    const char* lines[] = {"/Hel lo", "/Cho rus", "/Some thing", "/Cho rus", "/Cho rus", "/Hel lo"};
    uint32_t t = 480;
    for (const char* l : lines) {
        std::string a = l, b = a.substr(a.find(' '));
        s.lyrics.push_back({t, a.substr(0, a.find(' '))});
        s.lyrics.push_back({t + 240, b});
        s.notes.push_back({t, 200, 0, 60});
        s.notes.push_back({t + 240, 200, 0, 62});
        t += 1920;
    }
    auto b = fixbytes(s);
    Cmidfil mf("fixture.kar");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    std::string text;
    ASSERT_EQ(rendertext(mf, xfmt::ultrastar, Cxopts{}, text).code, 0);
    Cusfile f = parseus(text);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.head["YEAR"], "1987");
    EXPECT_EQ(f.head["GENRE"], "Rock");
    // "Chorus" comes three times; its first start is the second line's, 2 400 ticks at 120 bpm.
    const Cxlyrics lyr = readlyrics(mf);
    ASSERT_GE(lyr.lines.size(), 2u);
    EXPECT_NEAR(std::stod(f.head["PREVIEWSTART"]), lyr.lines[1].sylls.front().t / 1e6, 0.0005);
    EXPECT_EQ(f.head.count("VIDEO"), 0u);
}

// libass (FFmpeg's ass filter) lights no letter early: the sung colour grows only at the letters'
// times, in a song written one event per letter with pieces that share a tick.
TEST(SyllableTimes, LibassLightsNoLetterEarly) {
    if (shell("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' ass '") != 0) GTEST_SKIP() << "no ffmpeg with libass";
    Cfixsong s;
    s.tags = {"@TLetters", "@TTester"};
    uint32_t t = 960;
    for (const char* w : {"my", "way", "home"}) {
        for (const char* c = w; *c; ++c) {
            s.lyrics.push_back({t, std::string(1, *c)});
            t += 240;
        }
        s.lyrics.push_back({t - 240, " "});  // the space at the tick of the word's last letter
    }
    auto b = fixbytes(s);
    Cmidfil mf("fixture.kar");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    Ctmpdir dir;
    ASSERT_EQ(exportlyrics(mf, xfmt::ass, dir.file("l.ass"), Cxopts{}).code, 0);
    std::vector<double> due;
    for (const Cxline& l : readlyrics(mf).lines)
        for (const Cxsyl& y : l.sylls)
            if (y.text != " ") due.push_back(y.t);
    ASSERT_EQ(due.size(), 9u);
    // Frames 20 ms before and after each letter, at 100 frames a second.
    std::vector<long> frames;
    for (double d : due) {
        frames.push_back(std::lround(d / 1e4) - 2);
        frames.push_back(std::lround(d / 1e4) + 2);
    }
    std::string sel;
    for (long n : frames) sel += (sel.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
    const int w = 1280, h = 720;
    std::string raw;
    ASSERT_EQ(shell("ffmpeg -v error -f lavfi -i color=c=0x002C34:s=1280x720:r=100:d=" +
                        std::to_string(due.back() / 1e6 + 1) + " -vf \"ass=" + dir.file("l.ass") + ",select='" + sel +
                        "'\" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -",
                    &raw),
              0);
    ASSERT_EQ(raw.size(), frames.size() * size_t(w) * h * 3);
    // Gold (the sung colour) against white (unsung) and the teal background.
    auto sung = [&](size_t f) {
        int n = 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + f * size_t(w) * h * 3;
        for (size_t i = 0; i < size_t(w) * h; ++i, p += 3) n += p[0] > 180 && p[1] > 120 && p[2] < 110;
        return n;
    };
    for (size_t i = 0; i < due.size(); ++i) {
        const int before = sung(2 * i), after = sung(2 * i + 1);
        EXPECT_GT(after, before) << "letter " << i << " is not lit 20 ms after its time";
        if (i > 0) {
            EXPECT_EQ(before, sung(2 * i - 1)) << "something lights between letters " << i - 1 << " and " << i;
        }
    }
}
