#include "sync/sync.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "midi/midfil.h"
#include "midi/songtime.h"
#include "sync/align.h"
#include "sync/syllab.h"

namespace {

// The tick of a time on the song's tempo map (the note-ons are on ticks, so this finds them exactly).
uint32_t tickof(const std::vector<const Cmidev*>& map, uint16_t division, double us) {
    uint32_t lo = 0, hi = 1;
    while (ticktime(map, division, hi) < us && hi < (1u << 30)) hi *= 2;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (ticktime(map, division, mid) < us - 0.5) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

uint32_t be32(const std::string& b, size_t p) {
    return uint32_t(uint8_t(b[p])) << 24 | uint32_t(uint8_t(b[p + 1])) << 16 | uint32_t(uint8_t(b[p + 2])) << 8 |
           uint32_t(uint8_t(b[p + 3]));
}

bool chunkid(const std::string& b, size_t p) {
    for (size_t i = p; i < p + 4; ++i)
        if (b[i] < 0x20 || b[i] > 0x7E) return false;
    return true;
}

std::string mmss(double us) {
    char b[32];
    const double s = std::max(0.0, us / 1e6);
    std::snprintf(b, sizeof b, "%02d:%05.2f", int(s / 60), s - 60 * int(s / 60));
    return b;
}

bool vowel(const std::string& s, size_t at) {
    static const char* const v[] = {"a", "e", "i", "o", "u", "y", "A", "E", "I", "O", "U", "Y", "á", "é", "í", "ó", "ú",
                                    "à", "è", "ì", "ò", "ù", "â", "ê", "î", "ô", "û", "ã", "õ", "Á", "É", "Í", "Ó", "Ú"};
    for (const char* x : v)
        if (s.compare(at, std::strlen(x), x) == 0) return true;
    return false;
}

// The last letter of a syllable and the first of the next word, punctuation aside ("h" is silent).
bool endsvowel(const std::string& s) {
    size_t e = s.size();
    while (e > 0 && (std::ispunct(static_cast<unsigned char>(s[e - 1])) || s[e - 1] == ' ')) --e;
    if (e == 0) return false;
    size_t b = e - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    return vowel(s, b);
}

bool startsvowel(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && std::ispunct(static_cast<unsigned char>(s[b]))) ++b;
    if (b < s.size() && (s[b] == 'h' || s[b] == 'H')) ++b;
    return b < s.size() && vowel(s, b);
}

// Little words of the commonest languages: sung quickly, rarely over several notes.
bool smallword(const std::string& w) {
    static const char* const small[] = {
        "a", "an", "the", "and", "or", "but", "to", "in", "on", "of", "at", "for", "by", "with", "from", "my", "your",
        "his", "her", "our", "their", "its", "i", "you", "he", "she", "we", "they", "me", "him", "us", "them", "it",
        "is", "am", "are", "was", "be", "do", "not", "so", "as", "if", "that", "this", "de", "la", "el", "los", "las",
        "y", "en", "que", "lo", "un", "una", "mi", "tu", "su", "se", "es", "por", "con", "al", "del", "le", "les",
        "et", "je", "il", "une", "des", "du", "ne", "o", "e", "os", "as", "um", "da", "do", "na", "no", "em", "com",
        "ich", "du", "er", "sie", "und", "der", "die", "das", "ein", "zu", "mit"};
    for (const char* x : small)
        if (w == x) return true;
    return false;
}

std::string lowerascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The words of a text in lower case, letters and digits only (other bytes of UTF-8 kept).
std::vector<std::string> tokens(const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    for (char c : lowerascii(s)) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) w += c;
        else if (c != '\'') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// What leaving a text line without notes costs: little for a line that says who made the file or
// names the song (lyrics sites and karaoke files put them first), the aligner's default otherwise.
double unsungcost(const std::string& line, size_t lineno, const std::vector<std::string>& names) {
    const std::string l = lowerascii(line);
    for (const char* w : {"title:", "artist:", "lyrics:", "karaoke", "midi", "www.", ".com", "http", "@", "\xc2\xa9",
                          "(c)", "copyright", "sincro", "synchro", "sequenced", "transcribed", "arranged by",
                          "lyrics by", "words by", "music by", "made by", "created by", "added by", "edited by",
                          "synced by", "timed by", "lyrics added", "written by", "composed by", "performed by"})
        if (l.find(w) != std::string::npos) return 0.2;
    if (l.compare(0, 3, "by ") == 0) return 0.2;
    // The song's title and artist: every word of the line is in the file's name or a track's.
    const std::vector<std::string> t = tokens(line);
    if (lineno < 3 && !t.empty()) {
        size_t found = 0;
        for (const std::string& w : t) found += std::find(names.begin(), names.end(), w) != names.end();
        if (found == t.size()) return 1.0;
    }
    return -1;
}

// "[mm:ss.xx]" or "<mm:ss.xx>" at p: its time in µs, p moved past it; -1 when none is there.
double timetag(const std::string& s, size_t& p) {
    const char close = p < s.size() && s[p] == '[' ? ']' : p < s.size() && s[p] == '<' ? '>' : 0;
    if (!close) return -1;
    const size_t e = s.find(close, p);
    if (e == std::string::npos || e - p > 16) return -1;
    int m = 0, n = 0;
    double sec = 0;
    if (std::sscanf(s.c_str() + p + 1, "%d:%lf%n", &m, &sec, &n) != 2 || size_t(n) != e - p - 1 || m < 0 || sec < 0 || sec >= 60)
        return -1;
    p = e + 1;
    return (m * 60 + sec) * 1e6;
}

// An LRC text (most of its lines start with "[mm:ss.xx]"): the lines without their time and word
// tags, its tag lines ("[ti:...]") left out and lines with a time but no words kept as breaks; per
// line of words, where it starts (µs, -1 none). Any other text is returned as it is.
std::string lrctext(const std::string& text, std::vector<double>& starts) {
    starts.clear();
    std::istringstream in(text);
    std::string line, out;
    size_t timed = 0, worded = 0;
    double offset = 0;
    std::vector<std::pair<std::string, double>> kept;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos) {
            kept.push_back({"", -1});
            continue;
        }
        ++worded;
        double t = -1;
        for (double x; (x = timetag(line, p)) >= 0;) {
            if (t < 0) t = x;
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        }
        if (t >= 0) {
            ++timed;
        } else if (line[p] == '[' && line.back() == ']' && line.find(':') != std::string::npos) {
            if (line.compare(p, 8, "[offset:") == 0) offset = std::atof(line.c_str() + p + 8) * 1000;
            --worded;
            continue;  // a tag line: title, artist, album, offset...
        }
        std::string words;
        while (p < line.size()) {
            size_t q = p;
            if (line[p] == '<' && timetag(line, q) >= 0) {
                p = q;
                continue;
            }
            words += line[p++];
        }
        kept.push_back({words, t});
    }
    if (worded == 0 || timed * 2 < worded) return text;
    for (const auto& [w, t] : kept) {
        out += w + "\n";
        // A line that holds no words has no start of its own.
        bool any = false;
        for (char c : w) any = any || std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
        if (any) starts.push_back(t >= 0 ? std::max(0.0, t - offset) : -1);
    }
    return out;
}

// Per syllable, the notes near where its line is known to start; the nearer, the more wanted.
Cwant anchorwant(const std::vector<Cmelnote>& notes, const std::vector<Cplaced>& syls, const std::vector<double>& starts) {
    constexpr double reach = 300000, strength = 6;
    Cwant w;
    if (starts.empty()) return w;
    w.resize(syls.size());
    for (size_t i = 0; i < syls.size(); ++i) {
        if (!syls[i].line || syls[i].lineno >= starts.size() || starts[syls[i].lineno] < 0) continue;
        const double t = starts[syls[i].lineno];
        const auto from = std::lower_bound(notes.begin(), notes.end(), t - reach, [](const Cmelnote& n, double x) { return n.on < x; });
        for (auto n = from; n != notes.end() && n->on <= t + reach; ++n)
            w[i].push_back({long(n - notes.begin()), float(strength * (1 - std::fabs(n->on - t) / reach))});
    }
    return w;
}

}  // namespace

size_t Csyncresult::doubted(double below) const {
    size_t n = 0;
    for (const Csyncline& l : lines) n += l.confidence < below;
    return n;
}

// A text may have this many times the melody's notes in syllables (vowels sung together, a word
// parted more finely than sung) for a track named for the sung line to be taken at its word.
constexpr double maxshared = 1.2;
// What leaving a line in parentheses unsung costs, and per syllable.
constexpr double echoline = 1.0, echosyl = 0.5;
// Authors almost never put two syllables on one note: a melody that needs it often is another part.
constexpr double sharedoubt = 3.0;

bool syncsong(const Cmidfil& mf, const std::string& text, const Csyncopts& o, Csyncresult& r, std::string& err) {
    const auto t0 = std::chrono::steady_clock::now();
    r = Csyncresult{};
    // Lines already timed (an LRC text) are wanted where they start.
    std::vector<double> starts;
    const std::string plain = lrctext(text, starts);
    r.lang = o.lang.empty() ? guesslang(plain) : o.lang;
    Csyllabifier sy(r.lang, plain);
    r.dict = sy.dictpath();
    std::vector<Ctline> lines = sy.lines(plain);
    if (starts.size() != lines.size()) starts.clear();
    r.timedlines = std::count_if(starts.begin(), starts.end(), [](double t) { return t >= 0; });
    if (lines.empty()) {
        err = "the lyrics hold no words";
        return false;
    }
    std::vector<std::string> names = tokens(mf.name());
    for (const auto& t : mf.tracks)
        for (const Cmidev* e = t->head; e; e = e->next)
            if (e->kind() == evmeta && e->metatyp() == 3) {
                for (const std::string& w : tokens(evtext(*e))) names.push_back(w);
                break;
            }
    std::vector<Casyl> flags;
    size_t credits = 0;  // syllables of lines that may go unsung
    size_t words = 0;    // of the other lines
    bool inparen = false;
    for (size_t l = 0; l < lines.size(); ++l) {
        Csyncline sl;
        for (size_t w = 0; w < lines[l].words.size(); ++w) {
            const Cword& word = lines[l].words[w];
            for (size_t k = 0; k < word.syls.size(); ++k) {
                Cplaced p;
                p.text = word.syls[k];
                if (k + 1 == word.syls.size() && w + 1 < lines[l].words.size()) p.text += ' ';
                p.word = k == 0;
                p.line = w == 0 && k == 0;
                p.para = p.line && lines[l].para;
                p.lineno = l;
                sl.text += p.text;
                r.syls.push_back(p);
                flags.push_back({p.word, p.line, p.para, false, false, false, -1});
                if (word.syls.size() == 1) {
                    const std::vector<std::string> t = tokens(word.syls[0]);
                    flags.back().small = t.size() == 1 && smallword(t[0]);
                }
                // Vowels meeting across words, or inside one ("cru-el", "cham-pi-ons"), are often sung as one syllable.
                if (!p.line && r.syls.size() >= 2)
                    flags.back().elide = endsvowel(r.syls[r.syls.size() - 2].text) && startsvowel(p.text) &&
                                         (p.word || p.text[0] != 'h');
                if (p.word && !p.line && r.syls.size() >= 2) {
                    std::string prev = r.syls[r.syls.size() - 2].text;
                    while (!prev.empty() && prev.back() == ' ') prev.pop_back();
                    flags.back().pause = !prev.empty() && std::strchr(",;:.!?", prev.back());
                }
            }
        }
        r.lines.push_back(sl);
        const size_t first = r.syls.size() - lines[l].count();
        flags[first].unsung = unsungcost(sl.text, l, names);
        // A line in parentheses is mostly an echo or a backing voice, often not on the lead's notes.
        const size_t a = sl.text.find_first_not_of(' '), z = sl.text.find_last_not_of(' ');
        const bool opens = a != std::string::npos && sl.text[a] == '(', closes = z != std::string::npos && sl.text[z] == ')';
        if ((opens || inparen) && (closes || sl.text.find('(', a + 1) == std::string::npos) && flags[first].unsung < 0)
            flags[first].unsung = echoline + echosyl * double(lines[l].count());
        for (char ch : sl.text) inparen = ch == '(' ? true : ch == ')' ? false : inparen;
        if (flags[first].unsung >= 0) credits += lines[l].count();
        else words += lines[l].words.size();
    }
    const size_t S = r.syls.size();

    std::vector<Cmelody> cands;
    if (o.melody >= 0) {
        Cmelody m = channelmelody(mf, o.melody);
        m.forced = true;
        if (m.notes.empty()) {
            char b[80];
            std::snprintf(b, sizeof b, "channel %d has no notes", o.melody + 1);
            err = b;
            return false;
        }
        cands.push_back(std::move(m));
    } else {
        cands = tunes(mf, S);
        // A track named for the sung line is taken at its word when the words fit its notes.
        if (!cands.empty() && cands.front().part.named > 0 && double(cands.front().notes.size()) * maxshared >= double(S))
            cands.resize(1);
        if (cands.size() > 5) cands.resize(5);
    }
    if (cands.empty()) {
        err = "no channel carries a melody to place the words on (only basses, drums or chords); name one with --melody N";
        return false;
    }
    // The candidates in the finder's order, each a little less likely; the one the words fit best wins.
    size_t most = 0;
    Calign chosen;
    bool toolong = false;
    auto pick = [&](bool anchored) {
        double best = 1e300;
        chosen = Calign{};
        r.tried.clear();
        for (size_t c = 0; c < cands.size(); ++c) {
            const Cmelody& m = cands[c];
            most = std::max(most, m.notes.size());
            // Patterns part words more finely than some singers do: syllables may share a note, but
            // every word needs one.
            if (m.notes.size() < words) continue;
            if ((S + 1) * (m.notes.size() + 1) * 2 > maxcells) {
                char b[160];
                std::snprintf(b, sizeof b, "too long to place at once (%zu syllables on %zu notes of channel %d); place it in parts", S,
                              m.notes.size(), m.chan + 1);
                err = b;
                toolong = true;
                return;
            }
            const Cwant anchors = anchored ? anchorwant(m.notes, r.syls, starts) : Cwant{};
            Calign a = align(m.notes, flags, tickdiv(mf.division), anchors.empty() ? nullptr : &anchors);
            if (a.note.empty()) continue;
            const double score = a.fit + 0.05 * double(c) + sharedoubt * double(a.shared) / double(S);
            char b[160];
            std::snprintf(b, sizeof b, "channel %d: %zu notes, %.2f a syllable (%zu melisma notes, %zu shared, %zu not sung, %zu lines unsung)",
                          m.chan + 1, m.notes.size(), a.fit, a.melismas, a.shared, a.skipped, a.unsunglines);
            r.tried.push_back(b);
            if (score < best) {
                best = score;
                chosen = std::move(a);
                r.melody = m;
            }
        }
    };
    // How many timed lines were placed within 0.3 s of their times moved by shift, of how many placed.
    auto agreement = [&](double shift, size_t& placed) {
        size_t agree = 0;
        placed = 0;
        for (size_t i = 0; i < S && !chosen.note.empty(); ++i)
            if (flags[i].line && chosen.note[i] >= 0 && starts[r.syls[i].lineno] >= 0) {
                ++placed;
                agree += std::fabs(r.melody.notes[size_t(chosen.note[i])].on - starts[r.syls[i].lineno] - shift) < 300000;
            }
        return agree;
    };
    // An LRC text's times are taken as they are when most lines land near them; else they may be
    // timed to another recording of the song: shifted by how far most lines are from where they were
    // placed without them, and left aside when few agree.
    bool anchored = false;
    if (!starts.empty()) {
        pick(true);
        if (toolong) return false;
        size_t placed = 0;
        const size_t agree = agreement(0, placed);
        anchored = agree * 5 >= placed * 3 && agree >= 2;
    }
    if (!anchored) {
        pick(false);
        if (toolong) return false;
        if (!starts.empty() && !chosen.note.empty()) {
            std::vector<double> off;
            for (size_t i = 0; i < S; ++i)
                if (flags[i].line && chosen.note[i] >= 0 && starts[r.syls[i].lineno] >= 0)
                    off.push_back(r.melody.notes[size_t(chosen.note[i])].on - starts[r.syls[i].lineno]);
            double shift = 0;
            if (!off.empty()) {
                std::nth_element(off.begin(), off.begin() + long(off.size() / 2), off.end());
                shift = off[off.size() / 2];
            }
            size_t placed = 0;
            if (const size_t agree = agreement(shift, placed); agree * 5 >= placed * 2 && agree >= 2) {
                for (double& t : starts)
                    if (t >= 0) t += shift;
                r.lrcshift = shift;
                anchored = true;
            }
        }
    }
    if (!starts.empty() && !anchored) {
        r.timedlines = 0;
        r.lrcunfit = true;
    }
    if (chosen.note.empty()) {
        char b[200];
        std::snprintf(b, sizeof b, "the lyrics have %zu syllables but the melody (channel %d) only %zu notes, fewer than the %zu words",
                      S - credits, cands.front().chan + 1, most, words);
        err = b;
        return false;
    }
    // Again, with lines of the same words wanted on the tune most of them were placed on.
    {
        std::vector<size_t> lineof(S);
        std::vector<std::string> keys(r.lines.size());
        for (size_t i = 0; i < S; ++i) lineof[i] = r.syls[i].lineno;
        for (size_t l = 0; l < r.lines.size(); ++l)
            for (const std::string& w : tokens(r.lines[l].text)) keys[l] += w + " ";
        Cwant want = repeats(r.melody.notes, flags, lineof, keys, chosen, tickdiv(mf.division));
        if (anchored) {
            const Cwant anchors = anchorwant(r.melody.notes, r.syls, starts);
            if (want.empty()) want.resize(S);
            for (size_t i = 0; i < S; ++i)
                if (!anchors[i].empty()) want[i] = anchors[i];
        }
        if (!want.empty()) {
            Calign again = align(r.melody.notes, flags, tickdiv(mf.division), &want);
            if (!again.note.empty()) chosen = std::move(again);
        }
    }
    r.notes = r.melody.notes.size();
    r.melismas = chosen.melismas;
    r.shared = chosen.shared;
    r.skipped = chosen.skipped;

    const std::vector<const Cmidev*> map = tempomap(mf);
    std::vector<double> linecost(r.lines.size(), 0);
    std::vector<size_t> linesyl(r.lines.size(), 0);
    for (size_t i = 0; i < S; ++i) {
        Cplaced& p = r.syls[i];
        if (chosen.note[i] >= 0) {
            p.t = r.melody.notes[size_t(chosen.note[i])].on;
        } else if (chosen.note[i] == -1 && i > 0) {
            // Halfway through the note before, which it shares.
            const Cplaced& q = r.syls[i - 1];
            double end = q.t;
            size_t prev = i - 1;
            while (prev > 0 && chosen.note[prev] == -1) --prev;
            if (chosen.note[prev] >= 0) end = r.melody.notes[size_t(chosen.note[prev])].off;
            // A vowel sung with the one before goes with it; a syllable inside a word halfway through.
            p.t = flags[i].elide ? q.t : q.t + std::max(0.0, end - q.t) / 2;
            p.shared = true;
        }
        linecost[p.lineno] += chosen.cost[i];
        ++linesyl[p.lineno];
    }
    // Lines left unsung share the time between the sung lines around them: their lines shown in
    // turn, each syllable a moment after the one before.
    for (size_t i = 0; i < S;) {
        if (chosen.note[i] != unsungnote) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < S && chosen.note[e] == unsungnote) ++e;
        double from = 0, to = 0;
        if (i > 0) {
            from = r.syls[i - 1].t;
            for (size_t q = i; q-- > 0;)
                if (chosen.note[q] >= 0) {
                    from = std::max(from, r.melody.notes[size_t(chosen.note[q])].off);
                    break;
                }
        }
        if (e < S) to = r.syls[e].t;
        else to = from + 4e6;
        const size_t nl = r.syls[e - 1].lineno - r.syls[i].lineno + 1;
        const double slot = std::max(0.0, to - from) / double(nl);
        for (size_t q = i; q < e; ++q) {
            size_t first = q;
            while (first > i && r.syls[first].lineno == r.syls[q].lineno) --first;
            if (r.syls[first].lineno != r.syls[q].lineno) ++first;
            const size_t count = std::max<size_t>(1, linesyl[r.syls[q].lineno]);
            r.syls[q].t = from + slot * double(r.syls[q].lineno - r.syls[i].lineno) +
                          slot / 2 * double(q - first) / double(count);
            r.syls[q].shared = true;
        }
        i = e;
    }
    for (size_t i = 0; i < S; ++i) {
        Cplaced& p = r.syls[i];
        p.tick = tickof(map, mf.division, p.t);
        if (i > 0) p.tick = std::max(p.tick, r.syls[i - 1].tick);
        if (p.line) r.lines[p.lineno].t = p.t;
    }
    for (size_t l = 0; l < r.lines.size(); ++l)
        // Over the data folder's songs, lines whose syllables cost 0.5 more than their notes alone
        // were right 7 times in 10, at 1.2 half the time, beyond 1.8 a third of the time.
        r.lines[l].confidence = std::clamp(0.85 - 0.3 * linecost[l] / double(std::max<size_t>(1, linesyl[l])), 0.02, 0.98);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return true;
}

bool karbytes(const std::string& mid, const Csyncresult& r, const Cwordtags& tags, std::string& out,
              std::vector<std::string>& notes, std::string& err) {
    // A RIFF wrapper holds the file further in.
    size_t at = mid.compare(0, 4, "MThd") == 0 ? 0 : mid.find("MThd");
    if (at == std::string::npos || at > 64 || mid.size() < at + 14) {
        err = "not a MIDI file";
        return false;
    }
    const uint32_t hlen = be32(mid, at + 4);
    if (hlen < 6 || hlen > mid.size() - at - 8) {
        err = "the MIDI header is damaged";
        return false;
    }
    std::string head = mid.substr(at, 8 + hlen);
    const int format = uint8_t(head[8]) << 8 | uint8_t(head[9]);
    const int count = uint8_t(head[10]) << 8 | uint8_t(head[11]);
    std::string body;
    size_t p = at + 8 + hlen, tracks = 0;
    while (p + 8 <= mid.size() && chunkid(mid, p)) {
        const uint32_t n = be32(mid, p + 4);
        const bool mtrk = mid.compare(p, 4, "MTrk") == 0;
        if (n > mid.size() - p - 8) {
            if (!mtrk) break;
            // A last track cut short: its missing bytes become zeros so that the tracks after it stay apart.
            const size_t have = mid.size() - p - 8;
            body += mid.substr(p);
            body.append(n - have, '\0');
            ++tracks;
            char b[120];
            std::snprintf(b, sizeof b, "the song's last track was cut short: completed with %zu zero bytes", size_t(n - have));
            notes.push_back(b);
            p = mid.size();
            break;
        }
        body += mid.substr(p, 8 + n);
        tracks += mtrk;
        p += 8 + n;
    }
    if (tracks == 0) {
        err = "the MIDI file holds no track";
        return false;
    }
    if (p < mid.size()) {
        char b[120];
        std::snprintf(b, sizeof b, "%zu bytes after the song's last track were left out", mid.size() - p);
        notes.push_back(b);
    }
    if (format == 0) notes.push_back("the format 0 file became format 1 (its one track and the two of the words)");
    if (size_t(count) != tracks) {
        char b[120];
        std::snprintf(b, sizeof b, "the header counted %d tracks where the file holds %zu", count, tracks);
        notes.push_back(b);
    }
    const size_t total = tracks + 2;
    if (total > 0xFFFF) {
        err = "the MIDI file has too many tracks";
        return false;
    }
    if (format == 0) head[9] = 1;
    head[10] = char(total >> 8);
    head[11] = char(total & 0xFF);
    std::vector<Cwordsyl> ws;
    for (const Cplaced& s : r.syls) {
        Cwordsyl w;
        w.tick = s.tick;
        w.text = s.text;
        w.line = s.line;
        w.para = s.para;
        ws.push_back(std::move(w));
    }
    out = head + body + wordstrack(ws, tags) + lyricstrack(ws);
    return true;
}

std::string syncreport(const Csyncresult& r, const std::string& song) {
    std::string o = "# " + song + "\n# melody: channel " + std::to_string(r.melody.chan + 1) + " (" + r.melody.reason +
                    "), " + std::to_string(r.notes) + " notes\n# language: " + (r.lang.empty() ? "not known" : r.lang) +
                    (r.dict.empty() ? " (no hyphenation patterns: whole words)" : " (" + r.dict + ")") + "\n";
    char b[160];
    std::snprintf(b, sizeof b, "# %zu syllables, %zu melisma notes, %zu shared notes, %zu notes not sung; %zu of %zu lines doubted\n",
                  r.syls.size(), r.melismas, r.shared, r.skipped, r.doubted(), r.lines.size());
    o += b;
    for (const std::string& t : r.tried) o += "# tried " + t + "\n";
    o += "# sure  time      line (? doubted)\n";
    for (const Csyncline& l : r.lines) {
        std::snprintf(b, sizeof b, "%c %3.0f%%  %s  ", l.confidence < Csyncresult::doubtbelow ? '?' : ' ',
                      l.confidence * 100, mmss(l.t).c_str());
        o += b + l.text + "\n";
    }
    return o;
}
