#!/usr/bin/env python3
"""Drop-outs in a recording of music that never falls silent: the runs of 5 ms windows whose peak
lies 50 dB or more below the recording's peak, between the first and the last sound.
Usage: gaps.py TAKE.wav [MINMS]   prints the sound's length, the gaps of MINMS (default 50) or more,
the longest gap and the share of the sound's time that was silent."""
import struct
import sys
import wave


def windows(path, ms=5):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit("%s: 16-bit samples only" % path)
        ch, rate = w.getnchannels(), w.getframerate()
        raw = w.readframes(w.getnframes())
    n = len(raw) // 2
    vals = struct.unpack("<%dh" % n, raw[: 2 * n])
    step = rate * ms // 1000 * ch
    peaks = [max(map(abs, vals[i:i + step]), default=0) for i in range(0, len(vals) - step + 1, step)]
    return peaks, ms


def main():
    path = sys.argv[1]
    minms = float(sys.argv[2]) if len(sys.argv) > 2 else 50
    peaks, ms = windows(path)
    top = max(peaks, default=0)
    if top == 0:
        print("no sound at all")
        return 1
    floor = top / 316.0  # -50 dB
    loud = [i for i, p in enumerate(peaks) if p > floor]
    first, last = loud[0], loud[-1]
    gaps = []
    run = 0
    for p in peaks[first:last + 1]:
        if p <= floor:
            run += 1
        else:
            if run:
                gaps.append(run * ms)
            run = 0
    span = (last - first + 1) * ms
    silent = sum(gaps)
    big = [g for g in gaps if g >= minms]
    print("sound %.2f s; gaps of %g ms or more: %d; longest gap %d ms; silent %.1f %%" %
          (span / 1000.0, minms, len(big), max(gaps, default=0), 100.0 * silent / span))
    return 0


if __name__ == "__main__":
    sys.exit(main())
