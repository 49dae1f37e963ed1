// UltraStar songs: "#TAG:value" lines, then notes on a grid of beats ("TYPE START LENGTH PITCH TEXT"),
// "- BEAT" line breaks, "P1"/"P2" duet parts and "E" at the end. A beat lasts 60/(BPM*4) s and beat 0
// falls #GAP ms into the audio. Files in collections differ: old ones count beats from each line's
// start (#RELATIVE), name their encoding or not, write decimal commas and change the BPM on the way.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/textenc.h"
#include "song/song.h"
#include "song/songtext.h"

namespace {

using namespace songtext;

struct Cunote {
    char kind;
    int64_t beat, len;
    int pitch;
    std::string text;
    int part;  // 0 solo, 1 or 2, 3 both singers of a duet
    size_t line;  // in the file
};

struct Culine {
    int part = 0;
    std::vector<Cunote> notes;
};

struct Cbpm {
    int64_t beat;
    double bpm;
};

constexpr int64_t maxbeat = 100000000;
constexpr double maxtime = 86400e6;  // µs: a song longer than a day is no song

// A whole number, within maxbeat.
bool integer(const std::string& s, int64_t& v) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e && v >= -maxbeat && v <= maxbeat;
}

// The next field of a line: a run without spaces after spaces.
std::string field(const std::string& l, size_t& i) {
    while (i < l.size() && l[i] == ' ') ++i;
    size_t b = i;
    while (i < l.size() && l[i] != ' ') ++i;
    return l.substr(b, i - b);
}

// A piece of the file quoted in a message: short enough for one line.
std::string shown(std::string s) {
    if (s.size() <= 120) return s;
    s.resize(120);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();
    return s + "...";
}

bool isnote(char c) { return c == ':' || c == '*' || c == 'F' || c == 'R' || c == 'G'; }

// The beat grid's times, with the BPM changes of old files ("B beat bpm").
class Cgrid {
public:
    Cgrid(double bpm, double gapus, std::vector<Cbpm> changes) : gap(gapus) {
        std::stable_sort(changes.begin(), changes.end(), [](const Cbpm& a, const Cbpm& b) { return a.beat < b.beat; });
        parts.push_back({0, bpm});
        double t = 0;
        for (const Cbpm& c : changes) {
            if (c.beat <= parts.back().beat) {
                parts.back().bpm = c.bpm;
                continue;
            }
            t += double(c.beat - parts.back().beat) * 15e6 / parts.back().bpm;
            starts.push_back(t);
            parts.push_back(c);
        }
        starts.insert(starts.begin(), 0.0);
    }
    double at(int64_t beat) const {
        size_t k = 0;
        while (k + 1 < parts.size() && parts[k + 1].beat <= beat) ++k;
        return gap + starts[k] + double(beat - parts[k].beat) * 15e6 / parts[k].bpm;
    }

private:
    double gap;
    std::vector<Cbpm> parts;
    std::vector<double> starts;
};

}  // namespace

bool rdultrastar(const std::string& path, const std::string& bytes, const Csongopts& o, Csong& s, std::string& err) {
    bool bom = false;
    std::string text;
    std::vector<std::string> raw;
    if (!textlines(path, bytes, text, bom, raw, err)) return false;
    // The encoding a file names applies to all of it, tags before it included.
    std::string named;
    for (const std::string& l : raw) {
        std::string t = trim(l);
        if (t.empty() || t[0] != '#') {
            if (!t.empty()) break;
            continue;
        }
        if (upper(t.substr(0, 10)) == "#ENCODING:") named = trim(t.substr(10));
    }
    const std::string enc = chooseenc(o.encoding, named, bom, text);

    Csong out;
    out.fmt = songfmt::ultrastar;
    out.path = path;
    out.encoding = enc;
    Cxlyrics& lyr = out.lyr;

    double bpm = 0, gapms = 0;
    bool hasbpm = false, relative = false;
    std::vector<Cbpm> changes;
    std::string audio, mp3, edition;
    size_t audioline = 0, mp3line = 0;
    std::vector<Culine> lines;
    Culine cur;
    int part = 0;
    int64_t rel[4] = {0, 0, 0, 0};
    int64_t lastbeat[4], lastend[4];
    std::fill(std::begin(lastbeat), std::end(lastbeat), INT64_MIN);
    std::fill(std::begin(lastend), std::end(lastend), INT64_MIN);
    size_t nnotes = 0;
    bool duet = false;
    auto endline = [&] {
        if (!cur.notes.empty()) lines.push_back(std::move(cur));
        cur = Culine();
        cur.part = part;
    };
    // A file a tag names: its name as decoded, or, for files unpacked with their names in the
    // song's own code page, as the bytes stand.
    auto tagfile = [&](size_t n) {
        const std::string& r = raw[n - 1];
        const std::string v = trim(decodeline(r, enc));
        std::string f = resolve(path, v.substr(v.find(':') + 1));
        if (f.empty() && enc != encutf8) f = resolve(path, trim(r).substr(trim(r).find(':') + 1));
        return f;
    };
    auto fail = [&](size_t n, const std::string& what) {
        err = at(path, n, what);
        return false;
    };

    for (size_t n = 1; n <= raw.size(); ++n) {
        const std::string l = decodeline(raw[n - 1], enc);
        const size_t first = l.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const char c = l[first];
        if (c == '#') {
            const size_t colon = l.find(':', first);
            if (colon == std::string::npos) continue;
            const std::string key = upper(trim(l.substr(first + 1, colon - first - 1)));
            const std::string v = trim(l.substr(colon + 1));
            double x = 0;
            auto num = [&](const char* what) {
                if (number(v, x)) return true;
                err = at(path, n, std::string("#") + what + " is not a number");
                return false;
            };
            if (key == "TITLE") lyr.title = v;
            else if (key == "ARTIST") lyr.artist = v;
            else if (key == "LANGUAGE") lyr.language = language(v);
            else if (key == "YEAR") lyr.year = v;
            else if (key == "GENRE") lyr.genre = v;
            else if (key == "CREATOR") lyr.by = v;
            else if (key == "ALBUM") lyr.album = v;
            else if (key == "EDITION") edition = v;
            else if (key == "MP3") mp3 = v, mp3line = n;
            else if (key == "AUDIO") audio = v, audioline = n;
            else if (key == "VOCALS") out.vocals = tagfile(n);
            else if (key == "INSTRUMENTAL") out.instrumental = tagfile(n);
            else if (key == "COVER") out.cover = tagfile(n);
            else if (key == "BACKGROUND") out.background = tagfile(n);
            else if (key == "VIDEO") out.video = tagfile(n);
            else if (key == "P1" || key == "DUETSINGERP1") out.part1 = v;
            else if (key == "P2" || key == "DUETSINGERP2") out.part2 = v;
            else if (key == "RELATIVE") relative = upper(v) == "YES";
            else if (key == "VERSION") {
                // 1.x and files before versions; a later major version may mean other things by the same lines.
                const std::string major = v.substr(0, v.find('.'));
                int64_t m = 0;
                if (integer(major, m) && m >= 2) return fail(n, "format version " + shown(v) + " is not read (1.x and unversioned files are)");
            } else if (key == "BPM") {
                if (!num("BPM")) return false;
                if (!(x > 0) || x > 1e6) return fail(n, "#BPM is not a positive number");
                bpm = x;
                hasbpm = true;
            } else if (key == "GAP") {
                if (!num("GAP")) return false;
                gapms = x;
            } else if (key == "VIDEOGAP") {
                if (!v.empty() && !num("VIDEOGAP")) return false;
                out.videogap = x * 1e6;
            } else if (key == "START") {
                if (!v.empty() && !num("START")) return false;
                out.start = std::max(0.0, x * 1e6);
            } else if (key == "END") {
                if (!v.empty() && !num("END")) return false;
                out.end = std::max(0.0, x * 1e3);
            }
            // Other tags (preview, medley, comments, a program's own) are not needed here.
            continue;
        }
        if (c == 'E' && (first + 1 == l.size() || l[first + 1] == ' ')) break;
        if (c == 'P') {
            std::string p = trim(l.substr(first + 1));
            if (p != "1" && p != "2" && p != "3") return fail(n, "a duet's part is P1 or P2, not \"" + shown(trim(l)) + "\"");
            part = p[0] - '0';
            duet = true;
            endline();
            continue;
        }
        if (c == 'B' && (first + 1 < l.size() && l[first + 1] == ' ')) {
            size_t i = first + 1;
            int64_t b = 0;
            double x = 0;
            if (!integer(field(l, i), b)) return fail(n, "the BPM change's beat is not a number");
            if (!number(field(l, i), x) || !(x > 0) || x > 1e6) return fail(n, "the BPM change's BPM is not a positive number");
            changes.push_back({b + rel[part], x});
            continue;
        }
        if (c == '-') {
            size_t i = first + 1;
            const std::string a = field(l, i), b = field(l, i);
            int64_t va = 0, vb = 0;
            if (!a.empty() && !integer(a, va)) return fail(n, "the line break's beat is not a number");
            if (!b.empty() && !integer(b, vb)) return fail(n, "the line break's second beat is not a number");
            if (relative) {
                if (a.empty()) return fail(n, "a line break of a relative song needs its beat");
                // The second number moves the line's beat 0; files that leave it out mean the first.
                rel[part] += b.empty() ? va : vb;
                if (std::llabs(rel[part]) > maxbeat) return fail(n, "the line break's beat is out of range");
            }
            endline();
            continue;
        }
        if (!isnote(c) || (first + 1 < l.size() && l[first + 1] != ' '))
            return fail(n, "the line is neither a tag, a note nor a line break");
        if (first + 1 == l.size()) return fail(n, "the note has no start, length or pitch");
        size_t i = first + 1;
        Cunote u;
        u.kind = c;
        u.part = part;
        u.line = n;
        int64_t pitch = 0;
        if (!integer(field(l, i), u.beat)) return fail(n, "the note's start is not a number");
        if (!integer(field(l, i), u.len)) return fail(n, "the note's length is not a number");
        if (!integer(field(l, i), pitch)) return fail(n, "the note's pitch is not a number");
        if (u.len < 0) return fail(n, "the note's length is negative");
        if (pitch < -60 || pitch > 67) return fail(n, "the note's pitch " + std::to_string(pitch) + " is out of range");
        u.pitch = int(pitch);
        // The text is all that follows the one space after the pitch: its spaces mark the words.
        if (i < l.size()) u.text = l.substr(i + 1);
        u.beat += rel[part];
        if (u.beat < lastbeat[part]) return fail(n, "the note starts before the note before it");
        if (u.beat < lastend[part]) return fail(n, "the note overlaps the note before it");
        lastbeat[part] = u.beat;
        lastend[part] = u.beat + u.len;
        if (++nnotes > maxsongnotes) return fail(n, "more than " + std::to_string(maxsongnotes) + " notes");
        cur.notes.push_back(std::move(u));
    }
    endline();

    if (!hasbpm) {
        err = path + ": the song has no #BPM line, so its notes have no times";
        return false;
    }
    if (nnotes == 0) {
        err = path + ": the song has no notes";
        return false;
    }
    out.bpm = bpm;
    out.gap = gapms * 1000;
    const Cgrid grid(bpm, gapms * 1000, changes);
    for (const Culine& ul : lines)
        for (const Cunote& u : ul.notes) {
            if (!(grid.at(u.beat) >= 0)) return fail(u.line, "the note comes before the audio's start (#GAP or #BPM is wrong)");
            if (!(grid.at(u.beat + u.len) <= maxtime)) return fail(u.line, "the note comes more than a day into the song (#BPM is wrong)");
        }

    // A duet's two parts, or one of them; a song that is no duet has all its notes in any case.
    const int want = duet ? o.part : 0;
    struct Cref {
        double t;
        size_t k;
    };
    std::vector<Cref> order;
    for (size_t k = 0; k < lines.size(); ++k) {
        const int p = lines[k].part;
        // Notes before a duet's first part marker are everybody's, like those of "P3".
        if (want == 0 || p == want || p == 3 || p == 0) order.push_back({grid.at(lines[k].notes.front().beat), k});
    }
    if (order.empty()) {
        err = path + ": the duet has no part " + std::to_string(want);
        return false;
    }
    std::stable_sort(order.begin(), order.end(), [](const Cref& a, const Cref& b) { return a.t < b.t; });

    struct Cpartnote {
        Csung n;
        int part;
    };
    std::vector<Cpartnote> notes;
    double ends = -1;
    size_t syl = 0;
    for (const Cref& r : order) {
        const Culine& ul = lines[r.k];
        Cxline xl;
        const size_t li = lyr.lines.size();
        std::vector<size_t> of;  // per note: its syllable in the line, or -1 for a further note
        for (const Cunote& u : ul.notes) {
            const std::string t = trim(u.text);
            if (!xl.sylls.empty() && (t.empty() || t == "~")) {
                // A note that goes on with the syllable before it; its spaces still mark a word's end.
                std::string rest = u.text;
                rest.erase(std::remove(rest.begin(), rest.end(), '~'), rest.end());
                xl.sylls.back().text += rest;
                of.push_back(SIZE_MAX);
                continue;
            }
            Cxsyl y;
            y.t = grid.at(u.beat);
            // A line that begins by holding the last syllable of the one before has no letters there.
            y.text = t == "~" ? std::string() : u.text;
            of.push_back(xl.sylls.size());
            xl.sylls.push_back(std::move(y));
        }
        tidyline(xl, false);
        const double start = xl.sylls.front().t;
        xl.para = ends >= 0 && start - ends >= pauseus;
        for (size_t j = 0; j < ul.notes.size(); ++j) {
            const Cunote& u = ul.notes[j];
            Csung n;
            n.start = grid.at(u.beat);
            n.end = grid.at(u.beat + u.len);
            n.key = u.pitch + 60;
            n.kind = u.kind;
            n.extra = of[j] == SIZE_MAX;
            n.line = li;
            size_t k = j;
            while (of[k] == SIZE_MAX) --k;
            n.syl = syl + of[k];
            n.text = n.extra ? "~" : xl.sylls[of[j]].text;
            ends = std::max(ends, n.end);
            notes.push_back({std::move(n), u.part == 3 ? 0 : u.part});
        }
        syl += xl.sylls.size();
        lyr.lines.push_back(std::move(xl));
    }
    if (!lyr.lines.empty()) lyr.lines.front().para = false;
    std::stable_sort(notes.begin(), notes.end(), [](const Cpartnote& a, const Cpartnote& b) { return a.n.start < b.n.start; });
    for (Cpartnote& p : notes) {
        out.notes.push_back(std::move(p.n));
        if (duet) out.noteparts.push_back(p.part);
    }
    lyr.end = std::max(ends, 0.0);
    if (lyr.album.empty()) lyr.album = edition;
    standins(lyr, path);

    // The sound: the one the user names, else #AUDIO (the newer name), else #MP3.
    if (!o.audio.empty()) {
        if (!useraudio(o.audio, out.audio, err)) return false;
    } else {
        const std::string& name = audio.empty() ? mp3 : audio;
        const size_t line = audio.empty() ? mp3line : audioline;
        if (name.empty()) {
            out.audio = audiobeside(path);
            if (out.audio.empty()) {
                err = path + ": the song names no audio file (#AUDIO or #MP3)";
                return false;
            }
        } else {
            out.audio = tagfile(line);
            if (out.audio.empty()) {
                err = at(path, line, "the audio file \"" + shown(name) + "\" is not in the song's folder");
                return false;
            }
        }
    }
    s = std::move(out);
    return true;
}

bool rdultrastar(const std::string& path, const Csongopts& o, Csong& s, std::string& err) {
    std::string bytes;
    if (!readall(path, bytes, err)) return false;
    return rdultrastar(path, bytes, o, s, err);
}
