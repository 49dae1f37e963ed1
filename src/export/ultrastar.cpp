// The beat grid: UltraStar places notes on one grid of equal beats (#BPM is four times the beats per
// minute) that starts #GAP milliseconds into the audio, while a song's notes follow its tempo map.
// A grid on the song's own sixteenths (finer if needed) is tried first and kept when every note's
// start and end land within 4 ms of their real times (usmaxerr less a margin); a song whose tempo changes, or whose
// notes fall off that grid, gets a 5 ms grid (#BPM 3000), on which rounding moves no edge by
// more than 2.5 ms. Every candidate is measured as a reader would compute it, from the texts written.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "export/formats.h"

namespace {

std::string bpmtext(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    std::string s = b;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Beats of every note on the grid; false when an edge misses its time by more than usmaxerr.
bool place(const std::vector<Csung>& sung, const std::string& bpm, int64_t gap, std::vector<Cusnote>& out,
           Cusgrid& g) {
    const double beat = 15000000.0 / std::strtod(bpm.c_str(), nullptr);  // µs
    if (!(beat > 0)) return false;
    out.clear();
    double worst = 0;
    int64_t prevend = 0;
    for (const Csung& s : sung) {
        int64_t b0 = std::llround((s.start - gap * 1000.0) / beat);
        int64_t b1 = std::llround((s.end - gap * 1000.0) / beat);
        b0 = std::max(b0, prevend);
        b1 = std::max(b1, b0);
        worst = std::max({worst, std::fabs(gap * 1000.0 + b0 * beat - s.start), std::fabs(gap * 1000.0 + b1 * beat - s.end)});
        out.push_back({s.kind, b0, b1 - b0, s.key - 60, s.line, s.text});
        prevend = b1;
    }
    g.bpm = bpm;
    g.gap = gap;
    g.beat = beat;
    g.maxerr = worst;
    return worst <= usmaxerr;
}

}  // namespace

double previewstart(const Cxlyrics& lyr) {
    // Lines compared by their letters alone, without case.
    std::vector<std::string> keys;
    for (const Cxline& l : lyr.lines) {
        std::string k;
        for (char c : l.text()) {
            unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || u >= 0x80) k += static_cast<char>(std::tolower(u));
        }
        keys.push_back(k);
    }
    size_t best = 0, bestn = 1;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].size() < 4) continue;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = keys[j] == keys[i];
        if (seen) continue;
        size_t n = static_cast<size_t>(std::count(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.end(), keys[i]));
        if (n > bestn) best = i, bestn = n;
    }
    return bestn > 1 ? lyr.lines[best].sylls.front().t : -1;
}

std::vector<Cusnote> usnotes(const Cxlyrics& lyr, const std::vector<Csung>& sung0, Cusgrid& g, double firsttempo) {
    // A note starts when its syllable is due, as the lyrics light it (the melody's note-on may lie
    // a few milliseconds off).
    std::vector<double> due;
    for (const Cxline& l : lyr.lines)
        for (const Cxsyl& y : l.sylls) due.push_back(y.t);
    // A syllable struck together with the one before it, or only spaces, is sung on that one's note.
    std::vector<Csung> sung;
    for (Csung s : sung0) {
        if (!s.extra && s.syl < due.size() && std::fabs(s.start - due[s.syl]) <= onsettol) {
            s.start = due[s.syl];
            s.end = std::max(s.end, s.start);
        }
        bool blank = s.text.find_first_not_of(" \t") == std::string::npos;
        if (!sung.empty() && !s.extra && sung.back().line == s.line &&
            (blank || std::fabs(s.start - sung.back().start) < 1000)) {
            sung.back().text += s.text;
            if (!blank) sung.back().end = std::max(sung.back().end, s.end);
            continue;
        }
        if (!sung.empty()) sung.back().end = std::max(std::min(sung.back().end, s.start), sung.back().start);
        sung.push_back(s);
    }
    // A piece with no length of its own (a letter whose next event comes at the same tick) is
    // held until the next note, so that it keeps its own time.
    for (size_t i = 0; i < sung.size(); ++i) {
        Csung& s = sung[i];
        if (s.end - s.start >= 1000) continue;
        const double next = i + 1 < sung.size() ? sung[i + 1].start : s.start + maxhold;
        if (next > s.start) s.end = std::min(next, s.start + maxhold);
    }
    g = Cusgrid();
    std::vector<Cusnote> notes;
    const double first = sung.empty() ? 0 : sung.front().start;
    bool ok = false;
    if (firsttempo > 0) {
        for (int m : {1, 2, 4, 3, 6, 8}) {
            std::string bpm = bpmtext(60e6 / firsttempo * m);
            double beat = 15000000.0 / std::strtod(bpm.c_str(), nullptr);
            if (beat < 2 * usmaxerr) break;
            // Beat 0 on a beat of the song's grid, at or before the first note.
            int64_t gap = std::llround(std::floor(first / beat) * beat / 1000.0);
            if (gap * 1000.0 > first) gap = static_cast<int64_t>(first / 1000.0);
            if (place(sung, bpm, gap, notes, g) && g.maxerr <= usmaxerr - 1000) {
                g.musical = ok = true;
                break;
            }
        }
    }
    if (!ok) place(sung, "3000", static_cast<int64_t>(std::floor(first / 1000.0)), notes, g);

    // A note too short for the grid would not be seen: it takes one beat where the next note leaves
    // room; else its text joins the note it starts with, or, failing that, the one before it.
    for (size_t i = 0; i < notes.size();) {
        Cusnote& n = notes[i];
        if (n.len > 0) {
            ++i;
            continue;
        }
        const bool hasnext = i + 1 < notes.size();
        if (!hasnext || notes[i + 1].start > n.start) {
            n.len = 1;
            ++i;
            continue;
        }
        // The last piece of a line struck with the next line's first: a beat of its own, taken from
        // the note before it or the one after it, so that it stays in its line.
        if (notes[i + 1].line != n.line) {
            Cusnote& next = notes[i + 1];
            if (i > 0 && notes[i - 1].line == n.line && notes[i - 1].len >= 2 &&
                notes[i - 1].start + notes[i - 1].len == n.start) {
                --notes[i - 1].len;
                --n.start;
                n.len = 1;
                ++i;
                continue;
            }
            if (next.len >= 2) {
                n.len = 1;
                ++next.start;
                --next.len;
                ++i;
                continue;
            }
        }
        if (notes[i + 1].line == n.line) {
            Cusnote& next = notes[i + 1];
            if (n.text != "~") next.text = n.text + (next.text == "~" ? "" : next.text);
        } else if (i > 0 && notes[i - 1].line == n.line) {
            if (n.text != "~") notes[i - 1].text = (notes[i - 1].text == "~" ? "" : notes[i - 1].text) + n.text;
        } else {
            ++i;
            continue;
        }
        notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return notes;
}

std::string wrultrastar(const Cxlyrics& lyr, const std::vector<Csung>& sung, const Cusmedia& media, Cusgrid* grid,
                        double firsttempo) {
    Cusgrid g;
    const std::vector<Cusnote> notes = usnotes(lyr, sung, g, firsttempo);
    std::string out = "#VERSION:1.0.0\n#TITLE:" + lyr.title + "\n#ARTIST:" + lyr.artist + "\n";
    if (!lyr.language.empty()) out += "#LANGUAGE:" + lyr.language + "\n";
    if (!lyr.year.empty()) out += "#YEAR:" + lyr.year + "\n";
    if (!lyr.genre.empty()) out += "#GENRE:" + lyr.genre + "\n";
    out += "#MP3:" + media.audio + "\n#AUDIO:" + media.audio + "\n";
    if (!media.cover.empty()) out += "#COVER:" + media.cover + "\n";
    if (!media.background.empty()) out += "#BACKGROUND:" + media.background + "\n";
    if (!media.video.empty()) out += "#VIDEO:" + media.video + "\n";
    if (const double p = previewstart(lyr); p >= 0) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", p / 1e6);
        out += std::string("#PREVIEWSTART:") + b + "\n";
    }
    out += "#BPM:" + g.bpm + "\n#GAP:" + std::to_string(g.gap) + "\n";
    for (size_t i = 0; i < notes.size(); ++i) {
        const Cusnote& n = notes[i];
        if (i > 0 && n.line != notes[i - 1].line)
            out += "- " + std::to_string(notes[i - 1].start + notes[i - 1].len) + "\n";
        out += std::string(1, n.kind) + " " + std::to_string(n.start) + " " + std::to_string(n.len) + " " +
               std::to_string(n.kind == sungfree ? 0 : n.pitch) + " " + n.text + "\n";
    }
    out += "E\n";
    if (grid) *grid = g;
    return out;
}
