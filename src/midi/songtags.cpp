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
    // A track number in front: "01 - ", "07. ", "12_".
    if (size_t d = n.find_first_not_of("0123456789"); d > 0 && d <= 3 && d != std::string::npos) {
        const size_t e = n.find_first_not_of(" ._-", d);
        if (e != std::string::npos && e > d && n.substr(d, e - d).find_first_of("._-") != std::string::npos) n.erase(0, e);
    }
    // What download sites add: "(Karaoke)", "_Kar", "(218425)", "-Anonymous-20180622-nonstop2k.com", a
    // number stuck to the last word ("Aguilar2").
    for (;;) {
        std::string t = trim(n);
        const std::string l = lower(t);
        size_t cut = std::string::npos;
        const size_t lastsep = l.find_last_of(" -_");
        const std::string tail = lastsep == std::string::npos ? std::string() : l.substr(lastsep + 1);
        const size_t dot = tail.rfind('.');
        const std::string tld = dot == std::string::npos ? std::string() : tail.substr(dot + 1);
        const size_t digits = l.size() - std::min(l.size(), l.find_last_not_of("0123456789") + 1);
        if (l.size() > 9 && l.ends_with("(karaoke)")) cut = l.size() - 9;
        else if (l.size() > 4 && (l.ends_with(" kar") || l.ends_with("_kar"))) cut = l.size() - 4;
        else if (dot != std::string::npos && dot > 0 && (tld == "com" || tld == "net" || tld == "org" || tld == "ru" ||
                                                        tld == "info" || tld == "de" || tld == "pl" || tld == "br"))
            cut = lastsep;
        else if (!tail.empty() && (tail == "anonymous" || (tail.size() >= 4 && digits == tail.size())) && lastsep > 0)
            cut = lastsep;
        else if (digits == 1 && l.size() > 2 && std::islower(static_cast<unsigned char>(l[l.size() - digits - 1])) &&
                 std::islower(static_cast<unsigned char>(t[t.size() - digits - 1])))
            cut = l.size() - digits;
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
        {"written and recorded by", kind::composer}, {"written & recorded by", kind::composer},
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

bool hasupper(const std::string& w) {
    return std::any_of(w.begin(), w.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
}
bool haslower(const std::string& w) {
    return std::any_of(w.begin(), w.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> v;
    for (size_t a = s.find_first_not_of(' '); a != std::string::npos;) {
        const size_t b = s.find(' ', a);
        v.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        a = b == std::string::npos ? b : s.find_first_not_of(' ', b);
    }
    return v;
}

// A person's name as people write it: two words or more, each capitalised.
bool namecase(const std::string& s) {
    const auto w = words(s);
    return w.size() >= 2 && std::all_of(w.begin(), w.end(), [](const std::string& x) {
               return std::isupper(static_cast<unsigned char>(x[0])) != 0;
           });
}

struct Creading {
    std::string title, artist;
};

// What a file name may say, the likeliest reading first: "Artist - Title" (or "Title - Artist Name"
// when only the second part is written as a name), "Artist-Title" without spaces, "ARTIST Title".
std::vector<Creading> readings(const std::string& stem) {
    std::vector<Creading> out;
    std::string t, a;
    if (songtag::splitpair(stem, "", false, t, a)) {
        if (namecase(t) && !hasupper(a)) std::swap(t, a);
        out.push_back({t, a});
        out.push_back({a, t});
    } else if (stem.find(' ') == std::string::npos && stem.find('-') != std::string::npos) {
        for (size_t h = stem.find('-'); h != std::string::npos; h = stem.find('-', h + 1))
            if (h > 0 && h + 1 < stem.size()) out.push_back({stem.substr(h + 1), stem.substr(0, h)});
        for (size_t i = 0, n = out.size(); i < n; ++i) out.push_back({out[i].artist, out[i].title});
    } else {
        const auto w = words(stem);
        size_t k = 0, caps = 0;
        for (; k < w.size() && !haslower(w[k]); ++k)
            for (char c : w[k]) caps += std::isupper(static_cast<unsigned char>(c)) ? 1 : 0;
        if (k > 0 && k < w.size() && caps >= 4) {
            Creading r;
            for (size_t i = 0; i < w.size(); ++i) (i < k ? r.artist : r.title) += (i == 0 || i == k ? "" : " ") + w[i];
            out.push_back(r);
        }
    }
    return out;
}

// "Britney Spears.": a full stop at the end is no part of a name, unless it ends a short
// abbreviation ("Jr.") or an ellipsis.
std::string nostop(std::string s) {
    if (s.size() > 1 && s.back() == '.' && s[s.size() - 2] != '.') {
        const size_t sp = s.rfind(' ');
        if (s.size() - (sp == std::string::npos ? 0 : sp + 1) > 4) s.pop_back();
    }
    return trim(s);
}

// The parts of "A - B", "A;B", "A- B" and "A   B" (a gap of spaces), in the order of their
// likelihood; s itself when it has none of them.
std::vector<std::string> pieces(const std::string& s) {
    const auto npos = std::string::npos;
    auto splitby = [&](const std::string& sep) {
        std::vector<std::string> v;
        for (size_t from = 0;;) {
            const size_t d = s.find(sep, from);
            v.push_back(s.substr(from, d == npos ? npos : d - from));
            if (d == npos) return v;
            from = d + sep.size();
        }
    };
    if (s.find(" - ") != npos) return splitby(" - ");
    if (s.find(';') != npos) return splitby(";");
    const size_t h1 = s.find("- "), h2 = s.find(" -");
    if (h1 != npos && h2 == npos && s.find("- ", h1 + 1) == npos && h1 > 0) return {s.substr(0, h1), s.substr(h1 + 2)};
    if (h2 != npos && h1 == npos && s.find(" -", h2 + 1) == npos) return {s.substr(0, h2), s.substr(h2 + 2)};
    const size_t g = s.find("  ");
    if (g != npos && g > 0) {
        const size_t e = s.find_first_not_of(' ', g);
        if (e != npos && s.find("  ", e) == npos) return {s.substr(0, g), s.substr(e)};
    }
    return {s};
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
        "lyric", "visit", "downloaded", "synchro", "midi sequence", "sequence by", "sequenced",
    };
    for (const char* p : starts)
        if (s.starts_with(p)) return true;
    // An address, a link or a copyright sign is never a song's name.
    if (s.find("\xc2\xa9") != std::string::npos || s.find("(c) ") != std::string::npos ||
        s.find('@') != std::string::npos || s.find("www.") != std::string::npos || s.find("http") != std::string::npos ||
        s.find(".com") != std::string::npos)
        return true;
    // "Sequenced by ...", "KAR by ..." anywhere in the line.
    for (const char* p : {"sequenced by", "sequence by", "seq. by", "seq by", "kar by", "karaoke by", "karaoked by", "entered by",
                          "lyrics by", "rights reserved", "rights secured"})
        if (s.find(p) != std::string::npos) return true;
    return false;
}

bool splitpair(const std::string& s, const std::string& stem, bool titlefirst, std::string& title,
               std::string& artist) {
    std::vector<std::string> parts;
    for (const std::string& p0 : pieces(s)) {
        const std::string part = trim(p0);
        // "Title - Artist - por X": a credit among the parts is left out.
        if (!part.empty() && (parts.empty() || (!iscredit(part) && !startsci(part, "por ") && !startsci(part, "by "))))
            parts.push_back(part);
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
    // The file name: "Artist - Title" and its other shapes, or the title alone; where the song gives
    // a title, the reading that holds it gives the artist.
    const std::vector<Creading> byname = readings(stem);
    if (p.title.empty()) {
        if (!byname.empty()) {
            p.title = byname[0].title;
            if (p.artist.empty()) p.artist = byname[0].artist;
        } else {
            p.title = stem;
        }
    } else if (p.artist.empty()) {
        for (const Creading& r : byname)
            if (key(r.title) == key(p.title) && !songtag::iscredit(r.artist)) {
                p.artist = r.artist;
                break;
            }
    }
    if (p.artist.empty() && !p.composer.empty() && lower(p.composer).find("unknown") == std::string::npos)
        p.artist = p.composer;
    if (lower(p.artist).find("unknown") != std::string::npos) p.artist.clear();
    p.title = nostop(p.title);
    t.title = p.title.empty() ? "Untitled" : p.title;
    t.artist = nostop(p.artist);
    return t;
}
