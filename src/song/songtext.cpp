/*
 * Helpers shared by the text song readers. A reader uses readall for a file, or textlines directly
 * for bytes in memory; textlines checks the size, removes a byte order mark (turning UTF-16 into
 * UTF-8) and splits the lines. chooseenc then picks the encoding once, and decodeline turns each
 * raw line into clean UTF-8. at() names the file and line in errors. Further helpers parse
 * numbers, tidy syllable spacing, fill in missing tags and language names, and find the files a
 * song names or has beside it.
 */
#include "song/songtext.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <unistd.h>

#include "base/textenc.h"
#include "midi/songtags.h"
#include "platform/fileio.h"
#include "song/song.h"

namespace fs = std::filesystem;

namespace songtext {

namespace {

// Only ASCII letters change; the bytes of multibyte UTF-8 pass through as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Encodes one code point as 1 to 4 UTF-8 bytes, by its range: U+00E9 gives C3 A9.
void put8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16 after its mark; a lone surrogate becomes U+FFFD, an odd last byte is dropped.
std::string utf16(const std::string& b, size_t from, bool big) {
    std::string out;
    out.reserve(b.size());
    auto unit = [&](size_t i) {
        const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + i;
        // Two bytes make one unit, in big- or little-endian order.
        return big ? char32_t(p[0] << 8 | p[1]) : char32_t(p[1] << 8 | p[0]);
    };
    for (size_t i = from; i + 1 < b.size(); i += 2) {
        char32_t c = unit(i);
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
            char32_t d = unit(i + 2);
            if (d >= 0xDC00 && d < 0xE000) {
                put8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
                i += 2;
                continue;
            }
        }
        put8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
    return out;
}

bool isspace8(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Reads through a descriptor from plat::openregular, and errno becomes the message through
// plat::ioerror. A read interrupted by a signal is retried. Reading stops as soon as the total
// would pass maxsongbytes, so a larger file is never held whole.
bool readall(const std::string& path, std::string& bytes, std::string& err) {
    bytes.clear();
    int fd = plat::openregular(path);
    if (fd < 0) {
        err = plat::ioerror(path, errno);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = plat::ioerror(path, errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (bytes.size() + size_t(n) > maxsongbytes) {
            ::close(fd);
            err = path + ": the file is larger than " + std::to_string(maxsongbytes >> 20) + " MB, too large for a song";
            return false;
        }
        bytes.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

// Gives "path:line: what".
std::string at(const std::string& path, size_t line, const std::string& what) {
    return path + ":" + std::to_string(line) + ": " + what;
}

// bom ends true only for one of the three marks. A UTF-8 mark is removed, and UTF-16 after its
// mark is converted to UTF-8; any other bytes come back unchanged.
std::string unbom(const std::string& b, bool& bom) {
    bom = true;
    if (b.compare(0, 3, "\xEF\xBB\xBF") == 0) return b.substr(3);
    if (b.compare(0, 2, "\xFF\xFE") == 0) return utf16(b, 2, false);
    if (b.compare(0, 2, "\xFE\xFF") == 0) return utf16(b, 2, true);
    bom = false;
    return b;
}

// "\r", "\n" and "\r\n" each end a line, and blank lines between are kept: "a\r\nb\n\nc" gives
// "a", "b", "", "c". A final terminator adds no empty line.
bool splitlines(const std::string& text, std::vector<std::string>& lines, size_t& badline) {
    lines.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == std::string::npos) e = text.size();
        if (e - i > maxsongline) {
            // The count is 1-based: the number of the too-long line.
            badline = lines.size() + 1;
            return false;
        }
        lines.push_back(text.substr(i, e - i));
        if (e < text.size() && text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ++e;
        i = e + 1;
    }
    return true;
}

// The order is the user's choice, then a byte order mark, then the encoding the file names, then
// detection. A mark means UTF-8 because unbom has already converted UTF-16 to it.
std::string chooseenc(const std::string& user, const std::string& named, bool bom, const std::string& text) {
    if (!user.empty() && user != encunknown) return user;
    // A mark is the bytes themselves speaking; a tag may have been left from before a conversion.
    if (bom) return encutf8;
    if (!named.empty()) {
        std::string e = userenc(named);
        if (!e.empty() && e != encunknown) return e;
    }
    return detectenc(text);
}

std::string decodeline(const std::string& raw, const std::string& enc) {
    // decodeas stops at a NUL: a NUL inside a line is no text anyway.
    std::string s = decodeas(raw.data(), raw.size(), enc);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\t') {
            out += ' ';
            continue;
        }
        // Drops C1 control characters, U+0080..U+009F, which UTF-8 encodes as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        // Other control bytes and DEL are dropped as well.
        if (c >= 0x20 && c != 0x7F) out += char(c);
    }
    return out;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// A decimal comma is accepted ("1,5" reads 1.5) and a leading '+' is skipped. from_chars must use
// every character and give a finite value, so "1.2.3" fails.
bool number(const std::string& s0, double& v) {
    std::string s = trim(s0);
    std::replace(s.begin(), s.end(), ',', '.');
    if (s.empty()) return false;
    const char* b = s.data();
    if (*b == '+') ++b;
    // Only digits, one point and a sign: no exponents, "inf" or "nan".
    const char* e = s.data() + s.size();
    if (std::find_if(b, e, [](char c) { return !(c >= '0' && c <= '9') && c != '.' && c != '-'; }) != e) return false;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}

// Collapses the whitespace inside each syllable and carries the spaces between syllables over as
// one leading space on the next syllable that has text. The first syllable of a line never leads
// with a space. "Hel", "lo ", " world" become "Hel", "lo", " world".
void tidyline(Cxline& line, bool dropempty) {
    bool space = false, started = false;
    std::vector<Cxsyl> out;
    for (Cxsyl& y : line.sylls) {
        std::string core;
        bool lead = !y.text.empty() && isspace8(y.text.front());
        bool gap = false;
        for (char c : y.text) {
            if (isspace8(c)) {
                gap = true;
                continue;
            }
            if (gap && !core.empty()) core += ' ';
            gap = false;
            core += c;
        }
        // Spacing from a leading space, or from a syllable that is nothing but spaces, carries
        // forward.
        space = space || lead || (core.empty() && gap);
        if (core.empty()) {
            if (!dropempty) {
                y.text.clear();
                out.push_back(std::move(y));
            }
            continue;
        }
        y.text = (space && started ? " " : "") + core;
        started = true;
        space = gap;
        out.push_back(std::move(y));
    }
    line.sylls = std::move(out);
}

void standins(Cxlyrics& lyr, const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    if (stem.find(' ') == std::string::npos) std::replace(stem.begin(), stem.end(), '_', ' ');
    std::string t, a;
    const bool pair = songtag::splitpair(stem, "", false, t, a);
    if (lyr.title.empty()) lyr.title = pair ? t : stem;
    if (lyr.artist.empty() && pair) lyr.artist = a;
    lyr.tagged = !lyr.artist.empty();
    if (lyr.artist.empty()) lyr.artist = "Unknown";
    if (lyr.title.empty()) lyr.title = "Untitled";
    if (lyr.language.empty()) {
        std::string words;
        for (const Cxline& l : lyr.lines) words += l.text();
        lyr.language = scriptlanguage(words);
    }
}

// Splits on ',', ';' and '/'. A two-letter code, or one with a region such as "pt-BR" or "pt_BR",
// maps through the table; other names of three or more characters go to langname, and anything
// else is kept as written.
std::string language(const std::string& v) {
    static const struct {
        const char* code;
        const char* name;
    } iso[] = {
        {"en", "English"},   {"de", "German"},  {"fr", "French"},    {"es", "Spanish"}, {"it", "Italian"},
        {"pt", "Portuguese"}, {"nl", "Dutch"},   {"sv", "Swedish"},   {"no", "Norwegian"}, {"nb", "Norwegian"},
        {"nn", "Norwegian"}, {"da", "Danish"},  {"fi", "Finnish"},   {"pl", "Polish"},  {"ru", "Russian"},
        {"ja", "Japanese"},  {"zh", "Chinese"}, {"ko", "Korean"},    {"tr", "Turkish"}, {"el", "Greek"},
        {"cs", "Czech"},     {"sk", "Slovak"},  {"hu", "Hungarian"}, {"uk", "Ukrainian"}, {"he", "Hebrew"},
        {"ar", "Arabic"},    {"th", "Thai"},    {"ca", "Catalan"},   {"gl", "Galician"}, {"tl", "Tagalog"},
        {"hr", "Croatian"},  {"ro", "Romanian"}, {"id", "Indonesian"}, {"vi", "Vietnamese"},
    };
    std::string out;
    size_t i = 0;
    // The <= lets the piece after the last separator be read; an empty v yields "".
    while (i <= v.size()) {
        size_t e = v.find_first_of(",;/", i);
        if (e == std::string::npos) e = v.size();
        std::string one = trim(v.substr(i, e - i)), name;
        i = e + 1;
        if (one.empty()) continue;
        const std::string l = lower(one);
        if (l.size() == 2 || (l.size() > 2 && (l[2] == '-' || l[2] == '_')))
            for (const auto& c : iso)
                if (l.compare(0, 2, c.code) == 0) name = c.name;
        if (name.empty() && one.size() >= 3) name = langname(one);
        if (name.empty()) name = one;
        // A name already found in out is not added again, so "en, EN-us" gives "English".
        if (out.find(name) == std::string::npos) out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

// Backslashes become slashes, and a relative name is taken from the song's folder. An exact match
// wins; otherwise only the last component is matched without regard to case. Gives an empty string
// when nothing is found.
std::string resolve(const std::string& songpath, const std::string& name0) {
    std::string name = trim(name0);
    if (name.empty()) return {};
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path p(name);
    if (p.is_relative()) p = fs::path(songpath).parent_path() / p;
    p = p.lexically_normal();
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
    // Songs made on systems that ignore case name their files in any case.
    fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    const std::string want = lower(p.filename().string());
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == want && it->is_regular_file(ec)) return it->path().string();
    return {};
}

// A name the user gave is taken as it stands, not relative to the song.
std::string userfile(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(name, ec) ? name : std::string();
}

// Looks for the song's stem with one of these extensions, in the listed order, so .mp3 wins.
std::string audiobeside(const std::string& songpath) {
    static const char* const exts[] = {".mp3", ".ogg", ".flac", ".m4a", ".wav", ".opus"};
    const fs::path sp(songpath);
    const std::string stem = sp.stem().string();
    fs::path dir = sp.parent_path().empty() ? fs::path(".") : sp.parent_path();
    std::error_code ec;
    for (const char* e : exts) {
        fs::path p = dir / (stem + e);
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    // The extension in capitals, or the whole name in another case.
    std::string best;
    // A case-insensitive scan keeps the lowest-ranked extension: beside "Song.txt", "SONG.Ogg"
    // beats "song.WAV".
    size_t rank = std::size(exts);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (lower(p.stem().string()) != lower(stem)) continue;
        const std::string x = lower(p.extension().string());
        for (size_t k = 0; k < rank; ++k)
            if (x == exts[k] && it->is_regular_file(ec)) {
                best = p.string();
                rank = k;
            }
    }
    return best;
}

bool textlines(const std::string& path, const std::string& bytes, std::string& text, bool& bom,
               std::vector<std::string>& raw, std::string& err) {
    // Bytes from memory never pass through readall, so the size limit is checked here too.
    if (bytes.size() > maxsongbytes) {
        err = path + ": the file is larger than " + std::to_string(maxsongbytes >> 20) + " MB, too large for a song";
        return false;
    }
    bom = false;
    text = unbom(bytes, bom);
    size_t bad = 0;
    if (!splitlines(text, raw, bad)) {
        err = at(path, bad, "the line is longer than " + std::to_string(maxsongline) + " bytes");
        return false;
    }
    return true;
}

// The named audio must exist as a regular file; otherwise err names it.
bool useraudio(const std::string& named, std::string& audio, std::string& err) {
    audio = userfile(named);
    if (audio.empty()) err = named + ": no such audio file";
    return !audio.empty();
}

}  // namespace songtext
