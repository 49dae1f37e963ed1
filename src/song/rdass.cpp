// ASS and SSA karaoke: the Dialogue lines of [Events], in the field order of its Format line, each
// with "{\k20}" (or \kf, \K, \ko) before a syllable: how long that syllable lasts, in centiseconds,
// the first starting at the line's Start. Other override tags are drawing, not text. Comments
// are not sung, except the "karaoke" ones of a file whose Dialogues a template made ("fx").
#include <algorithm>
#include <cmath>

#include "song/song.h"
#include "song/songtext.h"

namespace {

using namespace songtext;

// Changes ASCII letters only; other bytes, such as UTF-8 sequences, pass unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// "h:mm:ss.cc" (any number of fraction digits), in µs.
bool asstamp(const std::string& s0, double& us) {
    // Each of the three fields needs a digit and takes at most six, so a seventh digit fails at
    // the separator check. "0:01:02.50" gives parts 0, 1, 2 and fraction 0.5, so 62.5e6 µs.
    // Minutes and seconds are not bounded by 60.
    const std::string s = trim(s0);
    double part[3] = {0, 0, 0};
    size_t k = 0, i = 0;
    for (; k < 3; ++k) {
        size_t b = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - b < 6) part[k] = part[k] * 10 + (s[i++] - '0');
        if (i == b) return false;
        if (k < 2) {
            if (i >= s.size() || s[i] != ':') return false;
            ++i;
        }
    }
    double frac = 0, scale = 0.1;
    // The fraction may follow '.' or ','. Anything after it, or more digits than the scale limit
    // takes, rejects the stamp.
    if (i < s.size()) {
        if (s[i] != '.' && s[i] != ',') return false;
        for (++i; i < s.size() && scale > 1e-9; ++i, scale /= 10) {
            if (s[i] < '0' || s[i] > '9') return false;
            frac += (s[i] - '0') * scale;
        }
        if (i < s.size()) return false;
    }
    us = ((part[0] * 60 + part[1]) * 60 + part[2] + frac) * 1e6;
    return true;
}

struct Cpiece {
    double t;
    std::string text;
    // The row is 0 for text before the first \N and one more at each \N.
    size_t row;  // the Dialogue's rows, split at \N
};

// The syllables of a Dialogue's text starting at t0 (µs).
std::vector<Cpiece> syllables(const std::string& text, double t0) {
    // The first piece holds whatever comes before the first \k tag and may stay empty. Each \k tag
    // opens a piece at acc and moves acc on by its centiseconds. "{\k20}Hel{\k30}lo" at t0 = 1 s
    // gives "" at 1 s, "Hel" at 1 s and "lo" at 1.2 s, leaving acc at 1.5 s.
    std::vector<Cpiece> out{{t0, {}, 0}};
    double acc = t0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '{') {
            const size_t close = text.find('}', i);
            if (close == std::string::npos) break;  // an open block hides the rest of the line
            for (size_t j = i + 1; j < close;) {
                if (text[j] != '\\') {
                    ++j;
                    continue;
                }
                size_t a = ++j;
                while (j < close && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z'))) ++j;
                const std::string tag = text.substr(a, j - a);
                // Other tags are passed over: the loop steps a character at a time to the next
                // backslash, skipping their arguments.
                if (tag != "k" && tag != "kf" && tag != "K" && tag != "ko") continue;
                double cs = 0;
                size_t d = j;
                while (j < close && text[j] >= '0' && text[j] <= '9' && j - d < 7) cs = cs * 10 + (text[j++] - '0');
                // A \k without a number opens no piece and moves no time.
                if (j == d) continue;
                out.push_back({acc, {}, out.back().row});
                acc += cs * 1e4;
            }
            i = close + 1;
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            if (e == 'N') {
                // The new row's piece takes the current piece's time, not acc, so text after \N
                // shares that timing until the next \k.
                out.push_back({out.back().t, {}, out.back().row + 1});
                i += 2;
                continue;
            }
            // \n (soft break) and \h (hard space) become plain spaces; any other backslash is kept
            // as text.
            if (e == 'n' || e == 'h') {
                out.back().text += ' ';
                i += 2;
                continue;
            }
        }
        out.back().text += c;
        ++i;
    }
    return out;
}

struct Cdialogue {
    double start, end;
    std::string text;
    bool comment;
    std::string effect;
};

}  // namespace

// Parses the whole file before building anything and assigns s only at the end, so a failure
// leaves the caller's song as it was.
bool rdass(const std::string& path, const std::string& bytes, const Csongopts& o, Csong& s, std::string& err) {
    bool bom = false;
    std::string text;
    std::vector<std::string> raw;
    if (!textlines(path, bytes, text, bom, raw, err)) return false;
    const std::string enc = chooseenc(o.encoding, "", bom, text);

    Csong out;
    out.fmt = songfmt::ass;
    out.path = path;
    out.encoding = enc;
    Cxlyrics& lyr = out.lyr;
    std::string section, title, audiofile;
    // The standard ASS field order, used until a Format line replaces it; fstart, fend and feffect
    // are its indexes.
    std::vector<std::string> format = {"layer", "start", "end", "style", "name", "marginl", "marginr", "marginv", "effect", "text"};
    size_t fstart = 1, fend = 2, feffect = 8;
    bool events = false;
    std::vector<Cdialogue> dialogues;
    size_t count = 0;
    for (size_t n = 1; n <= raw.size(); ++n) {
        const std::string l = trim(decodeline(raw[n - 1], enc));
        if (l.empty() || l[0] == ';') continue;
        if (l[0] == '[') {
            section = lower(l);
            events = events || section == "[events]";
            continue;
        }
        const size_t colon = l.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = lower(trim(l.substr(0, colon)));
        const std::string v = trim(l.substr(colon + 1));
        if (section == "[script info]" && key == "title") {
            title = v;
        } else if (section == "[aegisub project garbage]" && key == "audio file") {
            audiofile = v;
        } else if (section == "[events]" && key == "format") {
            format.clear();
            for (size_t i = 0; i <= v.size();) {
                size_t e = v.find(',', i);
                if (e == std::string::npos) e = v.size();
                format.push_back(lower(trim(v.substr(i, e - i))));
                i = e + 1;
            }
            // pos gives format.size() for a missing field; a missing Effect then leaves every
            // effect empty.
            auto pos = [&](const char* f) { return size_t(std::find(format.begin(), format.end(), f) - format.begin()); };
            fstart = pos("start");
            fend = pos("end");
            feffect = pos("effect");
            if (fstart >= format.size() || fend >= format.size() || format.back() != "text") {
                err = at(path, n, "the Format line needs Start, End and, last, Text");
                return false;
            }
        } else if (section == "[events]" && (key == "dialogue" || key == "comment")) {
            // The text is the last field and may hold commas itself.
            std::vector<std::string> f;
            size_t i = 0;
            // f gets one entry per field but the last. Text is last and Start and End are other
            // fields, so their indexes fall within f.
            for (size_t k = 0; k + 1 < format.size(); ++k) {
                size_t e = v.find(',', i);
                if (e == std::string::npos) {
                    err = at(path, n, "the Dialogue line has fewer fields than its Format line");
                    return false;
                }
                f.push_back(v.substr(i, e - i));
                i = e + 1;
            }
            Cdialogue d;
            d.comment = key == "comment";
            d.effect = feffect < f.size() ? lower(trim(f[feffect])) : std::string();
            // Comments not marked karaoke are dropped before their times are read, so a malformed
            // one does not fail the file.
            if (d.comment && d.effect != "karaoke") continue;
            if (!asstamp(f[fstart], d.start) || !asstamp(f[fend], d.end)) {
                err = at(path, n, "the Dialogue line's Start or End is not a time (h:mm:ss.cc)");
                return false;
            }
            d.text = v.substr(i);
            if (++count > maxsongnotes) {
                err = at(path, n, "more than " + std::to_string(maxsongnotes) + " Dialogue lines");
                return false;
            }
            dialogues.push_back(std::move(d));
        }
    }
    // An [Events] header alone is enough here; one with no usable lines fails below for holding no
    // lyrics.
    if (!events) {
        err = path + ": no [Events] section: not an ASS or SSA subtitle file";
        return false;
    }
    // Karaoke effects made from templates keep the timed lines as Comments marked "karaoke" and draw
    // them with generated "fx" Dialogues, each a piece of a syllable: the Comments are the lyrics then.
    const bool fx = std::any_of(dialogues.begin(), dialogues.end(), [](const Cdialogue& d) { return !d.comment && d.effect == "fx"; });
    // With fx, only the generated fx Dialogues are removed, keeping karaoke Comments and any other
    // Dialogues; without fx, every Comment goes.
    dialogues.erase(std::remove_if(dialogues.begin(), dialogues.end(),
                                   [fx](const Cdialogue& d) { return fx ? d.comment == false && d.effect == "fx" : d.comment; }),
                    dialogues.end());
    // The sort is stable, so Dialogues starting together keep file order.
    std::stable_sort(dialogues.begin(), dialogues.end(), [](const Cdialogue& a, const Cdialogue& b) { return a.start < b.start; });

    double lastend = -1;
    size_t syls = 0;
    for (const Cdialogue& d : dialogues) {
        std::vector<Cpiece> p = syllables(d.text, d.start);
        // Every piece counts against the limit, empty ones included.
        syls += p.size();
        if (syls > maxsongnotes) {
            err = path + ": more than " + std::to_string(maxsongnotes) + " syllables";
            return false;
        }
        bool first = true;
        // Rows in p never decrease and rise by one at a time, so every row up to the last has at
        // least one piece and k reaches the end.
        for (size_t row = 0, k = 0; k < p.size(); ++row) {
            Cxline xl;
            for (; k < p.size() && p[k].row == row; ++k) xl.sylls.push_back({0, p[k].t, std::move(p[k].text)});
            tidyline(xl, true);
            if (xl.sylls.empty()) continue;
            // Only a Dialogue's first row with lyrics may start a paragraph, and only after a gap
            // of at least pauseus since the latest end of earlier Dialogues that gave lines.
            // lastend is a maximum, so an overlapping long Dialogue hides the gap.
            xl.para = first && lastend >= 0 && xl.sylls.front().t - lastend >= pauseus;
            first = false;
            lyr.lines.push_back(std::move(xl));
        }
        // A Dialogue that gave no line leaves lastend as it was.
        if (!first) lastend = std::max(lastend, d.end);
    }
    if (lyr.lines.empty()) {
        err = path + ": no Dialogue line holds lyrics";
        return false;
    }
    lyr.end = lastend;
    const std::string lt = lower(title);
    // Placeholder titles that editors write count as no title.
    if (lt != "default aegisub file" && lt != "<untitled>" && lt != "untitled") lyr.title = title;
    standins(lyr, path);

    // Audio given in the options wins. Otherwise a file beside the subtitles is used, then the
    // project's Audio File resolved against this path, unless that value starts with '?'.
    if (!o.audio.empty()) {
        if (!useraudio(o.audio, out.audio, err)) return false;
    } else {
        out.audio = audiobeside(path);
        if (out.audio.empty() && !audiofile.empty() && audiofile[0] != '?') out.audio = resolve(path, audiofile);
    }
    s = std::move(out);
    return true;
}

bool rdass(const std::string& path, const Csongopts& o, Csong& s, std::string& err) {
    std::string bytes;
    // Reads the whole file into memory, then parses it with the overload above.
    if (!readall(path, bytes, err)) return false;
    return rdass(path, bytes, o, s, err);
}
