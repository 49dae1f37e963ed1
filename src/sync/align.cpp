#include "sync/align.h"

#include "sync/alignfit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <iterator>
#include <limits>

namespace {

// Costs beyond what a note looks like, in the same units (-log of how likely), and what a line left
// without notes costs.
constexpr double shareword = 2.5;   // a syllable with no note of its own, inside a word
constexpr double sharenew = 3.5;    // ... starting a word
constexpr double shareelide = 2.0;  // ... a vowel after a vowel, sung as one syllable
constexpr double inline_ = 4.0;
// A melisma note after a line's last syllable, after a little word, after other syllables: against
// the average (-log of the ratio; authors drew out 10 %, 1.4 % and 3 % of such syllables).
constexpr double mellast = -1.0, melsmall = 0.9, melother = 0.15;     // a note nobody sings inside a line (on top of a skipped note's cost)
// The authors' melody tracks mostly begin with the words; other songs' begin with a lead-in or an
// intro the voice does not sing: a note before the first line or after the last is likelier than
// the authors' files say.
constexpr double edgeprior = 2.5;
constexpr double unsungline = 6.0;  // a line left without notes
constexpr double unsungsyl = 3.0;   // ... per syllable
enum : uint8_t { opnone, opstart, opmel, opskip, opshare, opline };

// How strong a place in the bar a tick is: 0 on a half note, 1 on the beat, 2 the eighth, 3 the
// sixteenth, 4 off the grid; within a 1/48 note, as files played in by hand are.
int strength(uint32_t tick, double ppq) {
    if (ppq < 4) return 2;
    const auto q = static_cast<uint32_t>(ppq), tol = q / 12;
    const uint32_t units[] = {2 * q, q, q / 2, q / 4};
    for (int b = 0; b < 4; ++b)
        if (units[b] && std::min(tick % units[b], units[b] - tick % units[b]) <= tol) return b;
    return 4;
}

template <size_t n>
int binof(const double (&edges)[n], double v) {
    for (size_t i = 0; i < n; ++i)
        if (v < edges[i]) return int(i);
    return int(n);
}

double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

Calign align(const std::vector<Cmelnote>& notes, const std::vector<Casyl>& syls, double ppq, const Cwant* want) {
    Calign r;
    const size_t S = syls.size(), N = notes.size();
    if (S == 0 || N == 0 || (S + 1) * (N + 1) * 2 > maxcells) return r;
    // What each note looks like: the rest before it against the tune's own pace (a quarter rest in a
    // slow song is no more than an eighth in a fast one), how long the note before it was held and
    // its own length against the notes around, its place in the bar, the step to it. Each kind of
    // placing (a line's first syllable, a word's, a melisma note...) costs what authors' files say.
    namespace af = alignfit;
    std::vector<std::array<float, af::nkinds>> nc(N);
    // What a note's features cost whatever it is (-log P(feature)), so that melodies of more or
    // fewer notes compare by how well the words fit them.
    auto marginal = [&](const double* t, size_t stride, int bin) {
        double p = 0;
        for (int x = 0; x < af::nkinds; ++x) p += std::exp(-af::prior[x] - t[size_t(x) * stride + size_t(bin)]);
        return -std::log(p);
    };
    double background = 0;
    std::vector<double> bg(N);
    std::vector<double> lens, iois;
    for (size_t j = 0; j < N; ++j) {
        lens.clear();
        iois.clear();
        for (size_t k = j > 8 ? j - 8 : 0; k < std::min(N, j + 8); ++k) {
            lens.push_back(std::max(notes[k].off - notes[k].on, 1.0));
            if (k + 1 < N) iois.push_back(notes[k + 1].on - notes[k].on);
        }
        const double medlen = median(lens);
        const double scale = iois.empty() ? 300000 : std::clamp(0.75 * median(iois), 150000.0, 500000.0);
        double rest = 1e9, held = 1;
        int step = 3;
        if (j > 0) {
            rest = std::max(0.0, std::max(0.0, notes[j].on - notes[j - 1].off) - 20000) / scale;
            held = (notes[j - 1].off - notes[j - 1].on) / medlen;
            const int d = std::abs(notes[j].key - notes[j - 1].key);
            step = d == 0 ? 0 : d <= 2 ? 1 : d <= 5 ? 2 : 3;
        }
        const double own = std::max(notes[j].off - notes[j].on, 1.0) / medlen;
        const double after = j + 1 < N ? std::max(0.0, std::max(0.0, notes[j + 1].on - notes[j].off) - 20000) / scale : 1e9;
        const int ba = binof(af::restedges, after);
        const int br = binof(af::restedges, rest), bh = binof(af::heldedges, held), bo = binof(af::ownedges, own);
        const int bb = strength(notes[j].tick, ppq);
        bg[j] = marginal(&af::rest[0][0], std::size(af::rest[0]), br) + marginal(&af::held[0][0], std::size(af::held[0]), bh) +
                      marginal(&af::beat[0][0], std::size(af::beat[0]), bb) + marginal(&af::step[0][0], std::size(af::step[0]), step) +
                      marginal(&af::own[0][0], std::size(af::own[0]), bo) + marginal(&af::after[0][0], std::size(af::after[0]), ba);
        background += bg[j];
        for (int x = 0; x < af::nkinds; ++x)
            nc[j][size_t(x)] = float((x == af::edge ? std::min(af::prior[x], edgeprior) : af::prior[x]) + af::rest[x][br] + af::held[x][bh] + af::beat[x][bb] + af::step[x][step] +
                                     af::own[x][bo] + af::after[x][ba]);
    }
    // The first syllable of the next line, and what leaving each line unsung costs.
    std::vector<size_t> nextline(S + 1, S);
    for (size_t i = S; i-- > 0;) nextline[i] = i + 1 < S && syls[i + 1].line ? i + 1 : nextline[i + 1];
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
                const bool linestart = i < S && (i == 0 || syls[i].line);
                // The whole line i goes without notes.
                if (linestart) {
                    const size_t e = nextline[i];
                    const double u = syls[i].unsung >= 0 ? syls[i].unsung : unsungline + unsungsyl * double(e - i);
                    relax(e, j, 1, c + float(u), opline, k);
                }
                if (j < N) {
                    // Syllable i starts on note j.
                    if (i < S) {
                        const Casyl& y = syls[i];
                        const bool last = i + 1 == S || syls[i + 1].line;
                        const int x = i == 0 || (y.line && !y.para) ? af::line : y.para ? af::para : last ? af::last
                                      : y.word ? (y.pause ? af::wordpause : af::word) : af::syl;
                        float w = 0;
                        if (want && i < want->size())
                            for (const auto& [n, b] : (*want)[i])
                                if (n == long(j)) w = b;
                        relax(i + 1, j + 1, 0, c + nc[j][size_t(x)] - w, opstart, k);
                    }
                    // Note j goes on with syllable i - 1.
                    if (i > 0 && k == 0) {
                        const double m = i == S || syls[i].line ? mellast : syls[i - 1].small ? melsmall : melother;
                        relax(i, j + 1, 0, c + nc[j][af::melisma] + float(m), opmel, 0);
                    }
                    // Nobody sings note j: before the first line, after the last, between lines, or,
                    // rarely, inside a line.
                    float sk;
                    if (i == 0 || i == S) sk = nc[j][af::edge];
                    else if (syls[i].line) sk = nc[j][k == 1 ? af::skipmore : af::skipfirst];
                    else sk = nc[j][k == 1 ? af::skipmore : af::skipfirst] + float(inline_);
                    relax(i, j + 1, 1, c + sk, opskip, k);
                }
                // Syllable i shares the note of syllable i - 1.
                if (i < S && i > 0 && k == 0 && !syls[i].line)
                    relax(i + 1, j, 0, c + float(syls[i].elide ? shareelide : syls[i].word ? sharenew : shareword), opshare, 0);
            }
    int k = cost[at(S, N, 0)] <= cost[at(S, N, 1)] ? 0 : 1;
    if (cost[at(S, N, k)] == inf) return r;
    r.total = cost[at(S, N, k)];
    r.fit = (r.total - background) / double(S);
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
        } else if (o == opline) {
            // Back to the start of the line that went unsung.
            pi = i - 1;
            while (pi > 0 && !syls[pi].line) --pi;
            for (size_t q = pi; q < i; ++q) r.note[q] = unsungnote;
            ++r.unsunglines;
        } else {
            break;
        }
        // What a note's looks cost whatever it is says nothing of how well the words fit it.
        double step = cost[x] - cost[at(pi, pj, pk)];
        if (o == opstart || o == opmel || o == opskip) step -= bg[pj];
        // What a step cost goes to the syllable it placed or went on, or to the next one for a skip.
        const size_t owner = o == opskip ? std::min(i, S - 1) : (o == opmel ? i - 1 : pi);
        r.cost[owner] += step;
        i = pi;
        j = pj;
        k = pk;
    }
    return r;
}

namespace {

// The notes a placed line is sung on: from its first syllable's note to the last note of its last.
bool linenotes(const Calign& a, size_t s0, size_t s1, long& first, long& last) {
    first = -1;
    last = -1;
    for (size_t q = s0; q < s1; ++q)
        if (a.note[q] >= 0) {
            if (first < 0) first = a.note[q];
            last = a.note[q] + a.span[q] - 1;
        }
    return first >= 0 && last >= first;
}

// Whether the notes from j go as the template does (the same steps, onsets within a 32nd note).
bool alike(const std::vector<Cmelnote>& notes, size_t j, const std::vector<Cmelnote>& tpl, double ppq) {
    if (j + tpl.size() > notes.size()) return false;
    const double tol = ppq > 0 ? ppq / 8 : 0;
    for (size_t k = 1; k < tpl.size(); ++k) {
        if (notes[j + k].key - notes[j].key != tpl[k].key - tpl[0].key) return false;
        const double d = double(notes[j + k].tick) - double(notes[j].tick), e = double(tpl[k].tick) - double(tpl[0].tick);
        if (ppq > 0 ? std::fabs(d - e) > tol : std::fabs((notes[j + k].on - notes[j].on) - (tpl[k].on - tpl[0].on)) > 60000)
            return false;
    }
    return true;
}

}  // namespace

Cwant repeats(const std::vector<Cmelnote>& notes, const std::vector<Casyl>& syls, const std::vector<size_t>& lineof,
              const std::vector<std::string>& linekey, const Calign& a, double ppq) {
    constexpr float wantsyl = 1.0f;  // how much less a syllable costs on the note the tune wants
    constexpr long reach = 8;        // notes either side where the tune is looked for
    const size_t S = syls.size();
    Cwant out;
    if (a.note.size() != S || S == 0) return out;
    // The syllables of each line, and the lines of each text.
    std::vector<size_t> start(linekey.size() + 1, S);
    for (size_t i = S; i-- > 0;) start[lineof[i]] = i;
    for (size_t l = linekey.size(); l-- > 0;)
        if (start[l] == S) start[l] = start[l + 1];
    std::vector<bool> done(linekey.size(), false);
    for (size_t l = 0; l < linekey.size(); ++l) {
        if (done[l] || linekey[l].empty()) continue;
        std::vector<size_t> same;
        for (size_t m = l; m < linekey.size(); ++m)
            if (linekey[m] == linekey[l]) {
                same.push_back(m);
                done[m] = true;
            }
        if (same.size() < 2) continue;
        // Each placing's notes; the placings whose notes go alike gather.
        struct Cocc {
            size_t line;
            long first, last;
        };
        std::vector<Cocc> occ;
        for (size_t m : same) {
            long f, z;
            if (start[m] < start[m + 1] && linenotes(a, start[m], start[m + 1], f, z) && z - f + 1 >= 3) occ.push_back({m, f, z});
        }
        if (occ.size() < 2) continue;
        size_t bestn = 0, best = 0;
        for (size_t o = 0; o < occ.size(); ++o) {
            const std::vector<Cmelnote> tpl(notes.begin() + occ[o].first, notes.begin() + occ[o].last + 1);
            size_t n = 0;
            for (const Cocc& p : occ)
                n += p.last - p.first == occ[o].last - occ[o].first && alike(notes, size_t(p.first), tpl, ppq);
            if (n > bestn) bestn = n, best = o;
        }
        if (bestn < 2 || bestn * 2 < occ.size() || bestn == occ.size()) continue;
        const Cocc& t = occ[best];
        const std::vector<Cmelnote> tpl(notes.begin() + t.first, notes.begin() + t.last + 1);
        for (const Cocc& p : occ) {
            if (p.last - p.first == t.last - t.first && alike(notes, size_t(p.first), tpl, ppq)) continue;
            // The nearest notes that go as the template does.
            long at = -1;
            for (long d = 0; d <= reach && at < 0; ++d)
                for (long j : {p.first - d, p.first + d})
                    if (j >= 0 && size_t(j) < notes.size() && alike(notes, size_t(j), tpl, ppq)) {
                        at = j;
                        break;
                    }
            if (at < 0) continue;
            if (out.empty()) out.resize(S);
            // Syllable by syllable as in the template's placing.
            const size_t ts = start[t.line], ps = start[p.line], n = start[p.line + 1] - ps;
            if (start[t.line + 1] - ts != n) continue;
            for (size_t q = 0; q < n; ++q)
                if (a.note[ts + q] >= 0) out[ps + q].push_back({at + (a.note[ts + q] - t.first), wantsyl});
        }
    }
    return out;
}
