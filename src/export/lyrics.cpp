/*
 * Turns a MIDI song into timed lyric lines and names for the text exports. readlyrics first reads
 * the tags, language and duration. It then steps a page engine that draws nothing through the
 * song's event list, so lines break where the video breaks them. Each syllable is decoded,
 * stripped of control characters and line marks, and timed through the tempo clock. Paragraph
 * marks and long pauses set para, and over-long lines are wrapped at word starts. When no @L tag
 * names the language, it is guessed from the script of the words.
 */
#include "export/lyrics.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>

#include "base/limits.h"
#include "base/textenc.h"
#include "midi/midfil.h"
#include "midi/songtags.h"
#include "midi/songtime.h"
#include "platform/fileio.h"
#include "video/font.h"
#include "video/lyrpag.h"

namespace {

// The page engine with nothing to draw: only its line builder is used.
class Cxpager : public Clyrpag {
public:
    using Clyrpag::Clyrpag;

protected:
    // Drawing and wiping do nothing and the clock always reads 0 ms, so paging through the whole
    // song only builds lines.
    void drawslot(int) override {}
    void wipeslot(int) override {}
    uint32_t nowms() override { return 0; }
};

// Control characters (line feeds and returns inside a syllable) never reach a text file.
std::string clean(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // In UTF-8, U+0080..U+009F are 0xC2 followed by 0x80..0x9F. Both bytes are skipped
        // together.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            ++i;  // a C1 control character
            continue;
        }
        // Other bytes below 0x20, DEL and the backslash paragraph mark are dropped. Bytes 0x80 and
        // up pass through, so multibyte UTF-8 characters stay whole.
        if (c >= 0x20 && c != 0x7f && c != '\\') out += char(c);
    }
    return out;
}

// The karaoke marks of a new line ('/') and paragraph ('\\') are not text, also where a file puts
// them after a syllable instead of before the next.
std::string unmark(std::string s) {
    // Leading slashes go, so "//Love" becomes "Love". A text of slashes alone becomes empty.
    size_t a = s.find_first_not_of('/');
    s.erase(0, a == std::string::npos ? s.size() : a);
    size_t e = s.find_last_not_of(' ');
    // Trailing slashes go even when spaces follow them. For example, "word/ " becomes "word ", and
    // the space is kept.
    while (e != std::string::npos && s[e] == '/') {
        s.erase(e, 1);
        e = e == 0 ? std::string::npos : s.find_last_not_of(' ', e - 1);
    }
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Title and artist as hosts and games read them; the language from the @L tag.
void readtags(const Cmidfil& mf, Cxlyrics& lyr) {
    // Only the first @L text event found across the tracks is used, because the inner loop stops
    // once a language is set. The decoded length is capped at maxtext, less the two tag bytes.
    for (const auto& t : mf.tracks)
        for (const Cmidev* e = t->head; e && lyr.language.empty(); e = e->next) {
            if (e->kind() != evmeta || e->metatyp() != metatext || e->len() < 2 || !e->data()) continue;
            const uint8_t* d = e->data();
            if (d[0] == '@' && d[1] == 'L')
                lyr.language = langname(trim(clean(decodetext(reinterpret_cast<const char*>(d + 2),
                                                             std::min<size_t>(e->len(), maxtext) - 2))));
        }
    Csongtags t = songtags(mf);
    lyr.title = t.title;
    lyr.artist = t.artist;
    lyr.album = t.album;
    lyr.year = t.year;
    lyr.genre = t.genre;
    // tagged is taken before an empty artist is filled in, so it tells whether the tags named one.
    lyr.tagged = !lyr.artist.empty();
    if (lyr.artist.empty()) lyr.artist = "Unknown";
    for (const std::string& c : t.credits) {
        std::string low = c;
        for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The last "by " that starts a word names the maker. "Sequenced by the club (2)" gives
        // "the club", while "standby" is skipped because its "by " follows a letter. The first
        // credit that yields a name wins.
        size_t by = low.rfind("by ");
        if (by == std::string::npos || (by > 0 && low[by - 1] != ' ')) continue;
        std::string who = trim(c.substr(by + 3));
        if (size_t cut = who.find_first_of("(<@"); cut != std::string::npos) who = trim(who.substr(0, cut));
        if (!who.empty()) {
            lyr.by = who;
            break;
        }
    }
}

size_t chars(const std::string& s) {
    size_t n = 0;
    // Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx).
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A very long line in parts of at most maxlinechars, broken before a word where one starts in the
// second half of the part, else before the syllable that would not fit.
void wrapline(Cxline&& line, std::vector<Cxline>& out) {
    size_t total = 0;
    for (const Cxsyl& y : line.sylls) total += chars(y.text);
    if (total <= maxlinechars) {
        out.push_back(std::move(line));
        return;
    }
    Cxline cur;
    cur.para = line.para;
    size_t len = 0, lastword = 0;
    for (Cxsyl& y : line.sylls) {
        const size_t n = chars(y.text);
        if (!cur.sylls.empty() && len + n > maxlinechars) {
            Cxline next;
            // The break goes at the last word start when it lies in the second half of the part.
            // With 10 syllables and a word starting at index 6, syllables 6..9 move on. With the
            // word start at 3, the part ends before the syllable that did not fit.
            if (lastword > 0 && lastword * 2 >= cur.sylls.size()) {
                next.sylls.assign(std::make_move_iterator(cur.sylls.begin() + static_cast<std::ptrdiff_t>(lastword)),
                                  std::make_move_iterator(cur.sylls.end()));
                cur.sylls.resize(lastword);
            }
            out.push_back(std::move(cur));
            cur = std::move(next);
            // Only the first part keeps the line's paragraph mark. len is recounted for the
            // syllables carried into the new part.
            cur.para = false;
            len = 0;
            for (const Cxsyl& x : cur.sylls) len += chars(x.text);
            lastword = 0;
        }
        // A syllable beginning with a space starts a word. Index 0 is never recorded, so a break
        // never leaves a part empty.
        if (!cur.sylls.empty() && !y.text.empty() && y.text[0] == ' ') lastword = cur.sylls.size();
        len += n;
        cur.sylls.push_back(std::move(y));
    }
    if (!cur.sylls.empty()) out.push_back(std::move(cur));
}

}  // namespace

std::string Cxline::text() const {
    std::string s;
    for (const Cxsyl& y : sylls) s += y.text;
    return s;
}

size_t Cxlyrics::count() const {
    size_t n = 0;
    for (const Cxline& l : lines) n += l.sylls.size();
    return n;
}

std::string langname(const std::string& tag) {
    static const struct {
        const char* code;
        const char* name;
    } names[] = {
        {"ENG", "English"}, {"SPA", "Spanish"},    {"ESP", "Spanish"}, {"FRA", "French"},    {"FRE", "French"},
        {"GER", "German"},  {"DEU", "German"},     {"ITA", "Italian"}, {"POR", "Portuguese"}, {"DUT", "Dutch"},
        {"NED", "Dutch"},   {"GAL", "Galician"},   {"SWE", "Swedish"}, {"NOR", "Norwegian"}, {"DAN", "Danish"},
        {"FIN", "Finnish"}, {"POL", "Polish"},     {"RUS", "Russian"}, {"JAP", "Japanese"},  {"JPN", "Japanese"},
        {"TAG", "Tagalog"}, {"FIL", "Filipino"},   {"CAT", "Catalan"}, {"GRE", "Greek"},     {"TUR", "Turkish"},
    };
    std::string t = trim(tag);
    // Only the first three letters count, in any case, so "ENGL" and "Eng" both give English. A
    // tag shorter than three letters gives empty.
    if (t.size() < 3) return {};
    std::string up;
    for (size_t i = 0; i < 3; ++i) up += static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    for (const auto& n : names)
        if (up == n.code) return n.name;
    return {};
}

std::string scriptlanguage(const std::string& text) {
    enum { cyr, ukr, kana, hangul, han, polish, viet, turk, czech, latin, nscripts };
    // Scripts that are each written by one language above all others.
    static const struct {
        char32_t from, to;
        const char* name;
    } blocks[] = {
        {0x600, 0x700, "Arabic"},     {0x750, 0x780, "Arabic"},     {0xfb50, 0xff00, "Arabic"},
        {0xe00, 0xe80, "Thai"},       {0x370, 0x400, "Greek"},      {0x590, 0x600, "Hebrew"},
        {0x900, 0x980, "Hindi"},      {0x980, 0xa00, "Bengali"},    {0xa00, 0xa80, "Punjabi"},
        {0xa80, 0xb00, "Gujarati"},   {0xb80, 0xc00, "Tamil"},      {0xc00, 0xc80, "Telugu"},
        {0xc80, 0xd00, "Kannada"},    {0xd00, 0xd80, "Malayalam"},  {0xd80, 0xe00, "Sinhala"},
        {0xe80, 0xf00, "Lao"},        {0x1000, 0x10a0, "Burmese"},  {0x1780, 0x1800, "Khmer"},
        {0x10a0, 0x1100, "Georgian"}, {0x530, 0x590, "Armenian"},
    };
    // n counts letters per script or marker set, and nb counts per named block. One character can
    // count more than once: a Ukrainian letter is also Cyrillic, and a Polish letter is also
    // Latin.
    size_t n[nscripts] = {};
    size_t nb[std::size(blocks)] = {};
    auto in = [](char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; };
    for (char32_t c : utf8to32(text)) {
        if ((c >= 0x400 && c < 0x530)) ++n[cyr];
        if (c == 0x456 || c == 0x457 || c == 0x454 || c == 0x491) ++n[ukr];
        if (c >= 0x3040 && c < 0x3100) ++n[kana];
        if ((c >= 0xac00 && c < 0xd7b0) || (c >= 0x1100 && c < 0x1200) || (c >= 0x3130 && c < 0x3190)) ++n[hangul];
        if ((c >= 0x4e00 && c < 0xa000) || (c >= 0x3400 && c < 0x4dc0)) ++n[han];
        for (size_t b = 0; b < std::size(blocks); ++b)
            if (c >= blocks[b].from && c < blocks[b].to) ++nb[b];
        // Letters of a language written in Latin letters that no other uses together.
        if (in(c, U"łŁąĄęĘżŻśŚźŹńŃć")) ++n[polish];
        if ((c >= 0x1ea0 && c < 0x1f00) || in(c, U"ơƠưƯđĐ")) ++n[viet];
        if (in(c, U"ıİğĞşŞ")) ++n[turk];
        if (in(c, U"řŘěĚůŮ")) ++n[czech];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c < 0x250) || (c >= 0x1e00 && c < 0x1f00))
            ++n[latin];
    }
    // Kana mark Japanese even among many Chinese characters; hangul Korean.
    if (n[kana] > 0 && n[kana] + n[han] >= n[latin]) return "Japanese";
    if (n[hangul] > 0 && n[hangul] >= n[latin]) return "Korean";
    if (n[han] > 0 && n[han] >= n[latin]) return "Chinese";
    if (n[cyr] > n[latin]) return n[ukr] > 0 ? "Ukrainian" : "Russian";
    std::map<std::string, size_t> by;
    // Blocks sharing a name are summed, so the three Arabic ranges count as one. The map walks
    // names alphabetically, so when two exceed the Latin count, the first in name order wins.
    for (size_t b = 0; b < std::size(blocks); ++b) by[blocks[b].name] += nb[b];
    for (const auto& [name, count] : by)
        if (count > n[latin]) return name;
    if (n[latin] > n[cyr]) {
        // A Latin-script language needs at least two of its marker letters, so a single stray
        // letter names nothing. When nothing decides, the result is empty.
        if (n[viet] >= 2) return "Vietnamese";
        if (n[polish] >= 2) return "Polish";
        if (n[turk] >= 2) return "Turkish";
        if (n[czech] >= 2) return "Czech";
    }
    return {};
}

std::string songname(const Cxlyrics& lyr) {
    std::string s = lyr.artist + " - " + lyr.title;
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Control characters become spaces, and separators and reserved characters become
        // underscores, so "A/B - C?" gives "A_B - C_".
        if (u < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            out += u < 0x20 ? ' ' : '_';
        else
            out += c;
    }
    // Names that end in a dot or a space are not kept as given on every system.
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    // The name is cut to 200 bytes. Trailing continuation bytes and their lead byte are then
    // removed, so a multibyte character at the cut is dropped whole. An empty result gives "song".
    if (out.size() > 200) {
        out.resize(200);
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    }
    return out.empty() ? "song" : out;
}

std::string songname(const Cmidfil& mf) {
    Cxlyrics lyr;
    readtags(mf, lyr);
    return songname(lyr);
}

Cxlyrics readlyrics(const Cmidfil& mf, int tempoadj) {
    Cxlyrics lyr;
    readtags(mf, lyr);
    lyr.end = calcdur(mf, tempoadj);
    // lyrtyp 0 means the song has no lyrics. The result then keeps the tags and the end time but
    // has no lines.
    if (mf.lyrtyp == 0) return lyr;

    Cevlist list = bldlist(mf);
    Cxpager pg(mf.division);
    // The pager walks the event list from the start. Each nxtgap and bldline pair builds the next
    // line into slot 0. The loop stops when pg.scan is null or slot 0 comes back without
    // syllables.
    pg.seek(list.head, 0);
    Ctickclock clock(mf, tempoadj);
    double lastend = -1;
    for (;;) {
        pg.nxtgap();
        if (!pg.scan) break;
        // from is taken before bldline moves pg.build. The text of that first event begins with a
        // backslash when the line opens a paragraph.
        const Cevnode* from = pg.build;
        pg.bldline(0);
        const Cslot& s = pg.slots[0];
        if (s.sylls.empty()) break;
        Cxline line;
        const Cmidev* e0 = from ? from->ev : nullptr;
        line.para = e0 && e0->data() && e0->len() > 0 && e0->data()[0] == '\\';
        for (const Csyll& y : s.sylls) {
            std::string text = unmark(clean(decodetext(reinterpret_cast<const char*>(y.text), y.length)));
            // Syllables that clean to nothing and @ tag texts are left out. A line left with no
            // syllables is skipped, so it neither sets lastend nor reaches wrapline.
            if (text.empty() || text[0] == '@') continue;
            Cxsyl x;
            x.tick = y.node->time;
            // The clock uses the same tempoadj as calcdur, so syllable times and lyr.end share one
            // timeline.
            x.t = clock.at(x.tick);
            x.text = std::move(text);
            line.sylls.push_back(std::move(x));
        }
        if (line.sylls.empty()) continue;
        // pagegap is in ms and the times are in µs. lastend is the previous line's last syllable
        // start, not its end. A gap of pagegap or more marks a paragraph.
        if (lastend >= 0 && line.sylls.front().t - lastend >= pagegap * 1000.0) line.para = true;
        lastend = line.sylls.back().t;
        wrapline(std::move(line), lyr.lines);
    }
    // The first line never carries a paragraph mark, even when its first event has one.
    if (!lyr.lines.empty()) lyr.lines.front().para = false;
    if (lyr.language.empty()) {
        std::string words;
        for (const Cxline& l : lyr.lines) words += l.text();
        // Without an @L tag, the language comes from the letters of every line joined together.
        lyr.language = scriptlanguage(words);
    }
    return lyr;
}
