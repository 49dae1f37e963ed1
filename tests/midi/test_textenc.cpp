#include <gtest/gtest.h>

#include "base/textenc.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/msgrec.h"
#include "support/midiwriter.h"
#include "support/worldsongs.h"

TEST(Textenc, Utf8KeptElseWindows1252) {
    struct { std::string in, out; } cases[] = {
        {"plain", "plain"},
        {"Espa\xc3\xb1ol \xe2\x82\xac \xf0\x9f\x8e\xa4", "Espa\xc3\xb1ol \xe2\x82\xac \xf0\x9f\x8e\xa4"},
        {"coraz\xf3n", "coraz\xc3\xb3n"},                       // Latin-1
        {"don\x92t", "don\xe2\x80\x99t"},                      // Windows-1252 apostrophe
        {"\x80\x81\x9f", "\xe2\x82\xac\xc2\x81\xc5\xb8"},         // euro, unassigned, Y diaeresis
        {"\xc0\x80", "\xc3\x80\xe2\x82\xac"},                    // overlong form is not UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},         // surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},  // above U+10FFFF
        {"ab\xe2\x82", "ab\xc3\xa2\xe2\x80\x9a"},                // cut sequence
        {std::string("ab\0\xff", 4), "ab"},                      // stops at NUL
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodetext(c.in.data(), c.in.size()), c.out) << c.in;
    EXPECT_EQ(decodetext("abcdef", 3), "abc");
    EXPECT_EQ(decodetext(nullptr, 0), "");
    // Invalid UTF-8 anywhere decodes the whole text as Windows-1252.
    EXPECT_EQ(decodetext(std::string("\xc3\xb1 \xf1")), "\xc3\x83\xc2\xb1 \xc3\xb1");
}

namespace {
// The song's text as the detector gets it: every syllable run on.
std::string rawsong(const Cworldsong& s) {
    std::string t = encodeas(s.title, s.encoding) + "\n";
    for (const std::string& l : worldlines(s)) t += encodeas(l, s.encoding) + "\n";
    return t;
}
}  // namespace

TEST(Textenc, SongCodePagesAreFoundFromTheWholeText) {
    for (const Cworldsong& s : worldsongs()) {
        SCOPED_TRACE(s.name);
        std::string raw = rawsong(s);
        ASSERT_FALSE(raw.empty());
        std::string enc = detectenc(raw);
        std::string utf8 = s.title + std::string("\n");
        for (const std::string& l : worldlines(s)) utf8 += l + "\n";
        EXPECT_EQ(decodeas(raw.data(), raw.size(), enc), utf8) << enc;
    }
    // Short Western songs stay Windows-1252 although the detector takes some of them for a Central
    // European, Mac or DOS page (as it does with these).
    for (const char* w : {"Te dejo Madrid, as\xed te quiero\nNi\xf1" "a bonita, coraz\xf3n\n",
                          "I\x92m your Venus, I\x92m your fire \xa9 1993\n", "Ich m\xf6" "chte dich \xfc" "ber die Br\xfc" "cke\n",
                          "\xa9 Tune 1000\n", "\xc7" "a c\x92" "est Paris, \xe9t\xe9 \xe0 la plage\n"})
        EXPECT_EQ(detectenc(w), encdefault) << w;
    for (const char* w : {"Coração, não há ninguém como você\nSaudade que não passa, ó meu amor\n",
                          "Über den Wolken muß die Freiheit wohl grenzenlos sein, schön\n",
                          "Perché più di così non si può, la città è già là\n", "Här är själen, och ögonen ser på dig\n",
                          "Mañana, ¿dónde estás? ¡Olé! Je t’aime… « encore » — déjà\n"})
        EXPECT_EQ(detectenc(encodeas(w, "CP1252")), encdefault) << w;
    EXPECT_EQ(detectenc("plain ASCII"), encutf8);
}

// Pages that share most of their letters: the detector's first answer takes each of these for its
// sibling (KOI8-R, Windows-1252); the letters each reading gives tell them apart.
TEST(Textenc, SiblingPagesAreToldApartByTheLettersTheyGive) {
    const struct {
        const char* text;
        const char* enc;
    } songs[] = {
        {"Ніч яка місячна, зоряна, ясная!\nВидно, хоч голки збирай.\nВийди, коханая, працею зморена,\n"
         "хоч на хвилиночку в гай!\n", "KOI8-U"},
        {"Червона рута, їй-богу, ґава, єдиний\nТи моя любов\n", "KOI8-U"},
        {"Не слышны в саду даже шорохи,\nВсё здесь замерло до утра.\n", "KOI8-R"},
        {"Ніч яка місячна, зоряна, ясная!\nВидно, хоч голки збирай.\n", "CP1251"},
        {"Bir başkadır benim memleketim,\nşarkılar söyleyip ağlarız.\nİstanbul'u dinliyorum, gözlerim kapalı.\n",
         "CP1254"},
        {"Bir başkadır benim memleketim,\nşarkılar söyleyip ağlarız.\nDeğil mi?\n", "ISO-8859-9"},
        {"Kde domov můj, kde domov můj?\nVoda hučí po lučinách,\nbory šumí po skalinách,\nv sadě skví se jara květ,\n",
         "CP1250"},
        {"Nad Tatrou sa blýska, hromy divo bijú.\nZastavme ich, bratia, veď sa ony stratia,\nĽúbim ťa, päť.\n",
         "CP1250"},
        {"Nad Tatrou sa blýska, hromy divo bijú.\nZastavme ich, bratia, veď sa ony stratia,\nSlováci ožijú.\n",
         "ISO-8859-2"},
    };
    for (const auto& s : songs) {
        const std::string raw = encodeas(s.text, s.enc);
        ASSERT_FALSE(raw.empty()) << s.enc;
        const std::string enc = detectenc(raw);
        EXPECT_EQ(decodeas(raw.data(), raw.size(), enc), s.text) << s.enc << " read as " << enc;
    }
}

TEST(Textenc, NamedEncodings) {
    EXPECT_EQ(userenc(""), "");
    EXPECT_EQ(userenc("Automatic"), "");
    EXPECT_EQ(userenc("cp1252"), encdefault);
    EXPECT_EQ(userenc("utf8"), encutf8);
    EXPECT_EQ(userenc("cp1251"), "CP1251");
    EXPECT_EQ(userenc("no-such-page"), encunknown);
    // Shift-JIS as Windows writes it keeps the backslash of paragraph marks.
    EXPECT_EQ(decodeas("\\\x82\xb3", 3, "SHIFT_JIS"), "\\\xe3\x81\x95");
    // A byte that does not decode is replaced, the rest kept.
    EXPECT_EQ(decodeas("ab\x82", 3, "SHIFT_JIS"), "ab\xef\xbf\xbd");
}

TEST(Textenc, SongsAreReadInTheirEncodingOrTheOneNamed) {
    for (const Cworldsong& s : worldsongs()) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> b = worldbytes(s);
        Cmsgrec rec;
        Cmidfil mf("song.kar");
        ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
        std::string words;
        for (const Cmidev* e : lyricevents(mf)) words += evtext(*e);
        std::string want;
        for (const std::string& l : worldlines(s)) want += l;
        for (char c : std::string("/\\")) std::erase(words, c);
        EXPECT_EQ(words, want) << mf.textenc;
        if (std::string(s.encoding) == "UTF-8") continue;
        // Named, the encoding holds even where it is wrong.
        Cmidfil forced("song.kar");
        forced.encoding = "cp1252";
        ASSERT_TRUE(forced.rdmidi(b.data(), b.size()));
        EXPECT_EQ(forced.textenc, encdefault);
        EXPECT_NE(evtext(*lyricevents(forced).front()), evtext(*lyricevents(mf).front()));
    }
}

TEST(Textenc, ConvertedTextKeepsWholeCharactersUnderTheCap) {
    // 210 bytes of Cyrillic take 390 bytes of UTF-8: cut at a character, still valid.
    std::string ru;
    for (int i = 0; i < 30; ++i) ru += "\xf1\xeb\xfb\xf8\xed\xfb ";
    Cmidiwriter w(480);
    w.track();
    w.text(0, "\xcd\xe5 \xf1\xeb\xfb\xf8\xed\xfb \xe2 \xf1\xe0\xe4\xf3");
    w.text(10, ru);
    w.endtrack();
    auto b = w.bytes();
    Cmidfil mf("long.kar");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    EXPECT_EQ(mf.textenc, "WINDOWS-1251");
    const Cmidev* e = lyricevents(mf).back();
    EXPECT_LE(e->len(), 259u);
    EXPECT_TRUE(isutf8(reinterpret_cast<const char*>(e->data()), e->len()));
    EXPECT_EQ(evtext(*lyricevents(mf).front()), "Не слышны в саду");
}

TEST(Textenc, AnyBytesDecodeToValidText) {
    uint32_t seed = 7;
    for (int n = 0; n < 400; ++n) {
        std::string b;
        for (int k = 0, len = n % 40; k < len; ++k) {
            seed = seed * 1103515245 + 12345;
            b += static_cast<char>(seed >> 16);
        }
        std::string enc = detectenc(b);
        std::string u = decodeas(b.data(), b.size(), enc);
        EXPECT_TRUE(isutf8(u.data(), u.size())) << enc;
        for (const char* named : {"SHIFT_JIS", "UHC", "GB18030", "TIS-620", "CP1251"}) {
            u = decodeas(b.data(), b.size(), named);
            EXPECT_TRUE(isutf8(u.data(), u.size())) << named;
        }
    }
}

// A named encoding that cannot be right (undecodable bytes, symbols, Western letters in runs) is met
// with the one the text reads well in; one that fits, or text that gives nothing better, is not.
TEST(Textenc, AWrongEncodingNamedIsMetWithOneThatFits) {
    const std::string ru = "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xee\xe9 \xe4\xf0\xf3\xe3, \xea\xe0\xea \xe4\xe5\xeb\xe0 "
                           "\xf1\xe5\xe3\xee\xe4\xed\xff \xe2\xe5\xf7\xe5\xf0\xee\xec";  // Windows-1251
    const std::string utf = "Coraz\xc3\xb3n espa\xc3\xb1ol, \xc3\xa1rbol y ni\xc3\xb1o";
    struct {
        std::string text, named, advice;
    } cases[] = {
        {ru, "SHIFT_JIS", "WINDOWS-1251"}, {ru, encutf8, "WINDOWS-1251"}, {ru, encdefault, "WINDOWS-1251"},
        {ru, "WINDOWS-1251", ""},          {utf, encdefault, encutf8},    {utf, encutf8, ""},
        {"plain words", "SHIFT_JIS", ""},  {ru, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(encadvice(c.text, c.named), c.advice) << c.named;
}
