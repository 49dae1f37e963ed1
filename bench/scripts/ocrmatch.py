#!/usr/bin/env python3
# ocrmatch.py NAME EXPECTED OCR: the best OCR line for every expected line (first line of EXPECTED is
# the language); similarity 1 - edit distance / longer length, spaces left out.
import sys


def dist(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def squash(s):
    return "".join(s.split())


def best(line, seen):
    want = squash(line)
    top = 0.0
    for s in seen:
        got = squash(s)
        if not got:
            continue
        # A frame line may hold more than the sung line; compare with the closest window of it.
        for a in range(max(1, len(got) - len(want) + 1)):
            part = got[a:a + len(want)]
            top = max(top, 1 - dist(want, part) / max(len(want), len(part)))
    return top


name, exp, ocr = sys.argv[1:4]
lines = open(exp, encoding="utf-8").read().splitlines()[1:]
seen = open(ocr, encoding="utf-8", errors="replace").read().splitlines()
ok = True
for l in lines:
    s = best(l, seen)
    ok = ok and s >= 0.8
    print(f"{name:9} {s:4.2f} {'ok ' if s >= 0.8 else 'LOW'} {l}")
sys.exit(0 if ok else 1)
