#include "sing/score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/export.h"
#include "midi/midfil.h"

namespace {

// Hits of one beat: frames of the beat with the voice on the note against all of its frames;
// a beat shorter than a frame takes the one nearest its middle.
bool beathit(const Cpitchtrack& tr, double ts, double te, int key, level lev) {
    long k0 = long(std::ceil((ts - pitcht0) / pitchstep));
    long k1 = long(std::ceil((te - pitcht0) / pitchstep));
    if (k0 >= k1) {
        const long k = tr.at((ts + te) / 2);
        return k >= 0 && onnote(tr.fr[size_t(k)].key, key, lev);
    }
    k0 = std::max(k0, 0L);
    k1 = std::min(k1, long(tr.fr.size()));
    long on = 0, n = 0;
    for (long k = k0; k < k1; ++k, ++n) on += onnote(tr.fr[size_t(k)].key, key, lev);
    return n > 0 && 2 * on >= n;
}

double fold(double d) { return d - 12 * std::floor(d / 12 + 0.5); }

// Beats hit per line with the singer delay late; beats ending after upto are left out.
void tally(const Csheet& sh, const Cpitchtrack& tr, level lev, double delay, double upto, Cscore& s) {
    s.lines.assign(sh.lines.size(), Clinescore());
    s.beats = s.hit = 0;
    for (const Csnote& n : sh.notes) {
        if (n.free) continue;
        Clinescore& l = s.lines[n.line];
        for (int64_t b = n.beat; b < n.beat + n.beats; ++b) {
            const double ts = sh.time(b) + delay, te = sh.time(b + 1) + delay;
            if (te > upto) break;
            ++l.beats;
            ++s.beats;
            if (beathit(tr, ts, te, n.key, lev)) {
                ++l.hit;
                ++s.hit;
            }
        }
    }
}

void points(const Csheet& sh, Cscore& s) {
    size_t scored = 0;
    for (const Csline& l : sh.lines) scored += l.beats > 0;
    s.notes = s.bonus = 0;
    for (size_t i = 0; i < sh.lines.size(); ++i) {
        Clinescore& l = s.lines[i];
        const Csline& sl = sh.lines[i];
        l.points = 0;
        if (sl.beats > 0 && sh.beats > 0) {
            const double np = notepoints * double(l.hit) / double(sh.beats);
            const double bp = linepoints / double(scored) * double(l.hit) / double(sl.beats);
            l.points = np + bp;
            s.notes += np;
            s.bonus += bp;
        }
        l.rating = rating(l.hit, l.beats);
    }
    s.points = s.notes + s.bonus;
}

void offset(const Csheet& sh, const Cpitchtrack& tr, Cscore& s) {
    double sum = 0;
    s.voiced = 0;
    for (const Csnote& n : sh.notes) {
        if (n.free) continue;
        long k0 = std::max(0L, long(std::ceil((n.start + s.delay - pitcht0) / pitchstep)));
        long k1 = std::min(long(tr.fr.size()), long(std::ceil((n.end + s.delay - pitcht0) / pitchstep)));
        for (long k = k0; k < k1; ++k) {
            const Cpitch& f = tr.fr[size_t(k)];
            if (!f.voiced()) continue;
            sum += fold(double(f.key) - n.key) * 100;
            ++s.voiced;
        }
    }
    s.cents = s.voiced ? sum / double(s.voiced) : 0;
}

std::string jsonstr(const std::string& t) {
    std::string o = "\"";
    for (unsigned char c : t) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
                o += char(c);
            }
        }
    }
    return o + "\"";
}

std::string num(double v, int decimals) {
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, std::isfinite(v) ? v : 0.0);
    return b;
}

}  // namespace

bool parselevel(const std::string& s, level& l) {
    if (s == "easy") l = level::easy;
    else if (s == "medium") l = level::medium;
    else if (s == "hard") l = level::hard;
    else return false;
    return true;
}

const char* levelname(level l) { return l == level::easy ? "easy" : l == level::hard ? "hard" : "medium"; }

double tolerance(level l) { return l == level::easy ? 2 : l == level::hard ? 0.5 : 1; }

bool onnote(float key, int note, level lev) { return key > 0 && std::fabs(fold(double(key) - note)) <= tolerance(lev); }

const char* rating(int64_t hit, int64_t beats) {
    if (beats <= 0) return "";
    const double f = double(hit) / double(beats);
    return f >= 0.9 ? "perfect" : f >= 0.7 ? "good" : f >= 0.4 ? "ok" : "missed";
}

int Cscore::total() const { return int(std::clamp(std::floor(points + 0.5), 0.0, notepoints + linepoints)); }

long Csheet::lineat(double t) const {
    long at = -1;
    for (size_t i = 0; i < lines.size() && lines[i].start <= t; ++i) at = long(i);
    return at;
}

bool loadsheet(const Cmidfil& mf, int melody, Csheet& sh, std::string& err) {
    sh = Csheet();
    Cxopts o;
    o.melody = melody;
    Cxlyrics lyr;
    std::vector<Cusnote> us;
    Cxresult r = usplaced(mf, o, lyr, us);
    if (r.code != 0) {
        err = r.error;
        return false;
    }
    sh.mel = r.melody;
    if (!r.melody.fits()) {
        err = mf.path + ": " + (r.melody.chan < 0 ? std::string("the song has no notes to sing")
                                                 : "no melody fits the lyrics (" + meltext(r.melody) + ")");
        return false;
    }
    sh.gap = double(r.grid.gap) * 1000.0;
    sh.beat = r.grid.beat;
    size_t lyrline = size_t(-1);
    for (const Cusnote& u : us) {
        if (u.len <= 0) continue;
        if (sh.lines.empty() || u.line != lyrline) {
            lyrline = u.line;
            Csline l;
            l.text = u.line < lyr.lines.size() ? lyr.lines[u.line].text() : "";
            l.first = sh.notes.size();
            l.start = sh.time(u.start);
            sh.lines.push_back(l);
        }
        Csnote n;
        n.beat = u.start;
        n.beats = u.len;
        n.start = sh.time(u.start);
        n.end = sh.time(u.start + u.len);
        n.key = u.pitch + 60;
        n.free = u.kind == sungfree;
        n.line = sh.lines.size() - 1;
        n.text = u.text;
        Csline& l = sh.lines.back();
        ++l.count;
        l.end = n.end;
        if (!n.free) {
            l.beats += n.beats;
            sh.beats += n.beats;
        }
        sh.notes.push_back(n);
    }
    if (sh.beats == 0) {
        err = mf.path + ": the song has no notes to sing";
        return false;
    }
    return true;
}

Cscore score(const Csheet& sh, const Cpitchtrack& tr, level lev) {
    Cscore best;
    best.lev = lev;
    bool first = true;
    for (double d = 0; d <= maxdelay + 1; d += delaystep) {
        Cscore s;
        s.lev = lev;
        s.delay = d;
        tally(sh, tr, lev, d, 1e300, s);
        if (first || s.hit > best.hit) best = s;
        first = false;
    }
    points(sh, best);
    offset(sh, tr, best);
    return best;
}

Cscore scoreupto(const Csheet& sh, const Cpitchtrack& tr, level lev, double t, double delay) {
    Cscore s;
    s.lev = lev;
    s.delay = delay;
    tally(sh, tr, lev, delay, t, s);
    points(sh, s);
    return s;
}

std::string scorejson(const Csheet& sh, const Cscore& s, const std::string& take, const std::string& song) {
    std::string o = "{\"take\": " + jsonstr(take) + ", \"song\": " + jsonstr(song);
    o += ", \"difficulty\": \"" + std::string(levelname(s.lev)) + "\"";
    o += ", \"melody\": " + std::to_string(sh.mel.chan + 1);
    o += ", \"score\": " + std::to_string(s.total());
    o += ", \"notes\": " + num(s.notes, 0) + ", \"bonus\": " + num(s.bonus, 0);
    o += ", \"beats\": " + std::to_string(s.beats) + ", \"hit\": " + std::to_string(s.hit);
    o += ", \"delay_ms\": " + num(s.delay / 1000, 0) + ", \"cents\": " + num(s.cents, 1);
    o += ", \"lines\": [";
    for (size_t i = 0; i < sh.lines.size(); ++i) {
        const Csline& l = sh.lines[i];
        const Clinescore& c = i < s.lines.size() ? s.lines[i] : Clinescore();
        if (i) o += ", ";
        o += "{\"line\": " + std::to_string(i + 1) + ", \"start\": " + num(l.start / 1e6, 3) +
             ", \"end\": " + num(l.end / 1e6, 3) + ", \"text\": " + jsonstr(l.text) +
             ", \"beats\": " + std::to_string(l.beats) + ", \"hit\": " + std::to_string(c.hit) +
             ", \"score\": " + num(c.points, 0) + ", \"rating\": " + jsonstr(l.beats ? c.rating : "free") + "}";
    }
    return o + "]}\n";
}

std::string scoretext(const Csheet& sh, const Cscore& s) {
    char b[256];
    std::snprintf(b, sizeof b, "Score %d of 10000 (%s): notes %.0f, line bonus %.0f\n", s.total(), levelname(s.lev),
                  s.notes, s.bonus);
    std::string o = b;
    std::snprintf(b, sizeof b, "Beats hit %lld of %lld; the singer %+.0f cents, %.0f ms late (forgiven)\n",
                  static_cast<long long>(s.hit), static_cast<long long>(s.beats), s.cents, s.delay / 1000);
    o += b;
    o += "Line  Time    Rating   Score  Beats      Text\n";
    for (size_t i = 0; i < sh.lines.size(); ++i) {
        const Csline& l = sh.lines[i];
        const Clinescore& c = i < s.lines.size() ? s.lines[i] : Clinescore();
        const int secs = int(l.start / 1e6);
        std::snprintf(b, sizeof b, "%4zu  %02d:%02d   %-7s  %5.0f  %4lld/%-4lld  ", i + 1, secs / 60, secs % 60,
                      l.beats ? c.rating : "free", c.points, static_cast<long long>(c.hit),
                      static_cast<long long>(l.beats));
        o += b + l.text + "\n";
    }
    return o;
}
