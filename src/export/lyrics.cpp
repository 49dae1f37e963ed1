#include "export/lyrics.h"

#include <algorithm>
#include <cctype>
#include <iterator>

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
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            ++i;  // a C1 control character
            continue;
        }
        if (c >= 0x20 && c != 0x7f && c != '\\') out += char(c);
    }
    return out;
}

// The karaoke marks of a new line ('/') and paragraph ('\\') are not text, also where a file puts
// them after a syllable instead of before the next.
std::string unmark(std::string s) {
    size_t a = s.find_first_not_of('/');
    s.erase(0, a == std::string::npos ? s.size() : a);
    size_t e = s.find_last_not_of(' ');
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
    lyr.tagged = !lyr.artist.empty();
    if (lyr.artist.empty()) lyr.artist = "Unknown";
    for (const std::string& c : t.credits) {
        std::string low = c;
        for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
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
            if (lastword > 0 && lastword * 2 >= cur.sylls.size()) {
                next.sylls.assign(std::make_move_iterator(cur.sylls.begin() + static_cast<std::ptrdiff_t>(lastword)),
                                  std::make_move_iterator(cur.sylls.end()));
                cur.sylls.resize(lastword);
            }
            out.push_back(std::move(cur));
            cur = std::move(next);
            cur.para = false;
            len = 0;
            for (const Cxsyl& x : cur.sylls) len += chars(x.text);
            lastword = 0;
        }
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
    if (t.size() < 3) return {};
    std::string up;
    for (size_t i = 0; i < 3; ++i) up += static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    for (const auto& n : names)
        if (up == n.code) return n.name;
    return {};
}

std::string scriptlanguage(const std::string& text) {
    enum { cyr, ukr, kana, hangul, han, arab, thai, greek, hebrew, polish, latin, nscripts };
    size_t n[nscripts] = {};
    for (char32_t c : utf8to32(text)) {
        if ((c >= 0x400 && c < 0x530)) ++n[cyr];
        if (c == 0x456 || c == 0x457 || c == 0x454 || c == 0x491) ++n[ukr];
        if (c >= 0x3040 && c < 0x3100) ++n[kana];
        if ((c >= 0xac00 && c < 0xd7b0) || (c >= 0x1100 && c < 0x1200) || (c >= 0x3130 && c < 0x3190)) ++n[hangul];
        if ((c >= 0x4e00 && c < 0xa000) || (c >= 0x3400 && c < 0x4dc0)) ++n[han];
        if ((c >= 0x600 && c < 0x700) || (c >= 0x750 && c < 0x780) || (c >= 0xfb50 && c < 0xff00)) ++n[arab];
        if (c >= 0xe00 && c < 0xe80) ++n[thai];
        if (c >= 0x370 && c < 0x400) ++n[greek];
        if (c >= 0x590 && c < 0x600) ++n[hebrew];
        // Letters of Polish that no other language written in Latin letters uses together.
        if (c == 0x142 || c == 0x141 || c == 0x105 || c == 0x104 || c == 0x119 || c == 0x118 || c == 0x17c || c == 0x17b ||
            c == 0x15b || c == 0x15a || c == 0x17a || c == 0x179 || c == 0x144 || c == 0x107)
            ++n[polish];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c < 0x250)) ++n[latin];
    }
    // Kana mark Japanese even among many Chinese characters; hangul Korean.
    if (n[kana] > 0 && n[kana] + n[han] >= n[latin]) return "Japanese";
    if (n[hangul] > 0 && n[hangul] >= n[latin]) return "Korean";
    if (n[han] > 0 && n[han] >= n[latin]) return "Chinese";
    const struct {
        int k;
        const char* name;
    } big[] = {{cyr, "Russian"}, {arab, "Arabic"}, {thai, "Thai"}, {greek, "Greek"}, {hebrew, "Hebrew"}};
    for (const auto& b : big)
        if (n[b.k] > n[latin]) return b.k == cyr && n[ukr] > 0 ? "Ukrainian" : b.name;
    if (n[polish] >= 2 && n[latin] > n[cyr]) return "Polish";
    return {};
}

std::string songname(const Cxlyrics& lyr) {
    std::string s = lyr.artist + " - " + lyr.title;
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            out += u < 0x20 ? ' ' : '_';
        else
            out += c;
    }
    // Names that end in a dot or a space are not kept as given on every system.
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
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
    if (mf.lyrtyp == 0) return lyr;

    Cevlist list = bldlist(mf);
    Cxpager pg(mf.division);
    pg.seek(list.head, 0);
    Ctickclock clock(mf, tempoadj);
    double lastend = -1;
    for (;;) {
        pg.nxtgap();
        if (!pg.scan) break;
        const Cevnode* from = pg.build;
        pg.bldline(0);
        const Cslot& s = pg.slots[0];
        if (s.sylls.empty()) break;
        Cxline line;
        const Cmidev* e0 = from ? from->ev : nullptr;
        line.para = e0 && e0->data() && e0->len() > 0 && e0->data()[0] == '\\';
        for (const Csyll& y : s.sylls) {
            std::string text = unmark(clean(decodetext(reinterpret_cast<const char*>(y.text), y.length)));
            if (text.empty() || text[0] == '@') continue;
            Cxsyl x;
            x.tick = y.node->time;
            x.t = clock.at(x.tick);
            x.text = std::move(text);
            line.sylls.push_back(std::move(x));
        }
        if (line.sylls.empty()) continue;
        if (lastend >= 0 && line.sylls.front().t - lastend >= pagegap * 1000.0) line.para = true;
        lastend = line.sylls.back().t;
        wrapline(std::move(line), lyr.lines);
    }
    if (!lyr.lines.empty()) lyr.lines.front().para = false;
    if (lyr.language.empty()) {
        std::string words;
        for (const Cxline& l : lyr.lines) words += l.text();
        lyr.language = scriptlanguage(words);
    }
    return lyr;
}
