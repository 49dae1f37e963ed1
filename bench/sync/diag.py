#!/usr/bin/env python3
"""Why sync misses: per song, each word's signed error against the author, whether the sync took the
author's melody channel, and how far the author's words sit from that channel's onsets.

Usage: bench/sync/diag.py [--build DIR] [-v] [SONG...]   (needs syncdiag: -DCANZIO_BENCH=ON)
"""
import argparse, bisect, difflib, os, re, statistics, subprocess, sys, tempfile
sys.path.insert(0, os.path.dirname(__file__))
import bench


def parse(out):
    d = {'C': [], 'N': [], 'A': [], 'T': [], 'R': [], 'H': [], 'Q': [], 'S': [], 'M': None, 'E': None}
    for line in out.splitlines():
        tag, _, rest = line.partition(' ')
        if tag == 'C':
            c, sh, lag, n, us, why = rest.split(' ', 5)
            d['C'].append((int(c), float(sh), float(lag), int(n), int(us), why))
        elif tag in ('N', 'Q'):
            on, off, key, tick = rest.split()
            d[tag].append((float(on), float(off), int(key), int(tick)))
        elif tag == 'A':
            l, first, t, txt = (rest.split(' ', 3) + [''])[:4]
            d['A'].append((int(l), first != '0', float(t), txt))
            d.setdefault('para', []).append(first == '2')
        elif tag == 'S':
            l, w, ln, sh, t, txt = (rest.split(' ', 5) + [''])[:6]
            d['S'].append((int(l), w == '1', ln == '1', sh == '1', float(t), txt))
        elif tag == 'L':
            l, c = rest.split()
            d.setdefault('L', {})[int(l)] = float(c)
        elif tag == 'P':
            d['P'] = float(rest)
        elif tag == 'M':
            d['M'] = rest.split(' ', 3)
        elif tag == 'E':
            d['E'] = rest
        elif tag in ('T', 'R', 'H'):
            d[tag].append(rest)
    return d


def norm(w):
    return re.sub(r'[^\w]', '', w.lower())


def awords(A):
    out = []; prevspace = True; prevline = -1
    for l, first, t, txt in A:
        new = first or l != prevline or prevspace or txt.startswith(' ')
        if new and txt.strip():
            out.append([txt.strip(), t, l])
        elif out and txt.strip():
            out[-1][0] += txt.strip()
        if not txt.strip():
            new = True
        prevspace = txt.endswith(' ') or not txt.strip()
        prevline = l
    return [(norm(w), t, l) for w, t, l in out if norm(w)]


def swords(S):
    out = []
    for l, w, ln, sh, t, txt in S:
        if w or not out:
            out.append([txt.strip(), t, l])
        else:
            out[-1][0] += txt.strip()
    return [(norm(w), t, l) for w, t, l in out if norm(w)]


def nearest(ons, t):
    i = bisect.bisect_left(ons, t)
    best = None
    for k in (i - 1, i):
        if 0 <= k < len(ons) and (best is None or abs(ons[k] - t) < abs(ons[best] - t)):
            best = k
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(bench.ROOT, 'build'))
    ap.add_argument('-v', action='store_true')
    ap.add_argument('songs', nargs='*')
    a = ap.parse_args()
    canzio = os.path.join(a.build, 'bin', 'canzio')
    diag = os.path.join(a.build, 'bin', 'syncdiag')
    songs = bench.karaoke(bench.datadir())
    if a.songs:
        songs = [s for s in songs if any(k.lower() in s.lower() for k in a.songs)]
    work = tempfile.mkdtemp()
    env = dict(os.environ, CANZIO_AUDIO='null')
    print('%-30s %4s %5s %7s %4s | %5s %5s %5s %5s | %6s %6s %6s %6s' % ('song', 'ach', 'share', 'lag', 'sch', 'ok', 'rnoff', 'wrong', 'unm', 'medoff', 'onset50', 'amed', 'a50'))
    for song in songs:
        name = os.path.basename(song).replace('data_raw__', '')[:30]
        bench.run([canzio, 'lyrics', '--format', 'txt', song, '-o', work + '/words.txt', '--quiet'], env=env)
        out = subprocess.run([diag, song, work + '/words.txt'], capture_output=True, text=True).stdout
        d = parse(out)
        ach = d['C'][0] if d['C'] else (-1, 0, 0, 0, 0, '')
        aw = awords(d['A'])
        if d['E'] or not d['M'] or len(aw) < 20:
            if len(aw) < 20 and not d['E'] and d['M']:
                continue
            print('%-30s %4d %5.2f %7.0f  ERR %s' % (name, ach[0], ach[1], ach[2] / 1000, d['E'] or 'syncdiag failed'))
            continue
        sch = int(d['M'][0])
        sw = swords(d['S'])
        qons = [n[0] for n in d['Q']]
        nons = [n[0] for n in d['N']]
        aoffs = [nons[nearest(nons, t)] - t for _, t, _ in aw] if nons else [1e9]
        a50 = sum(1 for o in aoffs if abs(o) <= 50000) / len(aoffs)
        amed = statistics.median(aoffs) / 1000
        sm = difflib.SequenceMatcher(a=[w for w, _, _ in aw], b=[w for w, _, _ in sw], autojunk=False)
        ok = rnoff = wrong = 0; matched = 0; offs = []; errs = []
        for blk in sm.get_matching_blocks():
            for k in range(blk.size):
                matched += 1
                ta = aw[blk.a + k][1]; ts = sw[blk.b + k][1]
                e = ts - ta
                j = nearest(qons, ta)
                off = qons[j] - ta if j is not None else 1e9
                offs.append(off)
                if abs(e) <= 50000:
                    ok += 1
                elif abs(ts - qons[j]) < 1 and j is not None:
                    rnoff += 1  # on the note nearest the author's time, but the author is off the onset
                else:
                    wrong += 1
                errs.append((aw[blk.a + k][2], aw[blk.a + k][0], ta, e, off))
        on50 = sum(1 for o in offs if abs(o) <= 50000) / max(1, len(offs))
        medoff = statistics.median(offs) / 1000 if offs else 0
        print('%-30s %4d %5.2f %7.0f %4d | %5.1f %5.1f %5.1f %5.1f | %6.0f %6.1f %6.0f %6.1f' % (
            name, ach[0], ach[1], ach[2] / 1000, sch, 100 * ok / len(aw), 100 * rnoff / len(aw), 100 * wrong / len(aw),
            100 * (len(aw) - matched) / len(aw), medoff, 100 * on50, amed, 100 * a50), flush=True)
        if a.v:
            for c in d['C'][:4]:
                print('   C', c)
            for h in d['H']:
                print('   H', h)
            for t in d['T'][:4]:
                print('   T', t)
            for r in d['R']:
                print('   R', r)
            for l, w, ta, e, off in errs:
                print('   %3d %-14s %8.2f %+8.0f ms  (author-note %+6.0f)' % (l, w[:14], ta / 1e6, e / 1000, off / 1000))


if __name__ == '__main__':
    main()
