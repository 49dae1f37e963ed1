#!/usr/bin/env python3
"""Writes a synth-pop MIDI file of the kind that costs a renderer most per second: pads and strings
held bar after bar under the sustain pedal, an expression and modulation stream on the strings
(a controller every 40 ticks), a sweep pad and a synth bass whose filters move on every note,
bells, a lead with pitch bends, and a drum machine; 4 min 30 s at 107 beats a minute.

    bench/render/mkpads.py OUT.mid
"""
import sys

from mkpedal import DIV, track, write

TEMPO = 560748  # 107 beats a minute
BARS = 120
NAME = b"Held pads"


def main():
    bar = 4 * DIV
    head = [(0, b"\xff\x51\x03" + TEMPO.to_bytes(3, "big")), (0, b"\xff\x03" + bytes([len(NAME)]) + NAME)]
    tracks = [track(head)]
    chords = [[50, 54, 57, 62], [47, 50, 54, 59], [52, 55, 59, 64], [45, 49, 52, 57]]  # D Bm Em A
    end = BARS * bar

    def held(ch, prog, vel, octave, pedal):
        ev = [(0, bytes([0xC0 | ch, prog])), (0, bytes([0xB0 | ch, 91, 60])), (0, bytes([0xB0 | ch, 93, 40]))]
        for b in range(BARS):
            t = b * bar
            if pedal:
                ev += [(t + 2, bytes([0xB0 | ch, 64, 127])), (t + bar - 4, bytes([0xB0 | ch, 64, 0]))]
            for k in chords[b % 4]:
                ev += [(t, bytes([0x90 | ch, k + octave, vel])), (t + bar - 2, bytes([0x80 | ch, k + octave, 0]))]
        return ev

    tracks.append(track(held(0, 89, 80, 12, True)))  # warm pad
    tracks.append(track(held(1, 95, 70, 0, False)))  # sweep pad: its filter moves
    strings = held(2, 48, 90, 12, True)
    for t in range(0, end, 40):  # expression and modulation, a controller every 40 ticks
        strings.append((t, bytes([0xB2, 11, 70 + (t // 40) % 50])))
        strings.append((t + 20, bytes([0xB2, 1, (t // 40 * 3) % 90])))
    tracks.append(track(strings))
    bells = [(0, b"\xc3\x62"), (0, b"\xb3\x5b\x50")]
    for b in range(BARS):
        bells += [(b * bar + 2, b"\xb3\x40\x7f"), (b * bar + bar - 4, b"\xb3\x40\x00")]
        for i in range(8):
            k = chords[b % 4][i % 4] + 24
            bells += [(b * bar + i * DIV // 2, bytes([0x93, k, 60 + i * 5])), (b * bar + i * DIV // 2 + DIV // 4, bytes([0x83, k, 0]))]
    tracks.append(track(bells))
    bass = [(0, b"\xc4\x26")]  # synth bass: a filter envelope on every note
    for e in range(end // (DIV // 2)):
        k = chords[(e * DIV // 2) // bar % 4][0] - 12
        bass += [(e * DIV // 2, bytes([0x94, k, 100 + (e % 2) * 20])), (e * DIV // 2 + DIV // 3, bytes([0x84, k, 0]))]
    tracks.append(track(bass))
    lead = [(0, b"\xc5\x51"), (0, b"\xb5\x65\x00"), (0, b"\xb5\x64\x00"), (0, b"\xb5\x06\x02")]
    for b in range(0, BARS, 2):
        for i, k in enumerate((74, 74, 73, 71, 74, 76, 73)):
            t = b * bar + i * DIV
            lead += [(t, bytes([0x95, k, 96])), (t + DIV - 20, bytes([0x85, k, 0]))]
            for j in range(1, 8):  # a bend into every note
                v = 8192 - 1024 + j * 128
                lead.append((t + j * 8, bytes([0xE5, v & 0x7F, v >> 7])))
    tracks.append(track(lead))
    drums = []
    for s in range(end // (DIV // 4)):
        t = s * DIV // 4
        drums += [(t, b"\x99\x2a\x46"), (t + 30, b"\x89\x2a\x00")]
        if s % 4 == 0:
            k = 36 if s % 8 == 0 else 38
            drums += [(t, bytes([0x99, k, 110])), (t + 30, bytes([0x89, k, 0]))]
    tracks.append(track(drums))
    write(sys.argv[1], tracks)


if __name__ == "__main__":
    main()
