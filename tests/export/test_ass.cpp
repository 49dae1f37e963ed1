// ASS files as a player draws them: libass (through FFmpeg's ass filter) must show right-to-left
// lines in reading order, joined, and lit from the right; CJK lines name the face of their language.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <fstream>

#include "export/formats.h"
#include "exsupport.h"
#include "support/tmpdir.h"
#include "text/faces.h"
#include "video/font.h"

namespace {

constexpr int fw = 640, fh = 360;

Cxlyrics oneline(const std::vector<std::string>& sylls) {
    Cxlyrics lyr;
    lyr.title = "Song";
    lyr.artist = "Singer";
    Cxline l;
    double t = 4e6;
    for (const std::string& s : sylls) {
        l.sylls.push_back(Cxsyl{0, t, s});
        t += 5e5;
    }
    lyr.lines.push_back(l);
    lyr.end = t + 2e6;
    return lyr;
}

// One RGB frame of a black picture with the subtitles drawn over it at time t (seconds).
std::vector<uint8_t> frame(const std::string& ass, double t) {
    std::string out;
    shell("ffmpeg -v error -f lavfi -i color=c=black:s=" + std::to_string(fw) + "x" + std::to_string(fh) +
              ":r=25:d=10 -vf " + quote("ass=" + ass) + " -ss " + std::to_string(t) +
              " -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
          &out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

bool lit(const std::vector<uint8_t>& f, size_t i) { return f[3 * i] > 100 || f[3 * i + 1] > 100 || f[3 * i + 2] > 100; }

// The share of text pixels two frames have in common (intersection over union).
double overlap(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < size_t(fw) * fh; ++i) {
        both += lit(a, i) && lit(b, i);
        either += lit(a, i) || lit(b, i);
    }
    return either ? double(both) / double(either) : 0;
}

// Mean x of the pixels of text drawn sung (golden) and unsung (white).
void colours(const std::vector<uint8_t>& f, double& sungx, double& unsungx) {
    double ss = 0, us = 0;
    size_t sn = 0, un = 0;
    for (size_t i = 0; i < size_t(fw) * fh; ++i) {
        const int r = f[3 * i], g = f[3 * i + 1], b = f[3 * i + 2];
        const double x = double(i % fw);
        if (r > 200 && g > 150 && g < 230 && b < 110) ss += x, ++sn;
        else if (r > 200 && g > 200 && b > 200) us += x, ++un;
    }
    sungx = sn ? ss / double(sn) : -1;
    unsungx = un ? us / double(un) : -1;
}

}  // namespace

TEST(Ass, RightToLeftLinesReadInOrderJoinedAndLitFromTheRight) {
    if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no ffmpeg";
    struct Ccase {
        const char* name;
        std::vector<std::string> sylls;
    } cases[] = {
        {"hebrew", {"הא", "בה ", "נא", "גי", "לה ", "ונ", "שמ", "חה"}},
        {"arabic", {"زو", "رو", "ني ", "كل ", "سنة ", "مر", "ة"}},
    };
    Ctmpdir d;
    Cassstyle st;
    st.width = fw;
    st.height = fh;
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        const Cxlyrics lyr = oneline(c.sylls);
        const std::string text = wrass(lyr, {}, st);
        const std::string kar = d.file(std::string(c.name) + ".ass");
        std::ofstream(kar) << text;
        // The same line as one piece of plain text: libass orders and joins it as a whole.
        std::string plain = text.substr(0, text.rfind(",,") + 2) + lyr.lines[0].text() + "\n";
        const size_t enc = plain.find("\nStyle: ");
        const size_t eol = plain.find('\n', enc + 1);
        plain.replace(plain.rfind(',', eol) + 1, eol - plain.rfind(',', eol) - 1, "-1");
        const std::string ref = d.file(std::string(c.name) + "-plain.ass");
        std::ofstream(ref) << plain;

        // Shown, nothing sung yet: the same letters in the same places as the plain line.
        const auto a = frame(kar, 2.0), b = frame(ref, 2.0);
        ASSERT_EQ(a.size(), size_t(fw) * fh * 3);
        ASSERT_EQ(b.size(), a.size());
        EXPECT_GT(overlap(a, b), 0.85);
        // Three syllables sung: the sung text is to the right of what is still to be sung.
        double sx = 0, ux = 0;
        colours(frame(kar, 5.2), sx, ux);
        ASSERT_GT(sx, 0);
        ASSERT_GT(ux, 0);
        EXPECT_GT(sx, ux + 20);
    }
    // Left-to-right text keeps the style every player reads alike.
    const std::string latin = wrass(oneline({"Hel", "lo ", "world"}), {}, st);
    EXPECT_NE(latin.find(",1\n\n[Events]"), std::string::npos);
}

TEST(Ass, ChineseJapaneseAndKoreanNameTheFaceOfTheirLanguage) {
    auto installed = [](const std::string& family) {
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult r;
        FcPattern* m = FcFontMatch(nullptr, p, &r);
        FcChar8* got = nullptr;
        bool same = m && FcPatternGetString(m, FC_FAMILY, 0, &got) == FcResultMatch && family == reinterpret_cast<char*>(got);
        if (m) FcPatternDestroy(m);
        FcPatternDestroy(p);
        return same;
    };
    const struct {
        const char* text;
        const char* family;
    } cases[] = {
        {"你问我爱你有多深 我爱你有几分 月亮代表我的心", "Noto Sans CJK SC"},
        {"你問我愛你有多深 我愛你有幾分 月亮代表我的心", "Noto Sans CJK TC"},
        {"아리랑 아리랑 아라리요", "Noto Sans CJK KR"},
        {"さくら さくら 野山も里も", "Noto Sans CJK JP"},
    };
    for (const auto& c : cases) {
        if (!installed(c.family)) continue;
        EXPECT_EQ(txt::familyfor(utf8to32(c.text), "Liberation Sans"), c.family) << c.text;
    }
}
