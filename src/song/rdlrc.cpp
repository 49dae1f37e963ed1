// LRC lyrics: "[mm:ss.xx]text" lines (several time tags: the line at each of them), "[ti:...]" tags,
// and, in enhanced files, "<mm:ss.xx>" before each word. A timed line without text ends the one
// before it; "[offset:+ms]" moves every time earlier by that much.
#include <algorithm>
#include <cmath>

#include "song/song.h"
#include "song/songtext.h"

namespace {

using namespace songtext;

bool digits(const std::string& s, size_t a, size_t b) {
    if (a >= b) return false;
    for (size_t i = a; i < b; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "mm:ss", "mm:ss.x", "mm:ss.xx", "mm:ss.xxx" (or ":" before the fraction), in µs.
bool lrcstamp(const std::string& s0, double& us) {
    const std::string s = trim(s0);
    const size_t c = s.find(':');
    if (c == std::string::npos || c > 4 || !digits(s, 0, c)) return false;
    size_t f = s.find_first_of(".:", c + 1);
    const size_t se = f == std::string::npos ? s.size() : f;
    if (se - c - 1 > 2 || !digits(s, c + 1, se)) return false;
    const double mins = std::stod(s.substr(0, c)), secs = std::stod(s.substr(c + 1, se - c - 1));
    if (secs >= 60) return false;
    double frac = 0;
    if (f != std::string::npos) {
        const size_t n = s.size() - f - 1;
        if (n > 6 || !digits(s, f + 1, s.size())) return false;
        frac = std::stod(s.substr(f + 1)) / std::pow(10.0, double(n));
    }
    us = (mins * 60 + secs + frac) * 1e6;
    return true;
}

struct Cpiece {
    double t;  // µs as the file writes it
    std::string text;
};

// One timed line: the text before any word stamp, then each stamp with the text after it.
struct Centry {
    double t;
    std::string pre;
    std::vector<Cpiece> words;
    bool blank() const {
        if (!trim(pre).empty()) return false;
        for (const Cpiece& p : words)
            if (!trim(p.text).empty()) return false;
        return true;
    }
};

// The text after a line's time tags, split at its word stamps ("<mm:ss.xx>", and "[mm:ss.xx]"
// once the text has begun, as some editors write them).
void words(const std::string& rest, Centry& e) {
    std::string* into = &e.pre;
    for (size_t i = 0; i < rest.size();) {
        const char open = rest[i];
        if (open == '<' || (open == '[' && (!e.words.empty() || !trim(e.pre).empty()))) {
            const size_t close = rest.find(open == '<' ? '>' : ']', i + 1);
            double t = 0;
            if (close != std::string::npos && lrcstamp(rest.substr(i + 1, close - i - 1), t)) {
                e.words.push_back({t, {}});
                into = &e.words.back().text;
                i = close + 1;
                continue;
            }
        }
        *into += rest[i++];
    }
}

}  // namespace

bool rdlrc(const std::string& path, const std::string& bytes, const Csongopts& o, Csong& s, std::string& err) {
    bool bom = false;
    std::string text;
    std::vector<std::string> raw;
    if (!textlines(path, bytes, text, bom, raw, err)) return false;
    const std::string enc = chooseenc(o.encoding, "", bom, text);

    Csong out;
    out.fmt = songfmt::lrc;
    out.path = path;
    out.encoding = enc;
    Cxlyrics& lyr = out.lyr;
    double offset = 0, length = 0;
    std::vector<Centry> entries;
    size_t pieces = 0;
    for (size_t n = 1; n <= raw.size(); ++n) {
        const std::string l = trim(decodeline(raw[n - 1], enc));
        std::vector<double> times;
        size_t i = 0;
        while (i < l.size() && l[i] == '[') {
            const size_t close = l.find(']', i);
            if (close == std::string::npos) break;
            const std::string in = l.substr(i + 1, close - i - 1);
            double t = 0;
            if (lrcstamp(in, t)) {
                times.push_back(t);
            } else if (times.empty()) {
                // A tag line: "[ti:Title]".
                const size_t colon = in.find(':');
                if (colon == std::string::npos) break;
                std::string key = in.substr(0, colon);
                for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                key = trim(key);
                const std::string v = trim(in.substr(colon + 1));
                if (key == "ti") lyr.title = v;
                else if (key == "ar") lyr.artist = v;
                else if (key == "al") lyr.album = v;
                else if (key == "la" || key == "lang") lyr.language = language(v);
                else if (key == "by") lyr.by = v;
                else if (key == "length") {
                    double x = 0;
                    if (lrcstamp(v, x)) length = x;
                } else if (key == "offset") {
                    double x = 0;
                    if (!number(v, x) || std::fabs(x) > 86400e3) {
                        err = at(path, n, "the offset is not a number of milliseconds");
                        return false;
                    }
                    offset = x * 1000;
                }
                break;
            } else {
                break;
            }
            i = close + 1;
        }
        if (times.empty()) continue;
        Centry e{0, {}, {}};
        words(l.substr(i), e);
        // A line at several times keeps its words' places within it at each.
        for (double t : times) {
            pieces += 1 + e.words.size();
            if (pieces > maxsongnotes) {
                err = at(path, n, "more than " + std::to_string(maxsongnotes) + " lines and words");
                return false;
            }
            Centry c = e;
            c.t = t;
            for (Cpiece& p : c.words) p.t += t - times.front();
            entries.push_back(std::move(c));
        }
    }
    if (entries.empty()) {
        err = path + ": no timed lyrics lines (\"[mm:ss.xx]\" before the text)";
        return false;
    }
    // Positive offsets show the lyrics earlier.
    auto shift = [&](double t) { return std::max(0.0, t - offset); };
    std::stable_sort(entries.begin(), entries.end(), [](const Centry& a, const Centry& b) { return a.t < b.t; });

    double lastend = -1, end = 0;
    bool pause = false;
    for (const Centry& e : entries) {
        const double t = shift(e.t);
        if (e.blank()) {
            if (!lyr.lines.empty()) {
                pause = true;
                lastend = std::max(lastend, t);
                end = std::max(end, t);
            }
            continue;
        }
        Cxline xl;
        double prev = t;
        if (!trim(e.pre).empty() || e.words.empty()) xl.sylls.push_back({0, t, e.pre});
        double lineend = -1;
        for (size_t k = 0; k < e.words.size(); ++k) {
            const Cpiece& p = e.words[k];
            // Stamps that run backwards are taken as meant at the same time.
            const double wt = std::max(shift(p.t), prev);
            prev = wt;
            if (trim(p.text).empty() && k + 1 == e.words.size()) {
                lineend = wt;
                xl.sylls.push_back({0, wt, p.text});  // its spaces only; tidyline drops it
                continue;
            }
            xl.sylls.push_back({0, wt, p.text});
        }
        tidyline(xl, true);
        if (xl.sylls.empty()) continue;
        const double start = xl.sylls.front().t;
        xl.para = !lyr.lines.empty() && (pause || (lastend >= 0 && start - lastend >= pauseus));
        pause = false;
        // A line without an end stamp is sung for as long as it takes: no pause known after it.
        lastend = lineend;
        end = std::max({end, lineend, xl.sylls.back().t});
        lyr.lines.push_back(std::move(xl));
    }
    if (lyr.lines.empty()) {
        err = path + ": the timed lines hold no lyrics";
        return false;
    }
    // A last line without an end is held as long as a syllable is when nothing ends it.
    const double last = lyr.lines.back().sylls.back().t;
    if (end <= last) end = last + maxhold;
    lyr.end = std::max(end, length);
    standins(lyr, path);

    if (!o.audio.empty()) {
        if (!useraudio(o.audio, out.audio, err)) return false;
    } else {
        out.audio = audiobeside(path);
    }
    s = std::move(out);
    return true;
}

bool rdlrc(const std::string& path, const Csongopts& o, Csong& s, std::string& err) {
    std::string bytes;
    if (!readall(path, bytes, err)) return false;
    return rdlrc(path, bytes, o, s, err);
}
