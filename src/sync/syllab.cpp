/*
 * Turns lyrics text into lines of words split into syllables; it also reads lyrics files and
 * guesses their language. readlyricsfile decodes a file to UTF-8 text. guesslang picks a language
 * code from script counts, letters particular to some languages and common words. hyphdict maps a
 * code to a hyphenation dictionary under /usr/share/hyphen, which Csyllabifier loads through the
 * hyphen library, cut down to the patterns the text can use. split combines the user's marks, the
 * dictionary's breaks, extra English vowel-group cuts and a merge of vowel-less pieces, and lines
 * applies it to every word of every non-blank line.
 */
#include "sync/syllab.h"

#include <hyphen.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "base/textenc.h"

namespace {

// Lyrics limit of 1 MiB; readlyricsfile reads one byte more to notice a longer file.
constexpr size_t maxlyricsbytes = 1u << 20;
constexpr const char* hyphdir = "/usr/share/hyphen";

// The sequence length comes from the lead byte, and each continuation byte adds its low six bits;
// a sequence cut off at the end keeps the bits read so far. Example: C3 A9 gives (0x03 << 6) |
// 0x29 = 0xE9.
std::vector<char32_t> decode(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t u = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < s.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(u);
        i += n;
    }
    return out;
}

// Inverse of decode: 0xE9 becomes C3 A9, using one to four bytes according to the range.
std::string encode(char32_t u) {
    std::string o;
    if (u < 0x80) {
        o += char(u);
    } else if (u < 0x800) {
        o += char(0xC0 | (u >> 6));
        o += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        o += char(0xE0 | (u >> 12));
        o += char(0x80 | ((u >> 6) & 0x3F));
        o += char(0x80 | (u & 0x3F));
    } else {
        o += char(0xF0 | (u >> 18));
        o += char(0x80 | ((u >> 12) & 0x3F));
        o += char(0x80 | ((u >> 6) & 0x3F));
        o += char(0x80 | (u & 0x3F));
    }
    return o;
}

// Lowers ASCII and Latin-1 (skipping 0xD7), and Latin Extended-A pairs, where capitals are even in
// one range and odd in the other (0x104 gives 0x105, 0x141 gives 0x142). It also lowers basic
// Greek and Cyrillic (0x400 gives 0x450). Everything else is returned unchanged.
char32_t lower(char32_t u) {
    if (u >= 'A' && u <= 'Z') return u + 32;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;
    if ((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177)) return u % 2 == 0 ? u + 1 : u;
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return u % 2 == 1 ? u + 1 : u;
    if (u >= 0x391 && u <= 0x3A9) return u + 32;
    if (u >= 0x410 && u <= 0x42F) return u + 32;
    if (u >= 0x400 && u <= 0x40F) return u + 80;
    return u;
}

// ASCII letters and digits count. Beyond ASCII, everything from 0xC0 counts, plus 0xAA and 0xBA,
// except the listed marks and the General Punctuation block 0x2000 to 0x206F.
bool isletter(char32_t u) {
    if (u < 0x80) return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    if (u == 0xA1 || u == 0xBF || u == 0xAB || u == 0xBB || u == 0xB7 || (u >= 0x2000 && u <= 0x206F)) return false;
    return u >= 0xC0 || u == 0xAA || u == 0xBA;
}

// Both the ASCII apostrophe and U+2019.
bool isapos(char32_t u) { return u == '\'' || u == 0x2019; }

// The output gets four bytes per input byte plus eight. ok stays false and the result is empty
// when iconv cannot open the pair, stops with an error, or leaves input unconverted.
std::string convert(const std::string& in, const char* to, const char* from, bool& ok) {
    ok = false;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return "";
    std::string out(in.size() * 4 + 8, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == size_t(-1) || il != 0) return "";
    out.resize(out.size() - ol);
    ok = true;
    return out;
}

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits at blanks other than newline; runs of blanks produce no empty words.
std::vector<std::string> wordsof(const std::string& line) {
    std::vector<std::string> w;
    std::string cur;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) w.push_back(cur);
    return w;
}

}  // namespace

size_t Ctline::count() const {
    size_t n = 0;
    for (const Cword& w : words) n += w.syls.size();
    return n;
}

// Checks run in this order: size, encoding name, UTF-16 byte order mark, NUL bytes, UTF-8 mark,
// then encoding detection. On failure err gets one line starting with the path.
bool readlyricsfile(const std::string& path, const std::string& encoding, std::string& text, std::string& err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = path + ": cannot be opened";
        return false;
    }
    std::string b;
    b.resize(maxlyricsbytes + 1);
    f.read(b.data(), std::streamsize(b.size()));
    b.resize(size_t(f.gcount()));
    if (b.size() > maxlyricsbytes) {
        err = path + ": too long for lyrics (over 1 MB)";
        return false;
    }
    // An empty encoding means detect it, as the branch below shows; an unknown name is refused.
    std::string enc = userenc(encoding);
    if (enc == encunknown) {
        err = path + ": the encoding " + encoding + " is not known";
        return false;
    }
    bool ok = true;
    // A UTF-16 byte order mark decides the decoding whatever encoding was asked for.
    if (b.size() >= 2 && ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF'))) {
        text = convert(b.substr(2), "UTF-8", b[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE", ok);
        if (!ok) {
            err = path + ": not valid UTF-16 text";
            return false;
        }
    } else if (b.find('\0') != std::string::npos) {
        err = path + ": not a text file (binary data, or text in an unknown encoding)";
        return false;
    } else {
        if (b.compare(0, 3, "\xEF\xBB\xBF") == 0) b.erase(0, 3);
        if (enc.empty()) enc = isutf8(b.data(), b.size()) ? encutf8 : detectenc(b);
        // The bytes are used as they are only when UTF-8 was chosen and they are valid UTF-8;
        // otherwise decodeas converts them with enc.
        text = enc == encutf8 && isutf8(b.data(), b.size()) ? b : decodeas(b.data(), b.size(), enc);
    }
    // Text made only of whitespace counts as empty.
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
        err = path + ": the lyrics file is empty";
        return false;
    }
    return true;
}

// Returns a two-letter code, or "" when nothing scores at least 2. Scripts decide first; Latin
// text is then scored by language-particular letters and by common words.
std::string guesslang(const std::string& text) {
    std::vector<char32_t> u = decode(text);
    size_t cyr = 0, greek = 0, latin = 0, thai = 0;
    std::map<std::string, double> score;
    for (char32_t c : u) {
        if (c >= 0x400 && c <= 0x4FF) ++cyr;
        else if (c >= 0x370 && c <= 0x3FF) ++greek;
        else if (c >= 0xE00 && c <= 0xE7F) ++thai;
        else if (c < 0x250 && isletter(c)) ++latin;
        // Letters that only some languages use.
        switch (c) {
        case 0xF1: case 0xBF: case 0xA1: score["es"] += 3; break;
        case 0xE3: case 0xF5: score["pt"] += 3; break;
        case 0xDF: score["de"] += 3; break;
        case 0xE4: case 0xF6: case 0xFC: score["de"] += 1; score["sv"] += 0.5; break;
        case 0xE8: case 0xEA: case 0x153: case 0xEB: score["fr"] += 1; break;
        case 0xE0: case 0xF9: case 0xEC: case 0xF2: score["it"] += 0.7; score["fr"] += 0.3; break;
        case 0x105: case 0x119: case 0x142: case 0x144: case 0x15B: case 0x17A: case 0x17C: score["pl"] += 3; break;
        case 0xE5: score["sv"] += 2; break;
        default: break;
        }
    }
    // Thai or Greek must outnumber both Latin and Cyrillic letters. Cyrillic must outnumber only
    // Latin, and any of і, ї, є or ґ then makes it Ukrainian.
    if (thai > latin && thai > cyr) return "th";
    if (greek > latin && greek > cyr) return "el";
    if (cyr > latin) {
        for (char32_t c : u)
            if (c == 0x456 || c == 0x457 || c == 0x454 || c == 0x491) return "uk";
        return "ru";
    }
    // The lists are padded with spaces so that strstr below matches whole words only.
    static const std::map<std::string, const char*> common = {
        {"en", " the and you i to me my it is in of that love be your on for all we what don't i'm oh baby so but this "
               "with can know just now when no like get go do will was are i'll it's you're got never she he her "
               "him they there when where if how could would feel heart "},
        {"es", " el la de que y en los las mi tu te no por con un una es amor me se lo yo como más mas corazón "
               "quiero eres sin para pero del cuando todo "},
        {"pt", " o de que em os as meu minha você não com um uma é eu do da se na no pra coração "},
        {"fr", " le la les de et je tu il un une est que pas mon ma moi toi dans pour qui ne vous nous "},
        {"de", " der die das und ich du nicht ist ein eine mich dich mein zu mit sie wir auf ja "},
        {"it", " il di che non un una mi ti sono per io tu amore ma lo sei è della "},
        {"nl", " de het een en ik je niet van is dat op mijn jij wat "},
        {"tl", " ang ng sa ko mo ka na mga ako ikaw hindi at ay kita lang pag ba pa ito akin iyong ating "},
        {"id", " yang dan di aku kau ini itu tidak dengan untuk kita cinta "},
        {"gl", " non unha meu teu ti eu negra sombra cando onde "},
        {"pl", " i w nie się na że to jest z do ja ty mnie "},
        {"sv", " och jag du att det som en är på inte "},
    };
    std::string low;
    // Lowered first, so matching ignores case within the ranges lower covers.
    for (char32_t c : u) low += encode(lower(c));
    std::vector<std::string> words;
    {
        std::string cur;
        for (char c : low) {
            // A word is a run of ASCII letters and digits, bytes of multi-byte characters, and
            // apostrophes.
            if (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80) || c == '\'') cur += c;
            else if (!cur.empty()) {
                words.push_back(cur);
                cur.clear();
            }
        }
        if (!cur.empty()) words.push_back(cur);
    }
    for (const auto& [lang, list] : common)
        for (const std::string& w : words)
            if (std::strstr(list, (" " + w + " ").c_str())) score[lang] += 1;
    std::string best;
    double top = 0;
    // The map iterates alphabetically and only a strictly higher score wins, so a tie goes to the
    // earlier code: es 3 and pt 3 give "es".
    for (const auto& [lang, s] : score)
        if (s > top) {
            top = s;
            best = lang;
        }
    return top >= 2 ? best : "";
}

std::string langenglish(const std::string& code) {
    static const std::map<std::string, const char*> names = {
        {"en", "English"}, {"es", "Spanish"}, {"pt", "Portuguese"}, {"fr", "French"}, {"de", "German"},
        {"it", "Italian"}, {"nl", "Dutch"}, {"tl", "Tagalog"}, {"id", "Indonesian"}, {"gl", "Galician"},
        {"pl", "Polish"}, {"sv", "Swedish"}, {"ru", "Russian"}, {"uk", "Ukrainian"}, {"el", "Greek"},
        {"th", "Thai"}, {"ca", "Catalan"}, {"cs", "Czech"}, {"da", "Danish"}, {"hu", "Hungarian"},
        {"ro", "Romanian"}, {"sk", "Slovak"}, {"sl", "Slovenian"}, {"hr", "Croatian"}, {"no", "Norwegian"},
        {"bg", "Bulgarian"}, {"lt", "Lithuanian"}, {"lv", "Latvian"}, {"is", "Icelandic"}, {"af", "Afrikaans"}};
    // Only the first two characters are used: "en-GB" gives English. An unknown code gives "".
    auto it = names.find(code.substr(0, 2));
    return it == names.end() ? "" : it->second;
}

// Normalises the code, then tries language_REGION, the usual dictionary for the language, and the
// bare language, returning the first file that exists. Example: "pt-br" tries hyph_pt_BR.dic,
// hyph_pt_PT.dic, hyph_pt.dic. The region is everything after the first '_'.
std::string hyphdict(const std::string& code) {
    if (code.empty()) return "";
    std::string c = code;
    std::replace(c.begin(), c.end(), '-', '_');
    std::string lang = c.substr(0, c.find('_'));
    for (char& ch : lang) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    std::string region = c.find('_') == std::string::npos ? "" : c.substr(c.find('_') + 1);
    for (char& ch : region) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // Tagalog has no patterns of its own; Indonesian's (the same open syllables) stand in.
    static const std::map<std::string, std::string> usual = {{"en", "en_US"}, {"pt", "pt_PT"}, {"es", "es_ES"},
        {"de", "de_DE"}, {"fr", "fr_FR"}, {"it", "it_IT"}, {"nl", "nl_NL"}, {"tl", "id_ID"}, {"fil", "id_ID"},
        {"no", "nb_NO"}, {"sv", "sv_SE"}, {"id", "id_ID"}, {"gl", "gl_ES"}, {"ca", "ca_ES"}, {"ru", "ru_RU"},
        {"pl", "pl_PL"}, {"uk", "uk_UA"}, {"el", "el_GR"}, {"th", "th_TH"}, {"is", "is_IS"}, {"bg", "bg_BG"}};
    std::vector<std::string> tries;
    if (!region.empty()) tries.push_back(lang + "_" + region);
    if (auto it = usual.find(lang); it != usual.end()) tries.push_back(it->second);
    tries.push_back(lang);
    for (const std::string& t : tries) {
        std::string p = std::string(hyphdir) + "/hyph_" + t + ".dic";
        if (exists(p)) return p;
    }
    return "";
}

// english comes from the code's first two letters. When no dictionary is found or it fails to
// load, path is empty and dict is not set, so split uses only the user's marks.
Csyllabifier::Csyllabifier(const std::string& code, const std::string& text) {
    english = code.compare(0, 2, "en") == 0;
    path = hyphdict(code);
    if (path.empty()) return;
    HyphenDict* d = nullptr;
    std::ifstream f(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t nl = all.find('\n');
    // The dictionary is cut down only when text is given, the file has a newline and it is under
    // 16 MiB; otherwise the whole file is loaded.
    if (!text.empty() && nl != std::string::npos && all.size() < (16u << 20)) {
        // The first line of the file names its charset.
        std::string cs = all.substr(0, nl);
        while (!cs.empty() && std::isspace(static_cast<unsigned char>(cs.back()))) cs.pop_back();
        // The words as the patterns spell them: ".word.word." in the file's encoding.
        std::string low = ".";
        // Every letter and apostrophe is lowered and all other characters become '.', so "Hi, you"
        // becomes ".hi..you.": each word sits between dots, the form patterns use for word edges.
        for (char32_t c : decode(text)) {
            c = lower(c);
            low += isletter(c) || isapos(c) ? encode(isapos(c) ? U'\'' : c) : ".";
        }
        low += ".";
        bool ok = true;
        // Converted to the dictionary's charset so that pattern letters can be compared byte for
        // byte.
        std::string words = cs == "UTF-8" ? low : convert(low, cs.c_str(), "UTF-8", ok);
        if (!ok) {
            // Letters the file's encoding lacks: keep those it has.
            std::string part;
            // Each character is converted on its own, and one the charset lacks becomes '.'.
            for (char32_t c : decode(low)) {
                bool one = true;
                std::string x = convert(encode(c), cs.c_str(), "UTF-8", one);
                part += one ? x : ".";
            }
            words = part;
        }
        std::string kept = all.substr(0, nl + 1);
        std::istringstream in(all.substr(nl + 1));
        std::string line;
        // A pattern's letters are its characters before any '/', with digits removed: "a1b2c"
        // gives "abc", kept only if "abc" occurs in words.
        while (std::getline(in, line)) {
            std::string letters;
            for (char c : line) {
                if (c == '/') break;
                if (c < '0' || c > '9') letters += c;
            }
            while (!letters.empty() && std::isspace(static_cast<unsigned char>(letters.back()))) letters.pop_back();
            // Header keywords and comments stay; a pattern only when its letters occur in the words.
            const bool keyword = !line.empty() && std::isupper(static_cast<unsigned char>(line[0]));
            if (keyword || line.empty() || line[0] == '%' || line[0] == '#' || words.find(letters) != std::string::npos)
                kept += line + "\n";
        }
        // fmemopen lets the library read the trimmed text as a file.
        if (FILE* m = ::fmemopen(kept.data(), kept.size(), "r")) {
            d = hnj_hyphen_load_file(m);
            std::fclose(m);
        }
    } else {
        d = hnj_hyphen_load(path.c_str());
    }
    if (!d) {
        path.clear();
        return;
    }
    // Songs are sung syllable by syllable: breaks next to a single letter count as much as any.
    for (HyphenDict* x = d; x; x = x->nextlevel) {
        // lhmin 1 and rhmin 2: a break may leave one letter before it but needs two after it.
        // Every level of the dictionary is set.
        x->lhmin = 1;
        x->rhmin = 2;
    }
    dict = d;
    // Later compared with "UTF-8" to decide whether words need converting.
    charset = d->cset;
    // Trailing blanks in the first line of some files.
    while (!charset.empty() && std::isspace(static_cast<unsigned char>(charset.back()))) charset.pop_back();
}

// Frees the dictionary loaded by the constructor.
Csyllabifier::~Csyllabifier() {
    if (dict) hnj_hyphen_free(static_cast<HyphenDict*>(dict));
}

// Returns the syllables of one word, in order; joining them gives the word with any '/' removed.
// The hyphen library's buffers are freed here after each call.
std::vector<std::string> Csyllabifier::split(const std::string& word) const {
    std::vector<char32_t> u = decode(word);
    // The user's own splits: after a hyphen, and at "/" (taken out).
    std::vector<std::vector<char32_t>> pieces(1);
    // A piece that touches a '/' is marked; marked pieces get no dictionary or English cuts.
    std::vector<bool> marked(1, false);
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] == '/') {
            if (!pieces.back().empty()) {
                marked.back() = true;
                pieces.emplace_back();
                marked.push_back(true);
            }
            continue;
        }
        pieces.back().push_back(u[i]);
        // A hyphen ends a piece unless it is the piece's only character, the last character of the
        // word, or followed by another hyphen. The hyphen stays at the end of its piece:
        // "well-known" gives "well-" and "known".
        if (u[i] == '-' && i + 1 < u.size() && u[i + 1] != '-' && !pieces.back().empty() && pieces.back().size() > 1) {
            pieces.emplace_back();
            marked.push_back(false);
        }
    }
    // A final '/' would leave an empty last piece: "lo/" keeps only "lo".
    if (pieces.back().empty() && pieces.size() > 1) {
        pieces.pop_back();
        marked.pop_back();
    }
    std::vector<std::string> out;
    for (size_t p = 0; p < pieces.size(); ++p) {
        const std::vector<char32_t>& w = pieces[p];
        std::vector<size_t> cuts;  // characters before each break
        if (dict && !marked[p]) {
            // Leading and trailing non-letters, such as quotes and commas, are not hyphenated;
            // cuts are still offsets into w.
            size_t a = 0, b = w.size();
            while (a < b && !isletter(w[a])) ++a;
            while (b > a && !isletter(w[b - 1])) --b;
            // Only 2 to 89 letters are hyphenated.
            if (b - a >= 2 && b - a < 90) {
                std::string low;
                bool plain = true;
                for (size_t i = a; i < b; ++i) {
                    char32_t c = isapos(w[i]) ? U'\'' : lower(w[i]);
                    // A non-letter other than an apostrophe inside the letters, such as a period,
                    // means no dictionary cuts for this piece.
                    if (!isletter(c) && c != '\'') plain = false;
                    low += encode(c);
                }
                bool ok = plain;
                std::string in = ok ? (charset == "UTF-8" ? low : convert(low, charset.c_str(), "UTF-8", ok)) : "";
                if (ok && !in.empty()) {
                    // The library writes one flag per byte; the buffer has the five spare bytes
                    // its hyphenate calls expect.
                    std::vector<char> hy(in.size() + 5, 0);
                    char** rep = nullptr;
                    int* pos = nullptr;
                    int* cut = nullptr;
                    auto* d = static_cast<HyphenDict*>(dict);
                    // lhmin 1 and rhmin 2, with the same values for compound parts. An odd hy[i]
                    // marks a break after byte i.
                    if (hnj_hyphen_hyphenate3(d, in.c_str(), int(in.size()), hy.data(), nullptr, &rep, &pos, &cut, 1, 2, 1, 2) == 0) {
                        // Byte positions back to characters.
                        size_t ch = 0;
                        for (size_t i = 0; i < in.size(); ++i) {
                            const bool last = charset != "UTF-8" || i + 1 == in.size() ||
                                              (static_cast<unsigned char>(in[i + 1]) & 0xC0) != 0x80;
                            if (!last) continue;
                            ++ch;
                            if ((hy[i] & 1) && !(rep && rep[i]) && ch < b - a) cuts.push_back(a + ch);
                        }
                    }
                    // The library allocates rep, pos and cut only for replacement breaks; each is
                    // released with free.
                    if (rep) {
                        for (size_t i = 0; i < in.size(); ++i) std::free(rep[i]);
                        std::free(rep);
                    }
                    std::free(pos);
                    std::free(cut);
                }
            }
        }
        // English patterns leave many sung syllables whole ("ba-by" but "rainy", "open", "away"): the
        // pieces with several vowel groups are parted before a single consonant or within a cluster.
        if (english && dict && !marked[p]) {
            // a, e, i, o and u are vowels. y is a vowel unless it is the first letter or comes
            // before an ASCII vowel: the y in "baby" is a vowel, the one in "beyond" is not.
            auto isv = [&w](size_t i) {
                const char32_t c = lower(w[i]);
                if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') return true;
                return c == 'y' && i > 0 && !(i + 1 < w.size() && std::strchr("aeiou", char(lower(w[i + 1]))) && w[i + 1] < 0x80);
            };
            std::vector<size_t> more;
            // The word's ends are added to the dictionary cuts so that each piece is examined
            // alone.
            std::vector<size_t> bounds = cuts;
            bounds.insert(bounds.begin(), 0);
            bounds.push_back(w.size());
            for (size_t q = 0; q + 1 < bounds.size(); ++q) {
                size_t a = bounds[q], b = bounds[q + 1];
                size_t end = b;
                while (end > a && !isletter(w[end - 1])) --end;
                // Groups of vowels in the piece; a final e after a consonant is silent.
                std::vector<std::pair<size_t, size_t>> groups;
                for (size_t i = a; i < end; ++i) {
                    // A piece with any non-ASCII character gets no extra cuts.
                    if (w[i] >= 0x80) {
                        groups.clear();
                        break;
                    }
                    if (!isv(i)) continue;
                    size_t j = i;
                    while (j < end && isv(j)) ++j;
                    groups.push_back({i, j});
                    i = j - 1;
                }
                // ... and so is one before a final s or d, but for "kisses", "pages", "wanted".
                if (groups.size() >= 2) {
                    // The last group is dropped when it is a lone e after a consonant that ends
                    // the piece, or that comes before a final s or d under the shown exceptions.
                    // "hopes" has one group left; "kisses" keeps two.
                    const auto [g0, g1] = groups.back();
                    const char32_t after = g1 < end ? lower(w[g1]) : 0, before = lower(w[g0 - 1]);
                    const bool single = g1 == g0 + 1 && lower(w[g0]) == 'e' && !isv(g0 - 1);
                    if (single && (g1 == end || (g1 + 1 == end && ((after == 's' && !std::strchr("sxzcg", char(before))) ||
                                                                   (after == 'd' && before != 't' && before != 'd')))))
                        groups.pop_back();
                }
                // With one consonant between vowel groups, the cut goes before it: "o|pen",
                // "rai|ny", "a|way". With more, the cut goes after the first consonant, as in
                // "af|ter". ch, sh, th, ph, wh and ck stay together: with exactly two consonants
                // the cut goes before them ("fa|ther"), and ng goes after them ("sing|er"). With
                // more consonants the cut goes after the pair.
                for (size_t g = 0; g + 1 < groups.size(); ++g) {
                    const size_t c0 = groups[g].second, c1 = groups[g + 1].first;  // consonants between
                    if (c1 == c0) continue;
                    size_t at = c1 - c0 == 1 ? c0 : c0 + 1;
                    if (c1 - c0 >= 2) {
                        const char32_t x = lower(w[c0]), y = lower(w[c0 + 1]);
                        if ((y == 'h' && std::strchr("cstpw", char(x))) || (x == 'c' && y == 'k') || (x == 'n' && y == 'g'))
                            at = c1 - c0 == 2 ? (x == 'n' ? c0 + 2 : c0) : c0 + 2;
                    }
                    // A cut is kept only strictly inside the piece.
                    if (at > a && at < b) more.push_back(at);
                }
            }
            // Dictionary and English cuts are merged, sorted and deduplicated.
            cuts.insert(cuts.end(), more.begin(), more.end());
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        }
        // A piece of plain consonants is no syllable: it goes with the one before (or after).
        auto novowel = [&w](size_t a, size_t b) {
            bool letters = false;
            for (size_t i = a; i < b; ++i) {
                const char32_t c = lower(w[i]);
                if (c >= 0x80) return false;
                if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || (c == 'y' && i > a)) return false;
                letters = letters || (c >= 'a' && c <= 'z');
            }
            return letters;
        };
        // A cut is dropped when the piece on either side has no vowel. After a drop the same k is
        // checked again against the merged piece, so "s|top" becomes "stop".
        for (size_t k = 0; k < cuts.size();) {
            const size_t a = k == 0 ? 0 : cuts[k - 1], b = cuts[k], e = k + 1 < cuts.size() ? cuts[k + 1] : w.size();
            if (novowel(a, b) || novowel(b, e)) cuts.erase(cuts.begin() + long(k));
            else ++k;
        }
        size_t from = 0;
        cuts.push_back(w.size());
        // Cuts at or before the previous one give no piece, so no empty syllable is emitted.
        for (size_t c : cuts) {
            if (c <= from) continue;
            std::string s;
            for (size_t i = from; i < c; ++i) s += encode(w[i]);
            out.push_back(s);
            from = c;
        }
    }
    // Only an empty word gets here with no pieces, and it is returned as it is.
    if (out.empty()) out.push_back(word);
    return out;
}

// getline splits at newlines, and wordsof drops any '\r'. para starts true, so the first line
// opens a paragraph, as does each line after a line with no words.
std::vector<Ctline> Csyllabifier::lines(const std::string& text) const {
    std::vector<Ctline> out;
    std::istringstream in(text);
    std::string line;
    bool para = true;
    while (std::getline(in, line)) {
        Ctline l;
        for (const std::string& w : wordsof(line)) {
            std::string clean;
            for (char c : w)
                if (c != '\\' && c != '@' && static_cast<unsigned char>(c) >= 0x20) clean += c;
            // Backslash, '@' and control bytes are removed from each word. A word left empty, or
            // left as only "/" or "-", is skipped.
            if (clean.empty() || clean == "/" || clean == "-") continue;
            Cword word;
            word.syls = split(clean);
            l.words.push_back(std::move(word));
        }
        if (l.words.empty()) {
            para = true;
            continue;
        }
        l.para = para;
        para = false;
        out.push_back(std::move(l));
    }
    return out;
}
