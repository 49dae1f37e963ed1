/*
 * Reads and writes the small key-and-tempo note kept beside a take, derives the names of the files
 * kept beside it, and scores a take by chaining the song's loading, its sheet, the key and tempo
 * it was played in, pitch tracking and scoring. readkeys and keystext are each other's inverse:
 * the note keystext writes reads back into the same segments, with speeds rounded to whole
 * percent. The result of scoretake is what savescore writes as JSON.
 */
#include "sing/take.h"

#include "sing/songsheet.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "export/export.h"
#include "song/section.h"
#include "midi/midfil.h"

namespace {

// Bounds for key (semitones) and speed (percent) in the keys note, both ends included.
constexpr int minkey = -12, maxkey = 12, minpct = 50, maxpct = 150;

// Parses a whole string as a double: trailing text such as "3x" fails, and so do infinities and
// NaN, which from_chars would otherwise accept.
bool num(const std::string& s, double& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// An integer in [lo, hi] written as any number whose value is whole: "3", "3.0" and "3e0" all give
// 3, while "2.5" fails and so does "13" against maxkey.
bool whole(const std::string& s, int lo, int hi, int& v) {
    double d = 0;
    if (!num(s, d) || d != std::floor(d) || d < lo || d > hi) return false;
    v = int(d);
    return true;
}

}  // namespace

// The extension is the last dot after the last slash, unless that dot opens the file name:
// "DIR/take3.wav" drops ".wav", while "DIR/.take" keeps its whole name and gives
// "DIR/.take.score.json".
std::string scorepath(const std::string& take) {
    const size_t slash = take.rfind('/'), dot = take.rfind('.');
    const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (ext ? take.substr(0, dot) : take) + ".score.json";
}

std::string keyspath(const std::string& take) { return take + ".keys"; }

// pl is emptied first, so a failure leaves the caller with no segments rather than half a file's
// worth.
bool readkeys(const std::string& path, Cplayed& pl, std::string& err) {
    pl = Cplayed();
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = path + ": cannot be read";
        return false;
    }
    // key and speed start at the written key and full speed, so a note missing either line keeps
    // that value.
    int key = 0, pct = 100;
    Cplayed segs;
    std::string line;
    size_t n = 0;
    while (std::getline(f, line)) {
        // The note is refused beyond 10 000 lines or any line over 4 096 bytes.
        if (++n > 10000 || line.size() > 4096) {
            err = path + ": not a note of key and tempo";
            return false;
        }
        // A trailing carriage return is dropped so a note with CRLF endings reads the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        // Blank lines, lines without '=' and unknown keys such as the "changed" line keystext
        // writes are passed over.
        if (line.empty() || eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        bool ok = true;
        if (k == "key") {
            ok = whole(v, minkey, maxkey, key);
        } else if (k == "speed") {
            ok = whole(v, minpct, maxpct, pct);
        } else if (k == "played") {
            // Three words: seconds, key, percent; e.g. "12.5 -2 90" becomes a segment from 12 500
            // 000 µs in key -2 at speed 0.9.
            std::istringstream in(v);
            std::string a, b, c;
            double at = 0;
            int sk = 0, sp = 100;
            // Each segment must start at or after the one before, keeping the segments in order as
            // Cplayed requires.
            ok = bool(in >> a >> b >> c) && num(a, at) && at >= 0 && whole(b, minkey, maxkey, sk) &&
                 whole(c, minpct, maxpct, sp) && (segs.segs.empty() || at * 1e6 >= segs.segs.back().from);
            if (ok) segs.segs.push_back({at * 1e6, sk, sp / 100.0});
        }
        if (!ok) {
            err = path + ": line " + std::to_string(n) + ": \"" + line.substr(0, 60) + "\" is not a key (-12 to 12), " +
                  "a tempo (50 to 150 %) or a change of them";
            return false;
        }
    }
    // getline stops both at the end and on an error; bad() tells a read error from the normal end.
    if (f.bad()) {
        err = path + ": cannot be read";
        return false;
    }
    // The first segment is made to start at 0 whatever it says, so every written time falls in a
    // segment; key= and speed= lines then count for nothing.
    if (!segs.segs.empty()) {
        segs.segs.front().from = 0;
        pl = segs;
    } else {
        pl = Cplayed(key, pct / 100.0);
    }
    return true;
}

// Writes the note readkeys reads: key and speed from the last segment (key 0 at 100 % when pl is
// empty), and with changed every segment as a played line.
std::string keystext(const Cplayed& pl, bool changed) {
    const Cplayed::Cseg last = pl.segs.empty() ? Cplayed::Cseg() : pl.segs.back();
    std::string o = "key=" + std::to_string(last.key) + "\nspeed=" + std::to_string(std::lround(last.speed * 100)) + "\n";
    if (changed) {
        o += "changed=while recording\n";
        char b[96];
        for (const Cplayed::Cseg& g : pl.segs) {
            // Seconds with three decimals keep times to the millisecond; speed is rounded to whole
            // percent, the only form readkeys accepts.
            std::snprintf(b, sizeof b, "played=%.3f %d %ld\n", g.from / 1e6, g.key, std::lround(g.speed * 100));
            o += b;
        }
    }
    return o;
}

bool scoretake(const std::string& take, const std::string& song, int melody, level lev, const Cplayed& played,
               Ctakescore& out, const std::function<void(double)>& progress) {
    out = Ctakescore();
    Csong sng;
    Csongopts so;
    so.melody = melody;
    if (!opensong(song, so, sng, out.error)) {
        out.code = 1;
        return false;
    }
    // Sung, and so recorded, from the song's start (#START) on.
    cutsection(sng);
    if (!songsheet(sng, melody, out.sheet, out.error)) {
        out.code = 2;
        return false;
    }
    // The sheet is moved to the key and tempo heard before scoring, so the voice is compared with
    // what the singer heard rather than what is written.
    playsheet(out.sheet, played);
    Cpitchtrack tr;
    if (!trackwav(take, tr, out.error, progress)) {
        out.code = 1;
        return false;
    }
    out.score = score(out.sheet, tr, lev);
    return true;
}

bool savescore(const Ctakescore& ts, const std::string& take, const std::string& song, std::string& err) {
    return wrtextfile(scorepath(take), scorejson(ts.sheet, ts.score, take, song), err);
}
