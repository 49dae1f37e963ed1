/*
 * Finds the MIDI channel that carries the sung tune and ties its notes to the lyric syllables.
 * Each channel's note events become timed notes, and a single voice keeps the highest of notes
 * struck together. Each channel is then described by its track names, median key, share of chords
 * and how much of its span it sounds. Syllables are paired with onsets after a median lag is
 * allowed for. Channels are ranked by matched share, precision and naming. singnotes then gives
 * each syllable its note, or a free time, plus the notes it is held over. tunes ranks channels
 * without using lyrics.
 */
#include "export/melody.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "midi/songtime.h"

namespace {

struct Cnoteev {
    uint32_t tick;
    bool on;
    int key;
    uint32_t order;
};

struct Cchannotes {
    std::vector<Cmelnote> all;  // every note, by onset
    // Set when a note-on of this channel sits on the lyrics track of a song with lyrics.
    bool lyrtrack = false;
    std::vector<size_t> tracks;  // holding its note-ons
    // The tick of the earliest program change seen on the channel. program holds its value, or -1
    // when there is none.
    uint32_t progtick = UINT32_MAX;
    int program = -1;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool has(const std::string& s, const char* w) { return s.find(w) != std::string::npos; }

// +1 when a track name says the sung line, -1 an accompaniment or a backing part, 0 nothing.
int nameverdict(const std::string& name) {
    const std::string n = lower(name);
    if (n.empty()) return 0;
    // Accompaniment words are checked first, so "Lead guitar" gives -1 although "lead" alone would
    // give +1. Matching is by substring in the lowercased name.
    for (const char* w : {"backing", "backup", "back vo", "harmon", "choir", "chorus", "oohs", "aahs", "second",
                          "2nd", "synth voice", "bass", "drum", "perc", "guitar", "gtr", "piano", "pno", "string",
                          "pad", "organ", "chord", "rhythm", "strum", "comp", "brass", "horn", "bell", "hat", "snare",
                          "kick", "cymbal", "accomp"})
        if (has(n, w)) return -1;
    for (const char* w : {"melod", "vocal", "voice", "vox", "lead", "singer", "sing", "canto", "voz", "gesang",
                          "stimme", "chant", "lyric", "tune", "solo", "voce"})
        if (has(n, w)) return 1;
    return 0;
}

std::string trackname(const Ctrack& t) {
    for (const Cmidev* e = t.head; e; e = e->next)
        if (e->kind() == evmeta && e->metatyp() == 3) {
            std::string s = evtext(*e);
            while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
            size_t b = 0;
            while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
            // Only the first track-name meta event (type 3) counts. It is trimmed of white space
            // and cut to 60 bytes.
            return s.substr(b, 60);
        }
    return "";
}

// Notes of all 16 channels; an off closes the oldest open note of its key.
std::vector<Cchannotes> readnotes(const Cmidfil& mf, int tempoadj) {
    std::vector<Cchannotes> ch(nchan);
    std::vector<std::vector<Cnoteev>> evs(nchan);
    uint32_t order = 0;
    for (size_t t = 0; t < mf.tracks.size(); ++t)
        for (const Cmidev* e = mf.tracks[t]->head; e; e = e->next) {
            if (e->kind() != evchan) continue;
            int cmd = e->cmd(), c = e->chan();
            // Command 12 is a program change. The one with the lowest tick is kept per channel,
            // whichever track holds it.
            if (cmd == 12 && static_cast<uint32_t>(e->time) < ch[c].progtick) {
                ch[c].progtick = static_cast<uint32_t>(e->time);
                ch[c].program = e->data1();
            }
            if (cmd != 8 && cmd != 9) continue;
            // A note-on with velocity 0 counts as an off.
            bool on = cmd == 9 && e->data2() > 0;
            evs[c].push_back({static_cast<uint32_t>(e->time), on, e->data1(), order++});
            if (on && t == mf.lyrtrk && mf.lyrtyp != 0) ch[c].lyrtrack = true;
            if (on && (ch[c].tracks.empty() || ch[c].tracks.back() != t)) ch[c].tracks.push_back(t);
        }
    Ctickclock clock(mf, tempoadj);
    for (int c = 0; c < nchan; ++c) {
        auto& v = evs[c];
        // Offs before ons at the same tick: a repeated key ends the old note, then strikes again.
        std::stable_sort(v.begin(), v.end(), [](const Cnoteev& a, const Cnoteev& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            return !a.on && b.on;
        });
        // open[key] queues the notes still sounding on each key in strike order. An off closes the
        // oldest: two ons of key 60 and then one off close the first. An off with nothing open is
        // ignored.
        std::vector<std::vector<size_t>> open(128);
        auto& notes = ch[c].all;
        for (const Cnoteev& n : v) {
            double t = clock.at(n.tick);
            if (n.on) {
                open[n.key].push_back(notes.size());
                notes.push_back({t, -1, n.key, n.tick});
            } else if (!open[n.key].empty()) {
                notes[open[n.key].front()].off = t;
                open[n.key].erase(open[n.key].begin());
            }
        }
        for (Cmelnote& m : notes)
            if (m.off < 0) m.off = m.on;  // never released: nothing to hold
        std::stable_sort(notes.begin(), notes.end(), [](const Cmelnote& a, const Cmelnote& b) { return a.on < b.on; });
        auto& tr = ch[c].tracks;
        std::sort(tr.begin(), tr.end());
        tr.erase(std::unique(tr.begin(), tr.end()), tr.end());
    }
    return ch;
}

// One voice: of notes struck together the highest, each held at most until the next onset.
std::vector<Cmelnote> voice(const std::vector<Cmelnote>& all) {
    std::vector<Cmelnote> out;
    for (const Cmelnote& n : all) {
        // Onsets less than 1000 µs apart count as one strike, and the highest key replaces the
        // kept note. Keys 60 and 64 at 0 and 0.5 ms keep 64, with 64's timing.
        if (!out.empty() && n.on - out.back().on < 1000) {
            if (n.key > out.back().key) out.back() = n;
            continue;
        }
        out.push_back(n);
    }
    // Each kept note is cut at the next onset, so the voice never overlaps itself.
    for (size_t i = 0; i + 1 < out.size(); ++i) out[i].off = std::min(out[i].off, out[i + 1].on);
    return out;
}

Cpart readpart(const Cmidfil& mf, int c, const Cchannotes& cn) {
    Cpart p;
    p.drums = c == drumchan;
    p.program = cn.program;
    p.count = cn.all.size();
    for (size_t t : cn.tracks) {
        std::string n = trackname(*mf.tracks[t]);
        if (n.empty()) continue;
        if (!p.name.empty()) p.name += " / ";
        p.name += n;
        const int v = nameverdict(n);
        // The first nonzero name verdict is kept unless a later track name says accompaniment. Any
        // -1 overrides a +1.
        if (v != 0 && (p.named == 0 || v < 0)) p.named = v;
    }
    if (cn.all.empty()) return p;
    std::vector<int> keys;
    for (const Cmelnote& n : cn.all) keys.push_back(n.key);
    // The median key is found with nth_element. For five notes it is the third smallest; for four,
    // the upper of the middle two.
    std::nth_element(keys.begin(), keys.begin() + keys.size() / 2, keys.end());
    p.midkey = keys[keys.size() / 2];
    // Strums and chords: three keys or more struck within 60 ms.
    size_t clusters = 0, chords = 0;
    for (size_t i = 0; i < cn.all.size();) {
        size_t j = i;
        std::vector<int> k;
        // Each group takes the notes within 60 ms of its first onset. A group with three or more
        // different keys is a chord, and chords is their share: 2 chord groups out of 8 give 0.25.
        while (j < cn.all.size() && cn.all[j].on - cn.all[i].on < 60000) {
            if (std::find(k.begin(), k.end(), cn.all[j].key) == k.end()) k.push_back(cn.all[j].key);
            ++j;
        }
        ++clusters;
        chords += k.size() >= 3;
        i = j;
    }
    p.chords = clusters ? double(chords) / double(clusters) : 0;
    // sounding is the time covered by at least one note over the span from first onset to last
    // release. Notes at 0–2 s, 1–3 s and 5–6 s merge to 4 s held over 6 s, giving 0.67.
    double held = 0, from = -1, to = -1, first = cn.all.front().on, last = 0;
    for (const Cmelnote& n : cn.all) {
        last = std::max(last, n.off);
        if (n.on > to) {
            if (to > from) held += to - from;
            from = n.on;
            to = n.off;
        } else
            to = std::max(to, n.off);
    }
    if (to > from) held += to - from;
    p.sounding = last > first ? held / (last - first) : 0;
    return p;
}

bool isbass(const Cpart& p) {
    // Programs 32..39 mean a bass unless a name claims the sung line, and even then when the
    // median key is below 43. Otherwise a vocal name needs a median below 43, an accompaniment
    // name containing "bass" decides, else a median below lowestsung.
    if (p.program >= 32 && p.program <= 39) return p.named <= 0 || p.midkey < 43;
    if (p.named > 0) return p.midkey < 43;
    if (p.named < 0 && has(lower(p.name), "bass")) return true;
    return p.midkey < lowestsung;
}

std::vector<double> syltimes(const Cxlyrics& lyr) {
    std::vector<double> t;
    for (const Cxline& l : lyr.lines)
        for (const Cxsyl& y : l.sylls) t.push_back(y.t);
    return t;
}

// The first note with its onset at or after t.
size_t firstfrom(const std::vector<Cmelnote>& v, double t) {
    return std::lower_bound(v.begin(), v.end(), t, [](const Cmelnote& n, double x) { return n.on < x; }) - v.begin();
}

// The median offset of the nearest onsets within onsettol: a part recorded by hand or shifted
// against the words keeps much the same lag all through the song.
double findlag(const std::vector<Cmelnote>& v, const std::vector<double>& syl) {
    std::vector<double> d;
    for (double t : syl) {
        // For each syllable this finds the nearest onset within onsettol on either side. With
        // fewer than 4 such offsets, or under a quarter of the syllables, the lag is 0; for
        // example, 20 found among 100 syllables gives 0.
        size_t j = firstfrom(v, t - onsettol);
        double best = onsettol + 1;
        for (; j < v.size() && v[j].on <= t + onsettol; ++j)
            if (std::fabs(v[j].on - t) < std::fabs(best)) best = v[j].on - t;
        if (std::fabs(best) <= onsettol) d.push_back(best);
    }
    if (d.size() < 4 || d.size() * 4 < syl.size()) return 0;
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
}

std::vector<long> matchsyl(const std::vector<Cmelnote>& v, const std::vector<double>& syl, double lag) {
    std::vector<long> out(syl.size(), -1);
    size_t from = 0;
    for (size_t i = 0; i < syl.size(); ++i) {
        const double want = syl[i] + lag;
        // upto is the midpoint between this syllable's shifted time and the next one's, so a note
        // nearer the next syllable is left for it. The last syllable looks up to lagtol ahead.
        const double upto = i + 1 < syl.size() ? (want + syl[i + 1] + lag) / 2 : want + lagtol;
        long best = -1;
        // Searching from the note after the previous match keeps matches in order and never gives
        // one note to two syllables.
        for (size_t j = std::max(from, firstfrom(v, want - lagtol)); j < v.size() && v[j].on <= want + lagtol; ++j) {
            // A candidate must also lie within onsettol of the unshifted syllable time. Of those
            // that pass, the onset nearest the shifted time wins.
            if (std::fabs(v[j].on - syl[i]) > onsettol || (i + 1 < syl.size() && v[j].on >= upto)) continue;
            if (best < 0 || std::fabs(v[j].on - want) < std::fabs(v[best].on - want)) best = static_cast<long>(j);
        }
        out[i] = best;
        if (best >= 0) from = static_cast<size_t>(best) + 1;
    }
    return out;
}

Cmelody score(const Cmidfil& mf, int c, const Cchannotes& cn, const Cxlyrics& lyr, const std::vector<double>& syl) {
    Cmelody m;
    m.chan = c;
    m.lyrtrack = cn.lyrtrack;
    m.notes = voice(cn.all);
    m.part = readpart(mf, c, cn);
    // Drums, chordal parts and basses are scored like any channel, but they are marked unusable.
    m.usable = !m.part.drums && !m.part.chordal() && !isbass(m.part);
    m.total = syl.size();
    m.lag = findlag(m.notes, syl);
    std::vector<long> hit = matchsyl(m.notes, syl, m.lag);
    for (long h : hit) m.matched += h >= 0;
    // A strummed or arpeggiated part strikes with every syllable too, but also between them.
    size_t inlines = 0, struck = 0;
    for (const Cxline& l : lyr.lines) {
        // Every onset inside each line's shifted span, widened by lagtol, is counted. Onsets
        // within lagtol of some syllable count as struck. Twelve onsets with nine near syllables
        // give precision 0.75.
        const double a = l.sylls.front().t + m.lag - lagtol, b = l.sylls.back().t + m.lag + lagtol;
        for (size_t j = firstfrom(m.notes, a); j < m.notes.size() && m.notes[j].on <= b; ++j) {
            ++inlines;
            auto y = std::lower_bound(l.sylls.begin(), l.sylls.end(), m.notes[j].on - m.lag - lagtol,
                                      [](const Cxsyl& s, double x) { return s.t < x; });
            if (y != l.sylls.end() && y->t <= m.notes[j].on - m.lag + lagtol) ++struck;
        }
    }
    m.precision = inlines ? double(struck) / double(inlines) : 0;
    return m;
}

std::string whatpart(const Cpart& p) {
    if (p.drums) return "the drums";
    if (isbass(p)) return "a bass";
    if (p.chordal()) return "a chordal or strummed part";
    return "";
}

void explain(Cmelody& m, bool lyrics) {
    char b[200];
    std::string s;
    if (!m.part.name.empty()) s = "track '" + m.part.name + "', ";
    const std::string what = whatpart(m.part);
    if (!what.empty())
        s += what;
    else {
        std::snprintf(b, sizeof b, "one note at a time around key %d", m.part.midkey);
        s += b;
    }
    if (lyrics) {
        std::snprintf(b, sizeof b, ", %.0f %% of the syllables", std::floor(m.share() * 100));
        s += b;
        // The lag is reported only from 20 ms either way, rounded and signed: -35000 µs gives "
        // (-35 ms)".
        if (std::fabs(m.lag) >= 20000) {
            std::snprintf(b, sizeof b, " (%+.0f ms)", m.lag / 1000);
            s += b;
        }
    }
    m.reason = s;
}

double rank(const Cmelody& m) {
    // A usable part with share 0.8 and precision 0.5, on the lyrics track and named for the voice,
    // scores 0.8 × 0.875 + 0.05 + 0.12 = 0.87. The -1.5 for unusable parts puts them below every
    // usable one, and drums fall lower still.
    return (m.part.drums ? -3.0 : 0.0) + (m.usable ? 0.0 : -1.5) + m.share() * (0.75 + 0.25 * m.precision) +
           (m.lyrtrack ? 0.05 : 0.0) + (m.part.named > 0 ? 0.12 : m.part.named < 0 ? -0.05 : 0.0);
}

}  // namespace

bool Cpart::bass() const { return isbass(*this); }

std::vector<Cmelody> melodies(const Cmidfil& mf, const Cxlyrics& lyr, int tempoadj) {
    std::vector<Cchannotes> ch = readnotes(mf, tempoadj);
    std::vector<double> syl = syltimes(lyr);
    std::vector<Cmelody> out;
    for (int c = 0; c < nchan; ++c)
        if (!ch[c].all.empty()) out.push_back(score(mf, c, ch[c], lyr, syl));
    // Mostly the share of syllables matched, then how few notes go between them; a track named for
    // the sung line and the lyrics' own track win a near tie; drums, basses and chords never are the tune.
    std::stable_sort(out.begin(), out.end(), [&](const Cmelody& a, const Cmelody& b) { return rank(a) > rank(b); });
    for (size_t i = 0; i < out.size(); ++i) {
        Cmelody& m = out[i];
        explain(m, true);
        // Confidence is the share scaled by 0.6 to 1.0 with precision, plus 0.15 for a vocal name.
        // The leader loses up to 0.3 when a usable runner-up ranks close: ranks 0.9 and 0.8 cost
        // 0.2. The result is clamped to 0..1.
        double conf = m.usable ? m.share() * (0.6 + 0.4 * m.precision) + (m.part.named > 0 ? 0.15 : 0) : 0;
        if (i == 0 && out.size() > 1 && out[1].usable) conf -= std::max(0.0, 0.3 - (rank(m) - rank(out[1])));
        m.confidence = std::clamp(conf, 0.0, 1.0);
    }
    return out;
}

Cmelody findmelody(const Cmidfil& mf, const Cxlyrics& lyr, int chan, int tempoadj) {
    std::vector<Cmelody> all = melodies(mf, lyr, tempoadj);
    // A requested channel always comes back forced, even when it is unusable. A channel without
    // notes comes back with only its number and the syllable count.
    if (chan >= 0) {
        for (Cmelody& m : all)
            if (m.chan == chan) {
                m.forced = true;
                return std::move(m);
            }
        Cmelody m;
        m.chan = chan;
        m.forced = true;
        m.total = lyr.count();
        return m;
    }
    if (all.empty()) {
        Cmelody m;
        m.total = lyr.count();
        return m;
    }
    // Otherwise the result is the top-ranked channel, usable or not. With no notes at all, it is
    // an empty melody carrying the syllable count.
    return std::move(all.front());
}

Cmelody channelmelody(const Cmidfil& mf, int chan, int tempoadj) {
    std::vector<Cchannotes> ch = readnotes(mf, tempoadj);
    Cmelody m;
    // An out-of-range channel returns the default-constructed Cmelody. No syllables are matched
    // here, so matched, lag and confidence keep their defaults.
    if (chan < 0 || chan >= nchan) return m;
    m.chan = chan;
    m.notes = voice(ch[chan].all);
    m.part = readpart(mf, chan, ch[chan]);
    m.usable = !m.part.drums && !m.part.chordal() && !isbass(m.part);
    explain(m, false);
    return m;
}

std::vector<Cmelody> tunes(const Cmidfil& mf, size_t nsyl, int tempoadj) {
    std::vector<Cchannotes> ch = readnotes(mf, tempoadj);
    std::vector<std::pair<double, Cmelody>> cand;
    for (int c = 0; c < nchan; ++c) {
        if (ch[c].all.empty()) continue;
        Cmelody m;
        m.chan = c;
        m.notes = voice(ch[c].all);
        m.part = readpart(mf, c, ch[c]);
        m.usable = !m.part.drums && !m.part.chordal() && !isbass(m.part);
        // Only usable channels with at least 8 notes in their single voice become candidates.
        if (!m.usable || m.notes.size() < 8) continue;
        explain(m, false);
        const Cpart& p = m.part;
        // Sung lines sit around the middle of the keyboard, hold their notes and leave rests.
        double s = p.named > 0 ? 2.0 : p.named < 0 ? -1.0 : 0.0;
        // A median key outside 55..76 loses a point per octave, so a median of 43 loses 1.
        s -= std::fabs(std::clamp(p.midkey, 55, 76) - p.midkey) / 12.0;
        s -= 2.0 * p.chords;
        // A part sounding 60 % of its span loses nothing. One that sounds all the time loses 0.4.
        s -= std::fabs(p.sounding - 0.6);
        if (p.program >= 80 && p.program <= 87) s += 0.3;  // synth leads often double the voice
        if (p.program >= 52 && p.program <= 54) s += 0.2;  // choir and voice
        if (nsyl > 0) {
            // Fewer than 0.9 notes per syllable cost 2. Above 2.5, the cost grows by half the
            // excess, up to 2, so a ratio of 3.5 costs 0.5.
            const double ratio = double(m.notes.size()) / double(nsyl);
            if (ratio < 0.9) s -= 2.0;
            else if (ratio > 2.5) s -= std::min(2.0, (ratio - 2.5) / 2);
        }
        // A score of 0 maps to 0.5, and scores of ±2 reach 1 or 0.
        m.confidence = std::clamp(0.5 + s / 4, 0.0, 1.0);
        cand.push_back({s, std::move(m)});
    }
    std::stable_sort(cand.begin(), cand.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Cmelody> out;
    for (auto& c : cand) out.push_back(std::move(c.second));
    return out;
}

std::vector<long> sylnotes(const Cxlyrics& lyr, const Cmelody& mel) {
    std::vector<double> syl = syltimes(lyr);
    // Every syllable gets -1 when there is no channel, when the channel is unusable and not
    // forced, or when no syllable matched.
    if (mel.chan < 0 || !(mel.usable || mel.forced) || mel.matched == 0) return std::vector<long>(syl.size(), -1);
    return matchsyl(mel.notes, syl, mel.lag);
}

std::vector<Csung> singnotes(const Cxlyrics& lyr, const Cmelody& mel) {
    std::vector<Csung> out;
    const std::vector<Cmelnote>& v = mel.notes;
    struct Cref {
        size_t line;
        const Cxsyl* syl;
    };
    std::vector<Cref> syls;
    for (size_t i = 0; i < lyr.lines.size(); ++i)
        for (const Cxsyl& y : lyr.lines[i].sylls) syls.push_back({i, &y});
    const std::vector<long> hit = sylnotes(lyr, mel);
    for (size_t k = 0; k < syls.size(); ++k) {
        const double t = syls[k].syl->t;
        // The last syllable gets a window of slurmax after its own time.
        const double next = k + 1 < syls.size() ? syls[k + 1].syl->t : t + slurmax;
        // The next syllable's own note ends this one's notes, wherever the part's lag puts it.
        double nextnote = next + mel.lag - lagtol;
        for (size_t n = k + 1; n < syls.size(); ++n)
            if (hit[n] >= 0) {
                nextnote = std::min(nextnote, v[hit[n]].on);
                break;
            }
        Csung s;
        s.line = syls[k].line;
        s.syl = k;
        s.text = syls[k].syl->text;
        size_t j = v.size();
        if (hit[k] >= 0) {
            j = static_cast<size_t>(hit[k]);
            s.start = v[j].on;
            s.end = v[j].off;
            s.key = v[j].key;
        } else {
            // A syllable without a note is sung free, from its own time until the next syllable,
            // but for at most maxhold.
            s.kind = sungfree;
            s.start = t;
            s.end = std::min(next, t + maxhold);
        }
        out.push_back(s);
        if (j == v.size()) continue;  // a melisma needs its first note
        // The syllable goes on over the notes that follow closely until the next syllable.
        for (++j; j < v.size(); ++j) {
            const Cmelnote& n = v[j];
            // A following note joins as a "~" continuation only if it starts before the next
            // syllable's note and its shifted time, within slurmax of this syllable's start, and
            // no more than slurgap after the previous note ends.
            if (n.on >= nextnote || n.on >= next + mel.lag - lagtol || n.on > s.start + slurmax ||
                n.on - out.back().end > slurgap)
                break;
            Csung x;
            x.start = n.on;
            x.end = n.off;
            x.key = n.key;
            x.extra = true;
            x.line = s.line;
            x.syl = k;
            x.text = "~";
            out.push_back(x);
        }
    }
    // Notes never overlap: each ends at the latest where the next begins, and starts in order.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        // Starts are made non-decreasing first, and only then is each end cut at the following
        // start.
        out[i + 1].start = std::max(out[i + 1].start, out[i].start);
        out[i].end = std::min(out[i].end, out[i + 1].start);
    }
    // An end cut below its start is raised to meet it, leaving a note of zero length.
    for (Csung& s : out) s.end = std::max(s.end, s.start);
    return out;
}

std::string meltext(const Cmelody& mel) {
    if (mel.chan < 0) return "no melody";
    char b[96];
    // An unusable channel that was not forced is described as the nearest candidate, together with
    // the kind of part it is. Channels are shown numbered from 1.
    if (!mel.usable && !mel.forced) {
        const std::string what = whatpart(mel.part);
        std::snprintf(b, sizeof b, "no channel carries the melody (the nearest, channel %d, is %s)", mel.chan + 1,
                      what.c_str());
        return b;
    }
    std::snprintf(b, sizeof b, "channel %d, %.0f %% of the syllables", mel.chan + 1, std::floor(mel.share() * 100));
    return b;
}
