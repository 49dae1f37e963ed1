#include "midi/songtags.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/limits.h"
#include "base/textenc.h"
#include "midi/midfil.h"

namespace {

constexpr size_t maxnames = 8;  // track names of the first track looked at

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    std::string t = s.substr(a, b - a + 1);
    // A quoted name loses its quotes; an apostrophe of its own ("Fallin'") stays.
    while (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) t = t.substr(1, t.size() - 2);
    if (t.size() >= 2 && t[0] == '"' && t.find('"', 1) == std::string::npos) t.erase(0, 1);
    return t;
}

// Control characters never reach a tag.
std::string clean(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += c < 0x20 || c == 0x7f ? ' ' : char(c);
    }
    return trim(out);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsci(const std::string& s, std::string_view p) {
    return s.size() >= p.size() && lower(s.substr(0, p.size())) == p;
}

// Letters and digits only, lower case: how a title is found again in a file name.
std::string key(const std::string& s) {
    std::string k;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) k += static_cast<char>(std::tolower(u));
    }
    return k;
}

// After a label ("Album:", "Song by"): the rest, without the separator.
std::string after(const std::string& s, size_t n) {
    std::string r = s.substr(std::min(n, s.size()));
    size_t a = r.find_first_not_of(" :-=\t");
    return a == std::string::npos ? std::string() : trim(r.substr(a));
}

// "Tupac & Dr Dre (synchronized by ...)": a credit in brackets is no part of a name.
std::string dropcredit(std::string s) {
    size_t open = s.find('(');
    if (open != std::string::npos && open > 0) {
        const std::string inner = lower(s.substr(open));
        if (inner.find("by ") != std::string::npos || inner.find("kar") != std::string::npos ||
            inner.find("seq") != std::string::npos || songtag::iscredit(s.substr(open + 1)))
            s = trim(s.substr(0, open));
    }
    if (startsci(s, "by ")) s = trim(s.substr(3));
    return s;
}

// Names a track holds that are no song's: a program's default or the part it plays.
bool generic(const std::string& s) {
    static const char* const names[] = {"untitled", "soft karaoke", "words", "lyrics", "melody", "vocal",
                                        "vocals",   "karaoke",      "track", "midi",   "sequence"};
    const std::string l = lower(s);
    for (const char* n : names)
        if (l == n) return true;
    return l.empty() || startsci(l, "track ") || startsci(l, "tabit");
}

std::string stemof(const std::string& path) {
    std::string n = path;
    size_t slash = n.rfind('/');
    if (slash != std::string::npos) n.erase(0, slash + 1);
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    // A name flattened from a path ("folder__Artist - Title") keeps its last part.
    if (size_t flat = n.rfind("__"); flat != std::string::npos && flat + 2 < n.size()) n.erase(0, flat + 2);
    // Underscores stand for spaces in names made without them.
    if (n.find(' ') == std::string::npos) std::replace(n.begin(), n.end(), '_', ' ');
    // What download sites add: "(Karaoke)", "_Kar", "(218425)".
    for (;;) {
        std::string t = trim(n);
        const std::string l = lower(t);
        size_t cut = std::string::npos;
        if (l.size() > 9 && l.ends_with("(karaoke)")) cut = l.size() - 9;
        else if (l.size() > 4 && (l.ends_with(" kar") || l.ends_with("_kar"))) cut = l.size() - 4;
        else if (l.size() > 2 && l.back() == ')' && l.rfind('(') != std::string::npos) {
            size_t o = l.rfind('(');
            const std::string in = l.substr(o + 1, l.size() - o - 2);
            if (!in.empty() && in.find_first_not_of("0123456789") == std::string::npos && o > 0) cut = o;
        }
        if (cut == std::string::npos) return t;
        n = t.substr(0, cut);
        while (!n.empty() && (n.back() == ' ' || n.back() == '_')) n.pop_back();
    }
}

// A labelled line: what it says and where it goes.
enum class kind { plain, credit, composer, artist, album, year, genre, title };

kind classify(const std::string& s, std::string& value) {
    static const struct {
        const char* label;
        kind k;
    } labels[] = {
        {"song by", kind::artist},       {"sung by", kind::artist},      {"performed by", kind::artist},
        {"artist", kind::artist},        {"singer", kind::artist},       {"interpret", kind::artist},
        {"album", kind::album},          {"year", kind::year},           {"genre", kind::genre},
        {"title", kind::title},          {"song title", kind::title},    {"words & music by", kind::composer},
        {"words and music by", kind::composer}, {"music & lyrics by", kind::composer}, {"written by", kind::composer},
        {"composed by", kind::composer}, {"music by", kind::composer},   {"music", kind::composer},
        {"composer", kind::composer},
    };
    for (const auto& l : labels) {
        const std::string_view lv(l.label);
        const size_t n = lv.size();
        if (!startsci(s, l.label) || s.size() <= n) continue;
        // "Song by X", "Music: X", "Album \"X\"": a label is followed by a separator, or by a space
        // where it ends in "by" (a title such as "Music Box Dancer" is no label).
        size_t k = s.find_first_not_of(' ', n);
        if (k == std::string::npos) continue;
        const bool by = lv.size() > 3 && lv.substr(lv.size() - 3) == " by";
        if (!(by && k > n) && std::string_view(":-=\"").find(s[k]) == std::string_view::npos) continue;
        value = after(s, n);
        if (value.empty()) return kind::credit;
        return l.k;
    }
    value = s;
    if (songtag::iscredit(s)) return kind::credit;
    return kind::plain;
}

struct Cpick {
    std::string title, artist, composer;
    bool titlefirst = true;  // a pair in one line reads title first (karaoke files) or artist first
};

void place(Csongtags& t, Cpick& p, const std::string& line, const std::string& stem) {
    std::string v;
    switch (classify(line, v)) {
    case kind::credit: t.credits.push_back(line); return;
    case kind::composer:
        t.credits.push_back(line);
        if (p.composer.empty()) p.composer = dropcredit(v);
        return;
    case kind::album:
        if (t.album.empty()) t.album = trim(v);
        return;
    case kind::year:
        if (t.year.empty()) t.year = v;
        return;
    case kind::genre:
        if (t.genre.empty()) t.genre = v;
        return;
    case kind::artist:
        if (p.artist.empty()) p.artist = dropcredit(v);
        return;
    case kind::title:
        if (p.title.empty()) p.title = v;
        return;
    case kind::plain: break;
    }
    if (p.title.empty()) {
        std::string a, b;
        if (songtag::splitpair(v, stem, p.titlefirst, a, b)) {
            p.title = a;
            if (p.artist.empty()) p.artist = dropcredit(b);
        } else {
            p.title = v;
        }
    } else if (p.artist.empty()) {
        p.artist = dropcredit(v);
    } else {
        t.credits.push_back(line);
    }
}

}  // namespace

namespace songtag {

bool iscredit(const std::string& s0) {
    const std::string s = lower(trim(s0));
    static const char* const starts[] = {
        "copyright", "(c)", "\xc2\xa9", "all rights", "seq", "kar ", "kar-", "kar:", "kar by", ".kar", "karaoke",
        "karaoked", "lyrics", "words", "arrang", "arr.", "arr ", "transcri", "brought to you", "created", "made by",
        "midi by", "midi source", "midi file", "programm", "synchron", "entered", "edited", "converted", "e-mail",
        "email", "http", "www.", "generated", "file ", "file:", "produced by", "timing", "timed by", "tm ",
        "(p)", "public domain", "not for", "do not", "unregistered", "version", "v1", "v2", "encoded", "sync ",
        "lyric", "visit", "downloaded",
    };
    for (const char* p : starts)
        if (s.starts_with(p)) return true;
    // An address or a link is never a song's name.
    if (s.find('@') != std::string::npos || s.find("www.") != std::string::npos || s.find("http") != std::string::npos ||
        s.find(".com") != std::string::npos)
        return true;
    // "Sequenced by ...", "KAR by ..." anywhere in the line.
    for (const char* p : {"sequenced by", "seq. by", "seq by", "kar by", "karaoke by", "karaoked by", "entered by",
                          "lyrics by", "rights reserved", "rights secured"})
        if (s.find(p) != std::string::npos) return true;
    return false;
}

bool splitpair(const std::string& s, const std::string& stem, bool titlefirst, std::string& title,
               std::string& artist) {
    std::vector<std::string> parts;
    size_t from = 0;
    const bool semi = s.find(" - ") == std::string::npos;
    const std::string sep = semi ? ";" : " - ";
    for (;;) {
        size_t d = s.find(sep, from);
        std::string part = trim(s.substr(from, d == std::string::npos ? std::string::npos : d - from));
        // "Title - Artist - por X": a credit among the parts is left out.
        if (!part.empty() && (parts.empty() || (!iscredit(part) && !startsci(part, "por ") && !startsci(part, "by "))))
            parts.push_back(part);
        if (d == std::string::npos) break;
        from = d + sep.size();
    }
    if (parts.size() != 2) return false;
    // The file name decides the order where it holds the parts: hosts name files "Artist - Title".
    const std::string k = key(stem), k0 = key(parts[0]), k1 = key(parts[1]);
    const size_t p0 = k0.empty() ? std::string::npos : k.find(k0), p1 = k1.empty() ? std::string::npos : k.find(k1);
    bool first = titlefirst;
    if (p0 != std::string::npos && p1 != std::string::npos)
        first = p0 > p1;
    else if (p0 != std::string::npos)
        first = true;
    else if (p1 != std::string::npos)
        first = false;
    title = first ? parts[0] : parts[1];
    artist = first ? parts[1] : parts[0];
    return true;
}

}  // namespace songtag

Csongtags songtags(const Cmidfil& mf) {
    Csongtags t;
    std::vector<std::string> tlines, names, texts;
    auto text = [](const Cmidev* e, size_t skip) {
        const size_t n = std::min<size_t>(e->len(), maxtext);
        return n <= skip ? std::string() : clean(decodetext(reinterpret_cast<const char*>(e->data() + skip), n - skip));
    };
    for (size_t i = 0; i < mf.tracks.size(); ++i)
        for (const Cmidev* e = mf.tracks[i]->head; e; e = e->next) {
            if (e->kind() != evmeta || !e->data() || e->len() == 0) continue;
            const uint8_t* d = e->data();
            if (e->metatyp() == metatext && d[0] == '@' && e->len() >= 2 && d[1] == 'T') {
                std::string v = text(e, 2);
                if (!v.empty()) tlines.push_back(v);
            } else if (i == 0 && e->metatyp() == 3 && names.size() < maxnames) {
                std::string v = text(e, 0);
                if (!generic(v)) names.push_back(v);
            } else if (e->metatyp() == metatext && d[0] != '@' && texts.size() < maxnames && e->time == 0) {
                // Only the lines that say what they are: "By ...", "Album: ...".
                std::string v = text(e, 0), w;
                if (startsci(v, "by ") || (classify(v, w) != kind::plain && classify(v, w) != kind::credit))
                    texts.push_back(v);
            }
        }
    const std::string stem = stemof(decodetext(mf.path));
    Cpick p;
    if (!tlines.empty()) {
        for (const std::string& l : tlines) place(t, p, l, stem);
    } else {
        p.titlefirst = false;
        for (const std::string& l : names) place(t, p, l, stem);
    }
    for (const std::string& l : texts) {
        std::string v;
        kind k = classify(l, v);
        if (startsci(l, "by ") && p.artist.empty()) p.artist = dropcredit(l);
        else if (k != kind::plain) place(t, p, l, stem);
    }
    // The file name: "Artist - Title", or the title alone.
    std::string fa, fb;
    const bool pair = songtag::splitpair(stem, "", false, fb, fa);
    if (p.title.empty()) {
        if (pair) {
            p.title = fb;
            if (p.artist.empty()) p.artist = fa;
        } else {
            p.title = stem;
        }
    } else if (p.artist.empty() && pair) {
        if (key(fb) == key(p.title)) p.artist = fa;
        else if (key(fa) == key(p.title)) p.artist = fb;
    }
    if (p.artist.empty() && !p.composer.empty() && lower(p.composer).find("unknown") == std::string::npos)
        p.artist = p.composer;
    if (lower(p.artist).find("unknown") != std::string::npos) p.artist.clear();
    t.title = p.title.empty() ? "Untitled" : p.title;
    t.artist = p.artist;
    return t;
}
