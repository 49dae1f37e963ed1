#include "export/lyrics.h"

#include <algorithm>
#include <cctype>

#include "base/limits.h"
#include "base/textenc.h"
#include "midi/midfil.h"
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

bool sameci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string stemof(const std::string& path) {
    std::string n = path;
    size_t slash = n.rfind('/');
    if (slash != std::string::npos) n.erase(0, slash + 1);
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    return n;
}

// Title and artist: the first two @T tags, as karaoke files hold them; the file name fills gaps.
void readtags(const Cmidfil& mf, Cxlyrics& lyr) {
    std::vector<std::string> titles;
    for (const auto& t : mf.tracks)
        for (const Cmidev* e = t->head; e; e = e->next) {
            if (e->kind() != evmeta || e->metatyp() != metatext || e->len() < 2 || !e->data()) continue;
            const uint8_t* d = e->data();
            if (d[0] != '@') continue;
            std::string v = trim(clean(decodetext(reinterpret_cast<const char*>(d + 2),
                                                  std::min<size_t>(e->len(), maxtext) - 2)));
            if (d[1] == 'T' && !v.empty() && titles.size() < 2) titles.push_back(v);
            if (d[1] == 'L' && lyr.language.empty()) lyr.language = langname(v);
        }
    std::string stem = trim(clean(decodetext(stemof(mf.path))));
    std::string a, b;
    if (size_t dash = stem.find(" - "); dash != std::string::npos) {
        a = trim(stem.substr(0, dash));
        b = trim(stem.substr(dash + 3));
    }
    if (!titles.empty()) {
        lyr.title = titles[0];
        if (titles.size() > 1) {
            lyr.artist = titles[1];
            if (lyr.artist.size() > 3 && sameci(lyr.artist.substr(0, 3), "by ")) lyr.artist = trim(lyr.artist.substr(3));
        } else if (!a.empty() && sameci(b, lyr.title)) {
            lyr.artist = a;
        } else if (!a.empty() && sameci(a, lyr.title)) {
            lyr.artist = b;
        }
    } else if (!a.empty() && !b.empty()) {
        lyr.artist = a;
        lyr.title = b;
    } else {
        lyr.title = stem;
    }
    if (lyr.title.empty()) lyr.title = "Untitled";
    lyr.tagged = !lyr.artist.empty();
    if (lyr.artist.empty()) lyr.artist = "Unknown";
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
        lyr.lines.push_back(std::move(line));
    }
    if (!lyr.lines.empty()) lyr.lines.front().para = false;
    if (lyr.language.empty()) {
        std::string words;
        for (const Cxline& l : lyr.lines) words += l.text();
        lyr.language = scriptlanguage(words);
    }
    return lyr;
}
