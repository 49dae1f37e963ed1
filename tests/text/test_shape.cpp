// Lines in every script through the lyric font: each character drawn by a face that has it,
// Arabic joined and right to left, Western text kept on its glyph-by-glyph path.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "text/shape.h"
#include <ft2build.h>
#include FT_FREETYPE_H
#include "video/font.h"
#include "support/worldsongs.h"

namespace {

bool blank(char32_t c) { return c == U' ' || c < 0x20; }

// Every character that is not a space is drawn by some glyph: none was left out for want of a face
// (a left-out character would otherwise be the missing-glyph box).
void expectcovered(const std::u32string& text, const txt::Cshaped& sh) {
    std::set<uint32_t> drawn;
    for (const txt::Cplaced& p : sh.glyphs) {
        EXPECT_NE(p.gid, 0u);
        drawn.insert(p.cluster);
    }
    // A cluster stands for the characters up to the next one.
    for (size_t i = 0; i < text.size(); ++i) {
        if (blank(text[i])) continue;
        auto it = drawn.upper_bound(uint32_t(i));
        bool in = drawn.count(uint32_t(i)) || (it != drawn.begin() && *std::prev(it) <= i);
        EXPECT_TRUE(in) << "U+" << std::hex << uint32_t(text[i]);
    }
}

}  // namespace

TEST(Textlayout, EverySongLineIsDrawnByFacesThatHaveIt) {
    std::vector<std::string> missing;
    txt::setmissing([&](const std::string& s) { missing.push_back(s); });
    for (bool smooth : {false, true}) {
        Cfont f(40, smooth);
        ASSERT_TRUE(f.ok());
        for (const Cworldsong& s : worldsongs()) {
            SCOPED_TRACE(s.name);
            for (const std::string& l : worldlines(s)) {
                std::u32string t = utf8to32(l);
                bool western = std::string(s.name) == "russian" || std::string(s.name) == "polish";
                EXPECT_EQ(f.plain(t), western) << l;
                if (western) continue;
                std::vector<std::u32string_view> one{t};
                auto lay = f.layout(one);
                ASSERT_EQ(lay.size(), 1u);
                txt::Cshaped sh;
                sh.glyphs = lay[0].glyphs;
                expectcovered(t, sh);
                EXPECT_GT(f.extent(t), 40);
                EXPECT_EQ(f.extent(t), lay[0].width);
            }
        }
    }
    EXPECT_EQ(missing, std::vector<std::string>{});
    txt::setmissing(nullptr);
}

TEST(Textlayout, ArabicJoinsAndRunsRightToLeftAcrossSyllables) {
    Cfont f(40, true);
    ASSERT_TRUE(f.ok());
    // "زوروني كل" as karaoke syllables: joined inside words although parted.
    std::u32string a = U"زو", b = U"روني", c = U" كل";
    auto lay = f.layout({a, b, c});
    ASSERT_EQ(lay.size(), 3u);
    int32_t total = lay[0].width + lay[1].width + lay[2].width;
    EXPECT_EQ(total, f.extent(a + b + c));
    // Drawn from the left in logical order, syllable k starts at the sum of the widths before it.
    auto left = [&](size_t k) {
        int32_t before = 0;
        for (size_t j = 0; j < k; ++j) before += lay[j].width;
        int32_t x = INT32_MAX;
        for (const auto& p : lay[k].glyphs) x = std::min(x, before + p.x);
        return x;
    };
    EXPECT_GT(left(0), left(1));
    EXPECT_GT(left(1), left(2));
    // Joined: the line's glyphs for "كل" differ from the letters shaped alone.
    auto alone = f.layout({std::u32string_view(U"ك")});
    std::set<uint32_t> joined;
    for (const auto& p : lay[2].glyphs) joined.insert(p.gid);
    ASSERT_FALSE(alone[0].glyphs.empty());
    EXPECT_EQ(joined.count(alone[0].glyphs[0].gid), 0u);
}

TEST(Textlayout, WesternTextKeepsItsPathAndMixedTextItsOrder) {
    Cfont f(30, false);
    ASSERT_TRUE(f.ok());
    for (std::u32string w : {U"Hello W\u00f6rld", U"Не слышны в саду", U"\u0391\u03b8\u03ae\u03bd\u03b1", U"Sz\u0142a 1993"})
        EXPECT_TRUE(f.plain(w));
    // Numbers and Latin inside a right-to-left line keep their own order.
    std::u32string mixed = U"سنة 1990 song";
    EXPECT_FALSE(f.plain(mixed));
    EXPECT_GT(f.extent(mixed), f.extent(U"1990 song"));
}

TEST(Textlayout, ScriptsWithoutAFontAreToldOnceAndLeftOut) {
    std::vector<std::string> told;
    txt::setmissing([&](const std::string& s) { told.push_back(s); });
    Cfont f(30, true);
    ASSERT_TRUE(f.ok());
    // Private-use characters of plane 15: no installed font has them.
    std::u32string pua = U"ab\U000F0001\U000F0002";
    EXPECT_NEAR(f.extent(pua), f.extent(U"ab"), 2);
    Ccanvas cv(200, 60);
    f.draw(cv, 0, 0, pua, rgb(255, 255, 255), Crect{0, 0, 200, 60});
    f.draw(cv, 0, 0, std::u32string(U"\U000F0003"), rgb(255, 255, 255), Crect{0, 0, 200, 60});
    EXPECT_EQ(told.size(), 1u);
    txt::setmissing(nullptr);
}

TEST(Textlayout, LinesWithoutSpacesBreakBetweenCharactersNotBeforeMarks) {
    std::u32string th = U"น้ำก็นอง";
    EXPECT_TRUE(txt::canbreak(th, 3));   // before ก
    EXPECT_FALSE(txt::canbreak(th, 1));  // before the tone mark
    EXPECT_FALSE(txt::canbreak(th, 0));
    EXPECT_TRUE(txt::canbreak(U"月亮代表", 2));
}

TEST(Textlayout, WesternSongsOfTheDataFolderKeepTheGlyphByGlyphPath) {
    namespace fs = std::filesystem;
    const fs::path root = datafile("");
    if (!fs::is_directory(root)) GTEST_SKIP() << "no test data folder";
    Cfont f(30, false);
    ASSERT_TRUE(f.ok());
    int songs = 0;
    for (const auto& de : fs::recursive_directory_iterator(root)) {
        std::string ext = de.path().extension().string();
        if (!de.is_regular_file() || (ext != ".kar" && ext != ".mid")) continue;
        Cmsgrec rec;
        Cmidfil mf(de.path().string());
        if (!mf.rdmidi() || mf.lyrtyp == 0) continue;
        ++songs;
        for (const Cmidev* e : lyricevents(mf)) {
            std::u32string t = utf8to32(evtext(*e));
            EXPECT_TRUE(f.plain(t)) << de.path().filename().string() << ": " << evtext(*e);
        }
    }
    EXPECT_GT(songs, 25);
}

TEST(Textlayout, AnyMixOfScriptsMarksAndControlsLaysOut) {
    Cfont f(24, false), g(24, true);
    ASSERT_TRUE(f.ok());
    const char32_t pool[] = {U'a', U' ', U'1', 0x0627, 0x0644, 0x05d0, 0x0e01, 0x0e49, 0x0301, 0x200d, 0x200f,
                             0x202e, 0x2067, 0x4e00, 0x3042, 0xac00, 0x0915, 0x094d, 0x1f600, 0xfffd, 0x0d,
                             0x7f, 0x9f, 0x10ffff, 0xe000};
    uint32_t seed = 12345;
    Ccanvas cv(160, 40);
    for (int n = 0; n < 300; ++n) {
        std::u32string t;
        std::vector<std::u32string> parts(1);
        for (int k = 0, len = n % 17; k < len; ++k) {
            seed = seed * 1103515245 + 12345;
            t += pool[(seed >> 16) % std::size(pool)];
            parts.back() += t.back();
            if ((seed >> 8) % 3 == 0) parts.emplace_back();
        }
        std::vector<std::u32string_view> views(parts.begin(), parts.end());
        for (Cfont* x : {&f, &g}) {
            EXPECT_GE(x->extent(t), 0);
            x->draw(cv, 3, 2, t, rgb(255, 255, 255), Crect{0, 0, 160, 40}, rgb(0, 0, 0), 2);
            int32_t sum = 0;
            for (const auto& s : x->layout(views)) {
                sum += s.width;
                x->drawplaced(cv, 5, 2, s.glyphs, rgb(255, 0, 0), Crect{0, 0, 160, 40}, 0, 0);
            }
            if (!x->plain(t)) {
                EXPECT_EQ(sum, x->extent(t));
            }
        }
    }
}

// HarfBuzz puts a dotted circle where a mark has no letter to sit on: what a cluster split over two
// fonts comes out as. Lines of scripts whose letters several fallback faces share.
TEST(Textlayout, ClustersOfIndicAndSoutheastAsianScriptsStayWhole) {
    struct Cline {
        const char* script;
        std::u32string text;
    } lines[] = {
        {"Tamil", U"பாட்டு பாடவா பார்த்து பேசவா வாழ்க்கை"},
        {"Devanagari", U"मेरा जूता है जापानी क्षत्रिय"},
        {"Bengali", U"আমার সোনার বাংলা আমি তোমায় ভালোবাসি"},
        {"Thai", U"น้ำก็นองเต็มตลิ่ง"},
        {"Khmer", U"ខ្ញុំស្រឡាញ់អ្នក"},
        {"Myanmar", U"မင်္ဂလာပါ ကျေးဇူးတင်ပါတယ်"},
    };
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face prim = nullptr;
    ASSERT_EQ(FT_New_Face(lib, Cfont::facefile().c_str(), 0, &prim), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(prim, 0, 32), 0);
    {
        txt::Cfaces faces(lib, prim, false);
        for (const Cline& l : lines) {
            SCOPED_TRACE(l.script);
            txt::Cshaped sh = txt::shape(faces, l.text);
            ASSERT_FALSE(sh.glyphs.empty());
            for (const txt::Cplaced& p : sh.glyphs) {
                auto* fc = static_cast<FT_Face>(faces.face(p.face));
                ASSERT_NE(fc, nullptr);
                EXPECT_NE(p.gid, 0u) << "cluster at " << p.cluster;
                EXPECT_NE(p.gid, FT_Get_Char_Index(fc, 0x25cc))
                    << "dotted circle at " << p.cluster << " in " << fc->family_name;
            }
        }
    }
    FT_Done_Face(prim);
    FT_Done_FreeType(lib);
}
