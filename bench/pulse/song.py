#!/usr/bin/env python3
"""Writes a short General MIDI song for the sound-server stresses: piano chords, a bass line, a
string pad and drums, SECONDS long at 120 beats a minute (a beat is half a second).
Usage: song.py OUT.mid [SECONDS]"""
import struct
import sys


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def main():
    out = sys.argv[1]
    secs = float(sys.argv[2]) if len(sys.argv) > 2 else 4.0
    tpq = 480
    beats = max(1, int(secs * 2))
    ev = []  # (tick, bytes)
    ev += [(0, bytes([0xFF, 0x51, 3, 0x07, 0xA1, 0x20])), (0, bytes([0xC0, 0])), (0, bytes([0xC1, 33])), (0, bytes([0xC2, 48])), (0, bytes([0xB2, 7, 70]))]
    chords = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)]
    for b in range(beats):
        t = b * tpq
        ch = chords[(b // 2) % len(chords)]
        for k in ch:
            ev += [(t, bytes([0x90, k, 90])), (t + tpq - 20, bytes([0x80, k, 0]))]
        bass = ch[0] - 24
        ev += [(t, bytes([0x91, bass, 100])), (t + tpq // 2, bytes([0x81, bass, 0]))]
        if b % 2 == 0:
            for k in ch:
                ev += [(t, bytes([0x92, k + 12, 60])), (t + 2 * tpq - 10, bytes([0x82, k + 12, 0]))]
        for half in (0, tpq // 2):
            drum = 36 if half == 0 and b % 2 == 0 else 38 if half == 0 else 42
            ev += [(t + half, bytes([0x99, drum, 110])), (t + half + 60, bytes([0x89, drum, 0]))]
    ev.sort(key=lambda e: (e[0], e[1][0] != 0xFF, e[1][0] & 0xF0 == 0x90))
    trk = b""
    last = 0
    for t, data in ev:
        trk += vlq(t - last) + data
        last = t
    trk += vlq(tpq // 2) + b"\xff\x2f\x00"
    with open(out + ".part", "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, tpq))
        f.write(b"MTrk" + struct.pack(">I", len(trk)) + trk)
    import os
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()
