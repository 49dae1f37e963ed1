#!/usr/bin/env python3
"""Writes the demo karaoke song res/demo/demo.kar: "Oh! Susanna" (Stephen Foster, 1848, public
domain) arranged for harmonica, banjo, bass and drums, with its first verse and chorus as lyrics.

Usage: tools/demo/mkdemo.py [OUT.kar]
"""
import os
import struct
import sys

PPQ = 480
E = PPQ // 2          # an eighth note
BAR = 4 * PPQ
TEMPO = 625000        # 96 quarter notes a minute
INTRO = 4             # bars before the verse (the pickup falls into the last one)

C4, D4, E4, F4, G4, A4, B4 = 60, 62, 64, 65, 67, 69, 71

# The tune one octave up, as (syllable or None, pitch or None for a rest, length in eighths).
# A syllable starting with "\" opens a paragraph, "/" a new line; a leading blank starts a word.
O = 12
MELODY = [
    # pickup
    ("\\I", C4 + O, 1), (" come", D4 + O, 1),
    # I come from Alabama / with a banjo on my knee
    (" from", E4 + O, 2), (" Al", G4 + O, 2), ("a", G4 + O, 3), ("bam", A4 + O, 1),
    ("a", G4 + O, 2), ("/with", E4 + O, 2), (" a", C4 + O, 3), (" ban", D4 + O, 1),
    ("jo", E4 + O, 2), (" on", E4 + O, 2), (" my", D4 + O, 2), (" knee,", C4 + O, 2),
    (None, D4 + O, 4), (None, None, 2), ("/I'm", C4 + O, 1), (" go", D4 + O, 1),
    # I'm going to Louisiana / my true love for to see
    ("ing", E4 + O, 2), (" to", G4 + O, 2), (" Lou", G4 + O, 3), ("i", A4 + O, 1),
    ("si", G4 + O, 2), ("an", E4 + O, 2), ("a,", C4 + O, 3), ("/my", D4 + O, 1),
    (" true", E4 + O, 2), (" love", E4 + O, 2), (" for", D4 + O, 2), (" to", D4 + O, 2),
    (" see.", C4 + O, 6), (None, None, 2),
    # Oh! Susanna, / oh don't you cry for me,
    ("\\Oh!", F4 + O, 4), (" Su", A4 + O, 2), ("san", A4 + O, 2),
    ("na,", G4 + O, 2), ("/oh", G4 + O, 2), (" don't", E4 + O, 2), (" you", C4 + O, 2),
    (" cry", D4 + O, 3), (" for", C4 + O, 1), (" me,", D4 + O, 4),
    (None, None, 6), ("/for", C4 + O, 1), (" I", D4 + O, 1),
    # for I come from Alabama / with a banjo on my knee.
    (" come", E4 + O, 2), (" from", G4 + O, 2), (" Al", G4 + O, 3), ("a", A4 + O, 1),
    ("bam", G4 + O, 2), ("a", E4 + O, 2), ("/with", C4 + O, 3), (" a", D4 + O, 1),
    (" ban", E4 + O, 2), ("jo", E4 + O, 2), (" on", D4 + O, 2), (" my", D4 + O, 2),
    (" knee.", C4 + O, 6), (None, None, 2),
]

# One chord a bar from the first bar of the intro to the last bar.
CHORDS = ["C", "F", "G7", "C",
          "C", "C", "C", "G7", "C", "C", "G7", "C",
          "F", "C", "G7", "G7", "C", "C", "G7", "C",
          "C"]
TONES = {  # banjo voicing and the bass's root and fifth
    "C": ([C4, E4, G4, C4 + 12], 36, 43),
    "F": ([C4, F4, A4, C4 + 12], 41, 36),
    "G7": ([D4, F4, G4, B4], 43, 38),
}


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes)

    def add(self, tick, data, order=1):
        self.events.append((tick, order, len(self.events), data))

    def meta(self, tick, kind, payload, order=1):
        self.add(tick, bytes([0xFF, kind]) + vlq(len(payload)) + payload, order)

    def text(self, tick, s, order=1):
        self.meta(tick, 0x01, s.encode("latin-1"), order)

    def note(self, ch, tick, length, pitch, vel):
        self.add(tick, bytes([0x90 | ch, pitch, vel]), 2)
        self.add(tick + length, bytes([0x80 | ch, pitch, 0]), 0)  # offs before ons at one tick

    def ctl(self, ch, tick, num, val):
        self.add(tick, bytes([0xB0 | ch, num, val]), 1)

    def program(self, ch, tick, prog):
        self.add(tick, bytes([0xC0 | ch, prog]), 1)

    def chunk(self):
        body = b""
        last = 0
        for tick, _, _, data in sorted(self.events, key=lambda e: (e[0], e[1], e[2])):
            body += vlq(tick - last) + data
            last = tick
        body += vlq(0) + b"\xFF\x2F\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + body


def build():
    start = INTRO * BAR - 2 * E        # the pickup
    end = len(CHORDS) * BAR

    conductor = Track()
    conductor.meta(0, 0x03, b"Oh! Susanna")
    conductor.text(0, "@KMIDI KARAOKE FILE")
    conductor.meta(0, 0x58, bytes([4, 2, 24, 8]))
    conductor.meta(0, 0x51, TEMPO.to_bytes(3, "big"))

    words = Track()
    words.meta(0, 0x03, b"Words")
    for tag in ["@LENGL", "@TOh! Susanna", "@TStephen Foster, 1848", "@TArranged for the Canzio demo"]:
        words.text(0, tag)

    melody = Track()
    melody.meta(0, 0x03, b"Melody (harmonica)")
    melody.program(0, 0, 22)
    melody.ctl(0, 0, 7, 104)
    melody.ctl(0, 0, 10, 64)
    t = start
    for syl, pitch, n in MELODY:
        if syl is not None:
            words.text(t, syl)
        if pitch is not None:
            melody.note(0, t, n * E - 20, pitch, 100)
        t += n * E
    assert t <= end - BAR, "the tune must end before the last bar"

    banjo = Track()
    banjo.meta(0, 0x03, b"Chords (banjo)")
    banjo.program(1, 0, 105)
    banjo.ctl(1, 0, 7, 80)
    banjo.ctl(1, 0, 10, 40)
    bass = Track()
    bass.meta(0, 0x03, b"Bass")
    bass.program(2, 0, 32)
    bass.ctl(2, 0, 7, 110)
    bass.ctl(2, 0, 10, 64)
    roll = [2, 0, 3, 1, 2, 0, 3, 1]  # a forward roll over the four chord tones
    for bar, name in enumerate(CHORDS):
        tones, root, fifth = TONES[name]
        t0 = bar * BAR
        if bar == len(CHORDS) - 1:  # the closing chord rings
            for p in tones:
                banjo.note(1, t0, BAR - 40, p, 82)
            bass.note(2, t0, BAR - 40, root, 100)
            continue
        for i, k in enumerate(roll):
            banjo.note(1, t0 + i * E, E - 10, tones[k], 78 if i % 2 == 0 else 64)
        bass.note(2, t0, PPQ - 40, root, 100)
        bass.note(2, t0 + 2 * PPQ, PPQ - 40, fifth, 92)

    drums = Track()
    drums.meta(0, 0x03, b"Drums")
    drums.ctl(9, 0, 7, 96)
    for bar in range(len(CHORDS)):
        t0 = bar * BAR
        if bar in (INTRO, INTRO + 8) or bar == len(CHORDS) - 1:
            drums.note(9, t0, E, 49, 96)  # crash at the verse, the chorus and the end
        if bar == len(CHORDS) - 1:
            drums.note(9, t0, E, 36, 110)
            continue
        for beat in range(4):
            drums.note(9, t0 + beat * PPQ, E, 36 if beat % 2 == 0 else 38, 104 if beat % 2 == 0 else 90)
        for i in range(8):
            drums.note(9, t0 + i * E, E // 2, 42, 70 if i % 2 == 0 else 50)

    tracks = [conductor, words, melody, banjo, bass, drums]
    head = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ)
    return head + b"".join(tr.chunk() for tr in tracks)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "res", "demo", "demo.kar")
    data = build()
    with open(out, "wb") as f:
        f.write(data)
    secs = len(CHORDS) * 4 * TEMPO / 1e6
    print(f"{out}: {len(data)} bytes, {secs:.1f} s")


if __name__ == "__main__":
    main()
