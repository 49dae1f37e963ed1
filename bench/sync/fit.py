#!/usr/bin/env python3
"""The aligner's note costs, learnt from karaoke files whose authors put each syllable on a melody note.

Each note of such a song's melody gets what the author did with it (a line's first syllable, a word's,
a syllable inside a word, a melisma note, a note nobody sings between lines or before/after the song),
and each of its features (the rest before it against the tune's pace, how long the note before was
held, its place in the bar, the step from the note before, its own length) is counted per kind.
Prints src/sync/alignfit.h: -log P(kind) and -log P(feature | kind), for a naive Bayes cost per note.

Usage: bench/sync/fit.py [--build DIR] [--half 0|1] [--out FILE]   (needs syncdiag: -DCANZIO_BENCH=ON)
  --half K   learn from every other song only (K = 0 the even ones, 1 the odd), to test on the rest
"""
import argparse, bisect, math, os, subprocess, sys, tempfile
sys.path.insert(0, os.path.dirname(__file__))
import bench, diag

KINDS = ['line', 'para', 'word', 'wordpause', 'syl', 'last', 'melisma', 'skipfirst', 'skipmore', 'edge']
# Bin edges; a value goes in the first bin whose edge it is below, else the last.
REST = [0.05, 0.3, 0.7, 1.5, 3.0]
HELD = [1.3, 2.5]
OWN = [0.6, 1.5]
FEATURES = [('rest', len(REST) + 1), ('held', len(HELD) + 1), ('beat', 5), ('step', 4), ('own', len(OWN) + 1), ('after', len(REST) + 1)]


def binof(edges, v):
    for i, e in enumerate(edges):
        if v < e:
            return i
    return len(edges)


def strength(tick, ppq):
    """0 on a half note, 1 on the beat, 2 the eighth, 3 the sixteenth, 4 off the grid; within a
    1/48 note, as files played in by hand are."""
    if ppq < 4:
        return 2
    q = int(ppq); tol = q // 12
    for b, unit in enumerate((2 * q, q, q // 2, q // 4)):
        if unit and min(tick % unit, unit - tick % unit) <= tol:
            return b
    return 4


def features(notes, ppq):
    """Per note the bins of its features, computed as src/sync/align.cpp computes them."""
    N = len(notes); out = []
    for j in range(N):
        lo, hi = max(0, j - 8), min(N, j + 8)
        lens = sorted(max(notes[k][1] - notes[k][0], 1.0) for k in range(lo, hi))
        iois = sorted(notes[k + 1][0] - notes[k][0] for k in range(lo, hi) if k + 1 < N)
        medlen = lens[len(lens) // 2]
        scale = min(max(0.75 * iois[len(iois) // 2], 150000.0), 500000.0) if iois else 300000.0
        if j == 0:
            rest, held, step = 1e9, 1.0, 3
        else:
            gap = max(0.0, notes[j][0] - notes[j - 1][1])
            rest = max(0.0, gap - 20000) / scale
            held = (notes[j - 1][1] - notes[j - 1][0]) / medlen
            d = abs(notes[j][2] - notes[j - 1][2])
            step = 0 if d == 0 else 1 if d <= 2 else 2 if d <= 5 else 3
        own = (notes[j][1] - notes[j][0]) / medlen
        after = max(0.0, max(0.0, notes[j + 1][0] - notes[j][1]) - 20000) / scale if j + 1 < N else 1e9
        out.append((binof(REST, rest), binof(HELD, held), strength(notes[j][3], ppq), step, binof(OWN, own), binof(REST, after), rest))
    return out


def label(d):
    """What the author did with each note of the melody, or None where the author's syllables do not sit on it."""
    notes = d['N']; ons = [n[0] for n in notes]; A = d['A']; para = d.get('para', [False] * len(A))
    if not notes or not A:
        return None
    lab = [None] * len(notes); hitline = [None] * len(notes)
    on50 = 0; prevtxt = ''
    for i, (l, first, t, txt) in enumerate(A):
        j = diag.nearest(ons, t)
        newword = first or txt.startswith(' ') or prevtxt.endswith(' ') or not prevtxt.strip()
        pause = prevtxt.strip()[-1:] in tuple(',;:.!?') if prevtxt.strip() else False
        prevtxt = txt
        if j is None or abs(ons[j] - t) > 50000:
            continue
        on50 += 1
        if lab[j] is not None:
            continue
        last = i + 1 == len(A) or A[i + 1][1]
        lab[j] = ('para' if para[i] and i > 0 else 'line') if first else 'last' if last else ('wordpause' if pause else 'word') if newword else 'syl'
        hitline[j] = l
    if on50 < 0.9 * len(A):
        return None
    hits = [j for j in range(len(notes)) if lab[j] is not None]
    if len(hits) < 20:
        return None
    return lab, hitline, hits


def fill(lab, hitline, hits, feats, notes):
    for j in range(0, hits[0]):
        lab[j] = 'edge'
    for j in range(hits[-1] + 1, len(notes)):
        lab[j] = 'edge'
    for a, b in zip(hits, hits[1:]):
        if hitline[a] == hitline[b]:
            for j in range(a + 1, b):
                lab[j] = 'melisma'
        else:
            # After a line's last syllable its notes go on while they follow closely; then nobody sings.
            j = a + 1
            while j < b and feats[j][6] < 0.3 and notes[j][0] - notes[a][0] < 2e6:
                lab[j] = 'melisma'; j += 1
            first = True
            while j < b:
                lab[j] = 'skipfirst' if first else 'skipmore'; first = False; j += 1
    return lab


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(bench.ROOT, 'build'))
    ap.add_argument('--half', type=int)
    ap.add_argument('--out')
    ap.add_argument('--drop', default='', help='features to leave out (their costs all 0), comma-separated')
    ap.add_argument('--smooth', type=float, default=3.0, help='weight of the counts over all kinds in each kind\'s bins')
    a = ap.parse_args()
    canzio = os.path.join(a.build, 'bin', 'canzio'); sd = os.path.join(a.build, 'bin', 'syncdiag')
    songs = bench.karaoke(bench.datadir())
    if a.half is not None:
        songs = songs[a.half::2]
    work = tempfile.mkdtemp(); env = dict(os.environ, CANZIO_AUDIO='null')
    count = {k: [[0.0] * n for _, n in FEATURES] for k in KINDS}
    total = {k: 0 for k in KINDS}; used = []
    for song in songs:
        bench.run([canzio, 'lyrics', '--format', 'txt', song, '-o', work + '/w.txt', '--quiet'], env=env)
        d = diag.parse(subprocess.run([sd, song, work + '/w.txt'], capture_output=True, text=True).stdout)
        r = label(d)
        if r is None:
            continue
        lab, hitline, hits = r
        feats = features(d['N'], d.get('P', 0) or 0)
        lab = fill(lab, hitline, hits, feats, d['N'])
        used.append(os.path.basename(song))
        for j, k in enumerate(lab):
            total[k] += 1
            for f in range(len(FEATURES)):
                count[k][f][feats[j][f]] += 1
    n = sum(total.values())
    out = ['// Made by bench/sync/fit.py from %d karaoke songs whose syllables sit on their melody\'s notes;' % len(used),
           '// what the authors did with each note, against its features. Do not edit: run the script again.',
           '#pragma once', '', 'namespace alignfit {', '',
           'enum kind { %s, nkinds };' % ', '.join(KINDS), '']
    for name, edges in (('rest', REST), ('held', HELD), ('own', OWN)):
        out.append('constexpr double %sedges[] = {%s};' % (name, ', '.join(repr(e) for e in edges)))
    out.append('')
    out.append('// -log P(kind)')
    out.append('constexpr double prior[nkinds] = {%s};' % ', '.join('%.3f' % -math.log((total[k] + 1) / (n + len(KINDS))) for k in KINDS))
    for f, (fname, nb) in enumerate(FEATURES):
        out.append('// -log P(%s bin | kind)' % fname)
        out.append('constexpr double %s[nkinds][%d] = {' % (fname, nb))
        for k in KINDS:
            # Each bin starts with a share of the bin's count over all kinds, so that rare kinds lean on it.
            allc = [sum(count[q][f][b] for q in KINDS) for b in range(nb)]; tot = sum(allc)
            prior = [a.smooth * (allc[b] + 1) / (tot + nb) for b in range(nb)]
            c = count[k][f]; s = sum(c) + sum(prior)
            out.append('    {%s},  // %s' % (', '.join('%.3f' % (0 if fname in a.drop.split(',') else -math.log((x + p) / s)) for x, p in zip(c, prior)), k))
        out.append('};')
    out += ['', '}  // namespace alignfit', '']
    text = '\n'.join(out)
    if a.out:
        open(a.out, 'w').write(text)
    else:
        print(text)
    print('learnt from %d songs, %d notes: %s' % (len(used), n, ', '.join('%s %d' % (k, total[k]) for k in KINDS)), file=sys.stderr)


if __name__ == '__main__':
    main()
