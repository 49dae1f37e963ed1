#!/usr/bin/env python3
"""Plain lyrics onto karaoke songs, against where their authors put them.

For every karaoke song of the data folder: its text events are taken out, its words given as plain
lines (as 'canzio lyrics --format txt' prints them: no syllable marks, a blank line between verses),
'canzio sync' places them, and each word's time (its first syllable, read back through
'canzio lyrics --format elrc') is compared with the author's. Prints per song the share of words
within 50 ms (a word the author timed only as part of a longer piece, "after time" at once, is
not counted: the author gave it no time of its own), the sync's time, and with --render whether the rendered sound of the result is the
same bytes as that of the stripped song. Where the result has as many timed lines as the author's
file, the share of lines that start within 50 ms of the author's is printed too.

With --author-syllables the words are given as their authors parted them ("/" between the pieces
of a word, which sync keeps as splits), one line per timed line: what the placing reaches when
hyphenation and the authors agree.

With --line-times the words go as an LRC text whose lines carry the times the authors' lines
start at (lyrics sites' LRC files are like that, if less exact): what knowing where lines start is
worth.

Usage: bench/sync/bench.py [--build DIR] [--render] [--author-syllables] [--line-times] [SONG...]
"""
import argparse, difflib, os, re, subprocess, sys, tempfile, time, glob

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))


def vlq(b, p):
    v = 0
    while True:
        c = b[p]; p += 1
        v = (v << 7) | (c & 0x7F)
        if not c & 0x80:
            return v, p


def putvlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F)); v >>= 7
    return bytes(reversed(out))


def striptrack(t):
    """The track without text (1) and lyric (5) meta events; deltas kept. None when it cannot be walked."""
    out = bytearray(); p = 0; carry = 0; run = 0
    try:
        while p < len(t):
            d, p = vlq(t, p)
            start = p
            s = t[p]
            if s == 0xFF:
                typ = t[p + 1]; n, q = vlq(t, p + 2); p = q + n
                if typ in (1, 5):
                    carry += d; continue
            elif s in (0xF0, 0xF7):
                n, q = vlq(t, p + 1); p = q + n
            else:
                if s & 0x80:
                    run = s; p += 1
                if run == 0:
                    return None
                p += 1 if (run >> 4) in (0xC, 0xD) else 2
            out += putvlq(d + carry) + t[start:p]; carry = 0
    except IndexError:
        return None
    return bytes(out)


def strip(mid):
    at = mid.find(b'MThd')
    if at < 0:
        return None
    hl = int.from_bytes(mid[at + 4:at + 8], 'big')
    out = bytearray(mid[at:at + 8 + hl]); p = at + 8 + hl
    while p + 8 <= len(mid):
        cid = mid[p:p + 4]; n = int.from_bytes(mid[p + 4:p + 8], 'big')
        if not all(32 <= c < 127 for c in cid):
            break
        body = mid[p + 8:p + 8 + n]
        if len(body) < n:  # a track cut short stays as it is
            out += mid[p:]
            break
        if cid == b'MTrk':
            s = striptrack(body)
            if s is not None:
                body = s
        out += cid + len(body).to_bytes(4, 'big') + body
        p += 8 + n
    return bytes(out)


TIME = re.compile(r'<(\d+):(\d+\.\d+)>')


def words(elrc):
    """(word, seconds) of every word of an enhanced LRC text, in order. Where one timed piece holds
    several words (authors who time whole phrases), the words after its first have no time (None)."""
    out = []
    for line in elrc.splitlines():
        if not line.startswith('[') or '<' not in line:
            continue
        parts = TIME.split(line[line.index('<'):])
        # ['', m, s, text, m, s, text, ...]
        newword = True
        for i in range(1, len(parts) - 2, 3):
            t = int(parts[i]) * 60 + float(parts[i + 1]); txt = parts[i + 2]
            if not txt.strip():
                newword = True; continue
            pieces = txt.split()
            if newword or txt.startswith(' '):
                out.append([pieces[0], t])
            else:
                out[-1][0] += pieces[0]
            for w in pieces[1:]:
                out.append([w, None])
            newword = txt.endswith(' ')
    out = [(re.sub(r'[^\w]', '', w.lower()), t) for w, t in out]
    return [(w, t) for w, t in out if w]


def linetimes(elrc, text):
    """text (lines of words, blank lines between verses) with the times of the enhanced LRC text's
    lines put before its lines, as an LRC file; text as it is when their lines do not pair up."""
    times = []
    for line in elrc.splitlines():
        m = re.match(r'\[(\d+:\d+\.\d+)\]', line)
        if m and '<' in line:
            times.append(m.group(1))
    lines = text.split('\n')
    if sum(1 for l in lines if l.strip()) != len(times):
        return text
    out = []; k = 0
    for l in lines:
        if l.strip():
            out.append('[%s]%s' % (times[k], l)); k += 1
        else:
            out.append(l)
    return '\n'.join(out)


def starts(elrc):
    """The seconds each timed line of an enhanced LRC text starts at."""
    out = []
    for line in elrc.splitlines():
        m = re.match(r'\[(\d+):(\d+\.\d+)\]', line)
        if m and '<' in line:
            out.append(int(m.group(1)) * 60 + float(m.group(2)))
    return out


def authortext(elrc):
    """The lines of an enhanced LRC text with "/" between the timed pieces of a word."""
    lines = []
    for line in elrc.splitlines():
        if not line.startswith('[') or '<' not in line:
            continue
        parts = TIME.split(line[line.index('<'):])
        txt = ''
        for i in range(1, len(parts) - 2, 3):
            piece = parts[i + 2]
            if txt and not txt.endswith(' ') and not piece.startswith(' ') and piece.strip():
                txt += '/'
            txt += piece
        if txt.strip():
            lines.append(txt.strip())
    return '\n'.join(lines) + '\n'


def karaoke(data):
    """The karaoke songs the data folder's MANIFEST lists (its other MIDI files carry no sung words)."""
    out = []
    try:
        text = open(os.path.join(data, 'MANIFEST.md'), encoding='utf-8').read()
        part = text.split('## Karaoke files', 1)[1].split('\n## ', 1)[0]
        for name in re.findall(r'^\| `([^`]+)`', part, re.M):
            if os.path.exists(os.path.join(data, name)):
                out.append(os.path.join(data, name))
    except (OSError, IndexError):
        pass
    return sorted(out) or sorted(glob.glob(data + '/**/*.kar', recursive=True))


def datadir():
    data = os.environ.get('CANZIO_DATA', os.path.join(ROOT, '..', 'shared', 'data'))
    return data if os.path.isdir(data) else '/work/shared/data'


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--render', action='store_true')
    ap.add_argument('--keep', help='folder to keep the files in')
    ap.add_argument('--author-syllables', action='store_true', help='words parted as their authors parted them')
    ap.add_argument('--line-times', action='store_true', help='words as an LRC text with the authors\' line times')
    ap.add_argument('songs', nargs='*')
    a = ap.parse_args()
    canzio = os.path.join(a.build, 'bin', 'canzio')
    data = datadir()
    songs = a.songs or karaoke(data)
    work = a.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, CANZIO_AUDIO='null')
    tot_ok = tot_n = 0; rows = []
    lines_ok = lines_n = 0
    print('%-46s %6s %6s %6s %7s %6s %s' % ('song', 'words', 'in50', 'share', 'sync s', 'lines', 'render'))
    for song in songs:
        name = os.path.basename(song)[:46]
        ref = run([canzio, 'lyrics', '--format', 'elrc', song, '-o', work + '/ref.lrc', '--quiet'], env=env)
        if ref.returncode != 0:
            continue
        refw = words(open(work + '/ref.lrc', encoding='utf-8', errors='replace').read())
        timed = sum(1 for _, t in refw if t is not None)
        if timed < 20:
            continue
        if a.author_syllables:
            open(work + '/words.txt', 'w', encoding='utf-8').write(
                authortext(open(work + '/ref.lrc', encoding='utf-8', errors='replace').read()))
        else:
            run([canzio, 'lyrics', '--format', 'txt', song, '-o', work + '/words.txt', '--quiet'], env=env)
        if a.line_times:
            text = open(work + '/words.txt', encoding='utf-8', errors='replace').read()
            elrc = open(work + '/ref.lrc', encoding='utf-8', errors='replace').read()
            open(work + '/words.txt', 'w', encoding='utf-8').write(linetimes(elrc, text))
        stripped = strip(open(song, 'rb').read())
        if stripped is None:
            continue
        open(work + '/plain.mid', 'wb').write(stripped)
        t0 = time.time()
        s = run([canzio, 'sync', work + '/plain.mid', work + '/words.txt', '-o', work + '/out.kar', '--quiet',
                 '--report', work + '/report.txt'], env=env)
        dt = time.time() - t0
        if s.returncode != 0:
            print('%-46s sync failed: %s' % (name, s.stderr.strip().splitlines()[-1] if s.stderr.strip() else s.returncode))
            rows.append((name, 0.0)); tot_n += timed
            continue
        run([canzio, 'lyrics', '--format', 'elrc', work + '/out.kar', '-o', work + '/got.lrc', '--quiet'], env=env)
        got = open(work + '/got.lrc', encoding='utf-8', errors='replace').read()
        gotw = words(got)
        # Line starts, where the result has as many timed lines as the author's file.
        reft, gott = starts(open(work + '/ref.lrc', encoding='utf-8', errors='replace').read()), starts(got)
        lshare = '-'
        if reft and len(reft) == len(gott):
            lok = sum(1 for x, y in zip(reft, gott) if abs(x - y) <= 0.05 + 1e-9)
            lines_ok += lok; lines_n += len(reft); lshare = '%.0f%%' % (100 * lok / len(reft))
        sm = difflib.SequenceMatcher(a=[w for w, _ in refw], b=[w for w, _ in gotw], autojunk=False)
        ok = 0
        for blk in sm.get_matching_blocks():
            for k in range(blk.size):
                t = refw[blk.a + k][1]
                if t is not None and abs(t - gotw[blk.b + k][1]) <= 0.05 + 1e-9:
                    ok += 1
        rend = ''
        if a.render:
            r1 = run([canzio, 'render', work + '/plain.mid', '-o', work + '/a.wav', '--quiet'], env=env)
            r2 = run([canzio, 'render', work + '/out.kar', '-o', work + '/b.wav', '--quiet'], env=env)
            same = r1.returncode == 0 and r2.returncode == 0 and open(work + '/a.wav', 'rb').read() == open(work + '/b.wav', 'rb').read()
            rend = 'same' if same else 'DIFFERENT'
        share = ok / timed
        rows.append((name, share)); tot_ok += ok; tot_n += timed
        print('%-46s %6d %6d %5.1f%% %7.2f %6s %s' % (name, timed, ok, 100 * share, dt, lshare, rend), flush=True)
        if a.keep:
            os.rename(work + '/out.kar', work + '/' + os.path.basename(song) + '.sync.kar')
            os.rename(work + '/report.txt', work + '/' + os.path.basename(song) + '.report.txt')
    if tot_n:
        print('overall: %.1f %% of %d words within 50 ms; songs under 85 %%: %d of %d' %
              (100 * tot_ok / tot_n, tot_n, sum(1 for _, s in rows if s < 0.85), len(rows)))
    if lines_n:
        print('lines: %.1f %% of %d lines start within 50 ms (songs whose lines pair up)' % (100 * lines_ok / lines_n, lines_n))


if __name__ == '__main__':
    main()
