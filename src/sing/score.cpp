#include "sing/score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/export.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"

namespace {

// Hits of one beat: frames of the beat with the voice on the note against its other frames; an
// unvoiced frame before gs or from ge (the note's attack and release) does not count. A beat
// shorter than a frame takes the one nearest its middle.
bool beathit(const Cpitchtrack& tr, double ts, double te, double gs, double ge, int key, level lev) {
    long k0 = long(std::ceil((ts - pitcht0) / pitchstep));
    long k1 = long(std::ceil((te - pitcht0) / pitchstep));
    if (k0 >= k1) {
        const long k = tr.at((ts + te) / 2);
        return k >= 0 && onnote(tr.fr[size_t(k)].key, key, lev);
    }
    k0 = std::max(k0, 0L);
    k1 = std::min(k1, long(tr.fr.size()));
    long on = 0, n = 0;
    for (long k = k0; k < k1; ++k) {
        const Cpitch& f = tr.fr[size_t(k)];
        const bool hit = onnote(f.key, key, lev);
        const double t = Cpitchtrack::time(size_t(k));
        on += hit;
        n += hit || f.voiced() || (t >= gs && t < ge);
    }
    return n > 0 && 2 * on >= n;
}

double fold(double d) { return d - 12 * std::floor(d / 12 + 0.5); }

// Beats hit per line with the singer delay late; beats ending after upto are left out.
void tally(const Csheet& sh, const Cpitchtrack& tr, level lev, double delay, double upto, Cscore& s) {
    s.lines.assign(sh.lines.size(), Clinescore());
    s.beats = s.hit = 0;
    for (const Csnote& n : sh.notes) {
        if (n.free || n.beats <= 0) continue;
        Clinescore& l = s.lines[n.line];
        const double len = n.end - n.start, step = len / double(n.beats);
        const double gs = n.start + delay + std::min(attackus, len / 3);
        const double ge = n.end + delay - std::min(releaseus, len / 3);
        for (int64_t b = 0; b < n.beats; ++b) {
            const double ts = n.start + delay + double(b) * step, te = ts + step;
            if (te > upto) break;
            ++l.beats;
            ++s.beats;
            if (beathit(tr, ts, te, gs, ge, n.key, lev)) {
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

int tolerance(level l) { return l == level::easy ? 2 : l == level::hard ? 0 : 1; }

bool onnote(float key, int note, level lev) {
    return key > 0 && std::fabs(fold(std::round(double(key)) - note)) <= tolerance(lev);
}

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

bool Cplayed::asis() const {
    for (const Cseg& g : segs)
        if (g.key != 0 || g.speed != 1) return false;
    return true;
}

double Cplayed::played(double w) const {
    if (segs.empty()) return w;
    if (w <= segs[0].from) return w / segs[0].speed;
    double p = segs[0].from / segs[0].speed;
    for (size_t i = 0; i < segs.size(); ++i) {
        const double from = segs[i].from, to = i + 1 < segs.size() ? segs[i + 1].from : w;
        if (w <= from) break;
        p += (std::min(w, to) - from) / segs[i].speed;
    }
    return p;
}

int Cplayed::keyat(double w) const {
    int k = segs.empty() ? 0 : segs[0].key;
    for (const Cseg& g : segs)
        if (g.from <= w) k = g.key;
    return k;
}

void playsheet(Csheet& sh, const Cplayed& pl) {
    sh.played = pl;
    if (pl.asis()) return;
    const bool drums = sh.mel.chan == drumchan;
    for (Csnote& n : sh.notes) {
        if (!drums && !n.free) n.key = std::clamp(n.key + pl.keyat(n.start), 0, 127);
        n.start = pl.played(n.start);
        n.end = pl.played(n.end);
    }
    for (Csline& l : sh.lines) {
        l.start = pl.played(l.start);
        l.end = pl.played(l.end);
    }
    for (Cmelnote& m : sh.mel.notes) {
        if (!drums) m.key = std::clamp(m.key + pl.keyat(m.on), 0, 127);
        m.on = pl.played(m.on);
        m.off = pl.played(m.off);
    }
}

bool mksheet(std::vector<Csnote> notes, const std::vector<std::string>& texts, double beat, Csheet& sh) {
    sh.notes.clear();
    sh.lines.clear();
    sh.beats = 0;
    sh.beat = beat;
    size_t lyrline = size_t(-1);
    for (Csnote& n : notes) {
        if (!(n.end > n.start)) continue;
        if (n.beats <= 0) n.beats = beat > 0 ? std::max<int64_t>(1, std::llround((n.end - n.start) / beat)) : 1;
        if (sh.lines.empty() || n.line != lyrline) {
            lyrline = n.line;
            Csline l;
            l.text = n.line < texts.size() ? texts[n.line] : "";
            l.first = sh.notes.size();
            l.start = n.start;
            sh.lines.push_back(l);
        }
        n.line = sh.lines.size() - 1;
        Csline& l = sh.lines.back();
        ++l.count;
        l.end = std::max(l.end, n.end);
        if (!n.free) {
            l.beats += n.beats;
            sh.beats += n.beats;
        }
        sh.notes.push_back(n);
    }
    return sh.beats > 0;
}

bool loadsheet(const Cmidfil& mf, int melody, Csheet& sh, std::string& err) {
    sh = Csheet();
    if (melody == drumchan) {
        err = mf.path + ": channel 10 is the drums, not a melody to sing";
        return false;
    }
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
    std::vector<Csnote> notes;
    for (const Cusnote& u : us) {
        if (u.len <= 0) continue;
        Csnote n;
        n.beat = u.start;
        n.beats = u.len;
        n.start = sh.time(u.start);
        n.end = sh.time(u.start + u.len);
        n.key = u.pitch + 60;
        n.free = u.kind == sungfree;
        n.line = u.line;
        n.text = u.text;
        notes.push_back(n);
    }
    std::vector<std::string> texts;
    for (const auto& l : lyr.lines) texts.push_back(l.text());
    Cmelody mel = sh.mel;
    const double gap = sh.gap, beat = sh.beat;
    sh.played = Cplayed();
    if (!mksheet(std::move(notes), texts, beat, sh)) {
        err = mf.path + ": the song has no notes to sing";
        return false;
    }
    sh.gap = gap;
    sh.mel = mel;
    return true;
}

Cscore score(const Csheet& sh, const Cpitchtrack& tr, level lev) {
    Cscore best;
    best.lev = lev;
    // Nearest first, late before early: of delays that hit as many beats the smallest is kept.
    const int steps = int(maxdelay / delaystep + 0.5);
    for (int i = 0; i <= 2 * steps; ++i) {
        const double d = (i % 2 ? 1 : -1) * double((i + 1) / 2) * delaystep;
        Cscore s;
        s.lev = lev;
        s.delay = d;
        tally(sh, tr, lev, d, 1e300, s);
        if (i == 0 || s.hit > best.hit) best = s;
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
    const Cplayed::Cseg first = sh.played.segs.empty() ? Cplayed::Cseg() : sh.played.segs.front();
    o += ", \"key\": " + std::to_string(first.key) + ", \"speed\": " + std::to_string(std::lround(first.speed * 100));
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
    std::snprintf(b, sizeof b, "Beats hit %lld of %lld; the singer %+.0f cents, %.0f ms %s (forgiven)\n",
                  static_cast<long long>(s.hit), static_cast<long long>(s.beats), s.cents, std::fabs(s.delay) / 1000,
                  s.delay < 0 ? "early" : "late");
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
