#include "sync/align.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Costs, in units of one unlikely event.
constexpr double linewant = 2.0;    // a line starting with no rest before it
constexpr double parawant = 3.0;    // a paragraph starting with no rest before it
constexpr double restinline = 2.5;  // a word after a full rest inside a line
constexpr double melisma = 1.2;     // a syllable sung over one more note
constexpr double melrest = 1.5;     // ... that comes after a rest
constexpr double melsame = 1.0;     // ... the same key again
constexpr double melbeat = 0.6;     // ... on a strong beat (times its strength)
constexpr double wordbeat = 0.4;    // a word starting off the beat (times how weak the place is)
constexpr double skiprun = 2.0;     // a run of notes nobody sings (a break between lines) begins
constexpr double skipnote = 1.5;    // ... and goes on over one more note
constexpr double skipintro = 2.0;   // ... before the first line
constexpr double skipfirst = 0.5;   // ... before the first line
constexpr double skipinline = 3.0;  // a note nobody sings inside a line
constexpr double shareword = 1.5;   // a syllable with no note of its own, inside a word
constexpr double sharenew = 2.5;    // ... starting a word
constexpr double shareelide = 0.5;  // ... a vowel after a vowel, sung as one syllable

enum : uint8_t { opnone, opstart, opmel, opskip, opshare };

// How strong a place in the bar a tick is: 1 on a half note, less on the beat, the eighth, the sixteenth.
double strength(uint32_t tick, double ppq) {
    if (ppq < 4) return 0.5;
    const auto q = static_cast<uint32_t>(ppq);
    if (tick % (2 * q) == 0) return 1.0;
    if (tick % q == 0) return 0.8;
    if (tick % (q / 2) == 0) return 0.5;
    if (tick % (q / 4) == 0) return 0.25;
    return 0.1;
}

}  // namespace

Calign align(const std::vector<Cmelnote>& notes, const std::vector<Casyl>& syls, double ppq) {
    Calign r;
    const size_t S = syls.size(), N = notes.size();
    if (S == 0 || N == 0) return r;
    // How much each note looks like the start of a phrase: the rest before it, or a long note before it.
    std::vector<double> bound(N), gap(N), lens;
    for (size_t j = 0; j < N; ++j) {
        // Long against the notes around it: a phrase of long notes is no string of phrase ends.
        lens.clear();
        for (size_t k = j > 8 ? j - 8 : 0; k < std::min(N, j + 8); ++k) lens.push_back(std::max(notes[k].off - notes[k].on, 1.0));
        std::nth_element(lens.begin(), lens.begin() + long(lens.size() / 2), lens.end());
        const double medlen = lens[lens.size() / 2];
        if (j == 0) {
            bound[j] = 1;
            gap[j] = 1e7;
            continue;
        }
        gap[j] = std::max(0.0, notes[j].on - notes[j - 1].off);
        double b = std::clamp((gap[j] - 100000) / 500000, 0.0, 1.0);
        // A note held much longer than most ends a phrase too, rest or not.
        const double held = (notes[j - 1].off - notes[j - 1].on) / medlen;
        b = std::max(b, std::clamp((held - 1.3) / 1.5, 0.0, 1.0));
        bound[j] = b;
    }
    std::vector<double> strong(N);
    for (size_t j = 0; j < N; ++j) strong[j] = strength(notes[j].tick, ppq);
    const size_t W = N + 1;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> cost((S + 1) * W * 2, inf);
    std::vector<uint8_t> op((S + 1) * W * 2, opnone), from((S + 1) * W * 2, 0);
    auto at = [W](size_t i, size_t j, int k) { return (i * W + j) * 2 + size_t(k); };
    auto relax = [&](size_t i, size_t j, int k, float c, uint8_t o, int pk) {
        const size_t x = at(i, j, k);
        if (c < cost[x]) {
            cost[x] = c;
            op[x] = o;
            from[x] = uint8_t(pk);
        }
    };
    cost[at(0, 0, 1)] = 0;
    for (size_t i = 0; i <= S; ++i)
        for (size_t j = 0; j <= N; ++j)
            for (int k = 0; k < 2; ++k) {
                const float c = cost[at(i, j, k)];
                if (c == inf) continue;
                if (j < N) {
                    // Syllable i starts on note j.
                    if (i < S) {
                        double s = 0;
                        if (i == 0) s = linewant * (1 - bound[j]);
                        else {
                            if (syls[i].para) s = parawant * (1 - bound[j]);
                            else if (syls[i].line) s = linewant * (1 - bound[j]);
                            else s = restinline * bound[j] * (syls[i].pause ? 0.7 : 1.0);
                        }
                        if (syls[i].word) s += wordbeat * (1 - strong[j]);
                        relax(i + 1, j + 1, 0, c + float(s), opstart, k);
                    }
                    // Note j goes on with syllable i - 1.
                    if (i > 0 && k == 0) {
                        // A voice rarely strikes its own note again within a syllable, nor on a strong beat.
                        double m = melisma + (gap[j] > 150000 ? melrest : 0) +
                                   (std::abs(notes[j].key - notes[j - 1].key) > 4 ? 0.3 : 0) +
                                   (notes[j].key == notes[j - 1].key ? melsame : 0) + melbeat * strong[j];
                        relax(i, j + 1, 0, c + float(m), opmel, 0);
                    }
                    // Nobody sings note j.
                    double sk = skipinline;
                    if (i == 0) sk = j == 0 ? skipfirst : skipintro;
                    else if (i == S || syls[i].line) sk = k == 1 ? skipnote : skiprun;
                    relax(i, j + 1, 1, c + float(sk), opskip, k);
                }
                // Syllable i shares the note of syllable i - 1.
                if (i < S && i > 0 && k == 0) relax(i + 1, j, 0, c + float(syls[i].elide ? shareelide : syls[i].word ? sharenew : shareword), opshare, 0);
            }
    int k = cost[at(S, N, 0)] <= cost[at(S, N, 1)] ? 0 : 1;
    if (cost[at(S, N, k)] == inf) return r;
    r.total = cost[at(S, N, k)];
    r.note.assign(S, -1);
    r.span.assign(S, 0);
    r.cost.assign(S, 0);
    size_t i = S, j = N;
    while (i > 0 || j > 0) {
        const size_t x = at(i, j, k);
        const uint8_t o = op[x];
        const int pk = from[x];
        size_t pi = i, pj = j;
        if (o == opstart) {
            pi = i - 1;
            pj = j - 1;
            r.note[pi] = long(pj);
            r.span[pi] += 1;
        } else if (o == opmel) {
            pj = j - 1;
            r.span[i - 1] += 1;
            ++r.melismas;
        } else if (o == opskip) {
            pj = j - 1;
            ++r.skipped;
        } else if (o == opshare) {
            pi = i - 1;
            r.note[pi] = -1;
            ++r.shared;
        } else {
            break;
        }
        const double step = cost[x] - cost[at(pi, pj, pk)];
        // What a step cost goes to the syllable it placed or went on, or to the next one for a skip.
        const size_t owner = o == opskip ? std::min(i, S - 1) : (o == opmel ? i - 1 : pi);
        r.cost[owner] += step;
        i = pi;
        j = pj;
        k = pk;
    }
    return r;
}
