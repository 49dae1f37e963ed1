#include <uchardet/uchardet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <string_view>
#include <vector>

#include "base/textenc.h"

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The letters and digits only, upper case: "windows-1251" and "CP_1251" compare as one.
std::string squash(const std::string& s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

struct Ciconv {
    iconv_t cd;
    Ciconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Ciconv() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// strict: fail on the first byte that does not decode; else it becomes U+FFFD.
// Songs come from Windows tools: their Shift-JIS keeps the backslash and tilde of ASCII (the
// marks of karaoke text) where the standard's table gives the yen sign and the overline, and
// their Korean and Chinese pages are the supersets of EUC-KR and GB2312.
std::string iconvname(const std::string& enc) {
    std::string s = squash(enc);
    if (s == "SHIFTJIS" || s == "SJIS" || s == "MSKANJI") return "CP932";
    if (s == "EUCKR") return "UHC";
    if (s == "GB2312" || s == "GBK" || s == "CP936") return "GB18030";
    return enc;
}

bool convert(const char* p, size_t n, const std::string& enc, bool strict, std::string& out) {
    out.clear();
    Ciconv cv("UTF-8", iconvname(enc).c_str());
    if (!cv.ok()) return false;
    char buf[1024];
    char* in = const_cast<char*>(p);
    size_t left = n;
    while (left > 0) {
        char* o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cv.cd, &in, &left, &o, &room);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            if (strict) return false;
            out += "\xef\xbf\xbd";
            ++in;
            --left;
            iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* o = buf;
    size_t room = sizeof buf;
    if (iconv(cv.cd, nullptr, nullptr, &o, &room) != static_cast<size_t>(-1)) out.append(buf, static_cast<size_t>(o - buf));
    return true;
}

bool cp1252letter(unsigned char c) {
    if (c >= 0xc0) return c != 0xd7 && c != 0xf7;
    switch (c) {
    case 0x83: case 0x8a: case 0x8c: case 0x8e: case 0x9a: case 0x9c: case 0x9e: case 0x9f:
    case 0xaa: case 0xb5: case 0xba:
        return true;
    default:
        return false;
    }
}

// Quotes, dashes, dots and spaces sit between letters in Western text too ("don’t").
bool cp1252punct(unsigned char c) {
    switch (c) {
    case 0x85: case 0x91: case 0x92: case 0x93: case 0x94: case 0x96: case 0x97: case 0xa0: case 0xad:
    case 0xb4: case 0xb7:
        return true;
    default:
        return false;
    }
}

bool asciiletter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// How the bytes look when read as Windows-1252: a Western language keeps its accented letters
// one at a time inside ASCII words; other scripts give runs of accented letters or symbols in
// the middle of words ("Sz³a" for "Szła").
struct Clook {
    size_t high = 0, inrun = 0, odd = 0;
    bool western() const { return odd == 0 && inrun * 2 < high; }
};

Clook look(const std::string& s) {
    Clook k;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) continue;
        ++k.high;
        bool prevhi = i > 0 && p[i - 1] >= 0x80, nexthi = i + 1 < n && p[i + 1] >= 0x80;
        if (prevhi || nexthi) ++k.inrun;
        if (!cp1252letter(p[i]) && !cp1252punct(p[i]) && i > 0 && i + 1 < n && asciiletter(p[i - 1]) &&
            asciiletter(p[i + 1]))
            ++k.odd;
    }
    return k;
}


// Decoding an 8-bit page: the candidates are read whole, and the reading whose words are spelt in
// the alphabet of a language the page is written in wins. uchardet's first answer alone takes
// Ukrainian in KOI8-U for KOI8-R, Turkish for Western, Czech and Slovak for plain accented Western.
struct Clang {
    std::u32string letters;  // lower case, beyond ASCII
    double weight;           // how often songs come in it, against the others of its pages
};

std::u32string utf32(const std::string& s) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0, n = s.size(); i < n;) {
        unsigned c = p[i];
        size_t k = c < 0x80 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
        char32_t v = k == 0 ? c : k == 1 ? (c & 0x1f) : k == 2 ? (c & 0x0f) : (c & 0x07);
        for (size_t j = 1; j <= k && i + j < n; ++j) v = v << 6 | (p[i + j] & 0x3f);
        out += v;
        i += k + 1;
    }
    return out;
}

char32_t lowerof(char32_t c) {
    if ((c >= 0xc0 && c <= 0xde && c != 0xd7)) return c + 0x20;
    if (c == 0x178) return 0xff;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) return (c & 1) ? c + 1 : c;
    if ((c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14a && c <= 0x177) || (c >= 0x218 && c <= 0x21b))
        return (c & 1) ? c : c + 1;
    if (c >= 0x410 && c <= 0x42f) return c + 0x20;
    if (c >= 0x400 && c <= 0x40f) return c + 0x50;
    if (c >= 0x490 && c <= 0x4bf) return (c & 1) ? c : c + 1;
    return c;
}

// Small letters, and what has no case.
bool islower32(char32_t c) { return lowerof(c) == c; }

// Where words part: spaces and the punctuation of every language these pages are for.
bool parts(char32_t c) {
    if (c < 0x80) return !((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    static const std::u32string p = U"\u00a0\u00a1\u00ab\u00ad\u00b4\u00b7\u00bb\u00bf\u2013\u2014\u2018\u2019\u201a"
                                    U"\u201c\u201d\u201e\u2026\u2039\u203a";
    return p.find(c) != std::u32string::npos;
}

// Words of the reading that are spelt in one of the languages, counted by their letters beyond
// ASCII; those that are not (a symbol or a control amid letters, letters of no one language, a
// capital after a small letter) count against it.
double spelling(const std::u32string& t, const std::vector<Clang>& langs) {
    double score = 0;
    for (size_t a = 0, n = t.size(); a < n;) {
        if (parts(t[a])) {
            ++a;
            continue;
        }
        size_t b = a;
        size_t high = 0;
        bool cased = true;
        while (b < n && !parts(t[b])) {
            if (t[b] >= 0x80) ++high;
            if (b > a && !islower32(t[b]) && islower32(t[b - 1]) && t[b - 1] >= 'a') cased = false;
            ++b;
        }
        // A character standing alone is a symbol in one reading and a letter in another: it tells nothing.
        if (high > 0 && b - a > 1) {
            double best = -1;
            for (const Clang& l : langs) {
                bool all = cased;
                for (size_t i = a; i < b && all; ++i)
                    all = t[i] < 0x80 || l.letters.find(lowerof(t[i])) != std::u32string::npos;
                if (all) best = std::max(best, l.weight);
            }
            score += double(high) * best;
        }
        a = b;
    }
    return score;
}

const std::vector<Clang>& western() {
    static const std::vector<Clang> l = {
        {U"àâæçéèêëîïôœùûüÿ", 1},  // French
        {U"äöüß", 1},              // German
        {U"áéíóúñü", 1},           // Spanish, Galician
        {U"áâãàçéêíóôõú", 1},      // Portuguese
        {U"àèéìíîòóùú", 1},        // Italian
        {U"àçèéíïòóúü", 1},        // Catalan
        {U"áéëïóöüèêà", 1},        // Dutch
        {U"æøåéóàô", 1},           // Danish, Norwegian
        {U"åäöé", 1},              // Swedish, Finnish
        {U"áðéíóúýþæö", 0.3},      // Icelandic
    };
    return l;
}

const std::vector<Clang>& central() {
    static const std::vector<Clang> l = {
        {U"áčďéěíňóřšťúůýž", 1},   // Czech
        {U"áäčďéíĺľňóôŕšťúýž", 1}, // Slovak
        {U"ąćęłńóśźż", 1},         // Polish
        {U"áéíóöőúüű", 1},         // Hungarian
        {U"ăâîşţșț", 1},           // Romanian
        {U"čćđšž", 1},             // Croatian, Slovene, Bosnian
        {U"äöüß", 1},              // German
        {U"çë", 1},                // Albanian
    };
    return l;
}

const std::vector<Clang>& turkish() {
    static const std::vector<Clang> l = [] {
        std::vector<Clang> v = {{U"çğıöşüâîûİ", 1}};
        // The Western letters the Turkish pages keep.
        for (const Clang& w : western())
            if (w.letters.find(U'ð') == std::u32string::npos) v.push_back(w);
        return v;
    }();
    return l;
}

const std::vector<Clang>& cyrillic() {
    static const std::vector<Clang> l = {
        {U"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", 1},  // Russian
        {U"абвгґдеєжзиіїйклмнопрстуфхцчшщьюя", 1},  // Ukrainian
        {U"абвгдеёжзійклмнопрстуўфхцчшыьэюя", 0.5}, // Belarusian
        {U"абвгдежзийклмнопрстуфхцчшщъьюя", 1},     // Bulgarian
        {U"абвгдђежзијклљмнњопрстћуфхцчџш", 1},     // Serbian
        {U"абвгдѓежзѕијклљмнњопрстќуфхцчџш", 0.5},  // Macedonian
    };
    return l;
}

bool among(const std::string& name, std::initializer_list<const char*> set) {
    return std::any_of(set.begin(), set.end(), [&](const char* s) { return name == s; });
}

}  // namespace

bool iscp1252(const std::string& name) {
    std::string s = squash(name);
    return s == "CP1252" || s == "WINDOWS1252" || s == "MSANSI";
}

std::string userenc(const std::string& name) {
    std::string s = upper(name);
    if (s.empty() || s == "AUTO" || s == "AUTOMATIC") return {};
    if (iscp1252(s)) return encdefault;
    if (squash(s) == "UTF8") return encutf8;
    Ciconv cv("UTF-8", s.c_str());
    return cv.ok() ? s : encunknown;
}

std::string detectenc(const std::string& text) {
    if (isutf8(text.data(), text.size())) return encutf8;
    std::string found;
    {
        std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(), uchardet_delete);
        if (!ud) return encdefault;
        if (uchardet_handle_data(ud.get(), text.data(), text.size()) != 0) return encdefault;
        uchardet_data_end(ud.get());
        const char* cs = uchardet_get_charset(ud.get());
        found = upper(cs ? cs : "");
    }
    std::string out;
    // Double-byte scripts: believed when every byte decodes.
    if (among(found, {"SHIFT_JIS", "EUC-JP", "ISO-2022-JP", "EUC-KR", "UHC", "ISO-2022-KR", "GB18030", "GB2312",
                      "GBK", "BIG5", "EUC-TW", "ISO-2022-CN", "HZ-GB-2312"}))
        return convert(text.data(), text.size(), found, true, out) ? found : encdefault;

    const bool c1 = std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x80 && u < 0xa0;
    });
    // Cyrillic and Latin pages: the reading best spelt. Ties go to the likelier page: Windows-1252
    // for Latin letters, then the detector's answer, then the others in their order.
    struct Ccand {
        std::string enc;
        const std::vector<Clang>* langs;
    };
    auto best = [&](std::vector<Ccand> cands, size_t keep) {
        auto it = std::find_if(cands.begin(), cands.end(), [&](const Ccand& c) { return c.enc == found; });
        if (it != cands.end() && size_t(it - cands.begin()) > keep) std::rotate(cands.begin() + long(keep), it, it + 1);
        std::string win;
        double top = 0;
        for (const Ccand& c : cands) {
            // The ISO pages leave 0x80..0x9F to control codes; text holding them was written in Windows's.
            if (c1 && c.enc.starts_with("ISO")) continue;
            std::string reading;
            if (c.enc == encdefault) reading = cp1252toutf8(text.data(), text.size());
            else if (!convert(text.data(), text.size(), c.enc, true, reading)) continue;
            const double sc = spelling(utf32(reading), *c.langs);
            if (win.empty() || sc > top) {
                win = c.enc;
                top = sc;
            }
        }
        return win;
    };
    if (among(found, {"KOI8-R", "KOI8-U", "WINDOWS-1251", "ISO-8859-5", "IBM866", "MAC-CYRILLIC", "IBM855"})) {
        const auto* l = &cyrillic();
        std::string win = best({{"WINDOWS-1251", l}, {"KOI8-R", l}, {"KOI8-U", l}, {"ISO-8859-5", l}, {"IBM866", l},
                                {"MAC-CYRILLIC", l}},
                               0);
        return !win.empty() && !look(text).western() ? win : encdefault;
    }
    const bool latin = !among(found, {"WINDOWS-1253", "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257", "WINDOWS-1258",
                                      "ISO-8859-3", "ISO-8859-4", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8",
                                      "ISO-8859-10", "ISO-8859-11", "ISO-8859-13", "ISO-8859-16", "TIS-620",
                                      "VISCII"});
    if (latin) {
        std::string win = best({{encdefault, &western()}, {"WINDOWS-1250", &central()}, {"ISO-8859-2", &central()},
                                {"WINDOWS-1254", &turkish()}, {"ISO-8859-9", &turkish()}},
                               1);
        return win.empty() ? encdefault : win;
    }

    // One-byte code pages of other scripts: believed when the text does not read as a Western
    // language in Windows-1252, which short Western songs are often mistaken for (a Spanish line
    // passes for Central European, an apostrophe for Mac or DOS code pages).
    if (c1) {
        if (found == "ISO-8859-7") found = "WINDOWS-1253";
        if (found == "ISO-8859-8") found = "WINDOWS-1255";
        if (found == "ISO-8859-6") found = "WINDOWS-1256";
        if (found == "ISO-8859-13") found = "WINDOWS-1257";
    }
    if (!look(text).western() && convert(text.data(), text.size(), found, true, out)) return found;
    return encdefault;
}

std::string decodeas(const char* p, size_t n, const std::string& enc) {
    if (!p) return {};
    const void* z = std::memchr(p, 0, n);
    if (z) n = static_cast<size_t>(static_cast<const char*>(z) - p);
    if (enc.empty() || enc == encutf8 || enc == encdefault) return decodetext(p, n);
    std::string out;
    if (!convert(p, n, enc, false, out)) return decodetext(p, n);
    return out;
}

namespace {

// Characters of decoded text beyond ASCII: +1 a letter of some script, -1 a symbol, a control
// code or an undecodable byte, 0 the rest (punctuation, spaces).
int letterish(uint32_t c) {
    if (c == 0xfffd || (c >= 0x80 && c < 0xa0) || (c >= 0xe000 && c < 0xf900)) return -1;
    if (c < 0xc0) return c == 0xa0 || c == 0xab || c == 0xbb || c == 0xb4 || c == 0xb7 ? 0 : -1;
    if (c == 0xd7 || c == 0xf7) return -1;
    if (c < 0x2000) return c >= 0x2b0 && c < 0x370 ? 0 : 1;
    if (c < 0x2070) return 0;
    if (c < 0x2c00) return -1;
    if (c >= 0x3000 && c < 0x3040) return 0;
    return 1;
}

struct Cread {
    size_t letters = 0, bad = 0, fffd = 0;
    bool well() const { return fffd == 0 && !(bad >= 3 && bad > letters); }
};

Cread readof(const std::string& u) {
    Cread r;
    const auto* p = reinterpret_cast<const unsigned char*>(u.data());
    const size_t n = u.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        if (i + len > n) len = n - i;
        if (len > 1) {
            c &= 0x3fu >> (len - 1);
            for (size_t k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3fu);
        }
        i += len;
        if (c < 0x80) continue;
        if (c == 0xfffd) ++r.fffd;
        const int l = letterish(c);
        r.letters += l > 0;
        r.bad += l < 0;
    }
    return r;
}

std::string readas(const std::string& text, const std::string& enc) {
    if (enc == encdefault) return cp1252toutf8(text.data(), text.size());
    if (enc == encutf8) return isutf8(text.data(), text.size()) ? text : std::string("\xef\xbf\xbd");
    std::string out;
    return convert(text.data(), text.size(), iconvname(enc), false, out) ? out : std::string("\xef\xbf\xbd");
}

}  // namespace

std::string encadvice(const std::string& text, const std::string& named) {
    if (named.empty()) return "";
    const std::string found = detectenc(text);
    if (squash(found) == squash(named)) return "";
    // Read as Windows-1252, other scripts give letters, but in runs no Western word has (what
    // detectenc looks at before it believes another page).
    const bool bad = !readof(readas(text, named)).well() || (named == encdefault && found != encdefault);
    return bad && readof(readas(text, found)).well() ? found : "";
}
