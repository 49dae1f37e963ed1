#!/bin/sh
# The live synthesizer on dense material (bench_live), one core, then FluidSynth rendering the
# same song with the same bank for comparison (CPU seconds, as the machine may be shared).
# Usage: bench/live/run.sh [BUILD] [BANK]   (BUILD: a build folder configured with -DCANZIO_BENCH=ON)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
BANK=${2:-$ROOT/build/bin/DAVODezo.csf}
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCANZIO_BENCH=ON -DCANZIO_GUI=OFF >/dev/null
cmake --build "$BUILD" --target bench_live >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
status=0
taskset -c 0 "$BUILD/bin/bench_live" "$BANK" --write "$TMP/dense.mid" || status=1
SF2=/usr/share/sounds/sf2/FluidR3_GM.sf2
if command -v fluidsynth >/dev/null && [ -f "$SF2" ]; then
    echo "--- same song, bank $SF2"
    taskset -c 0 "$BUILD/bin/bench_live" "$SF2" | sed -n 's/^real-time factor *\([0-9.]*\) x.*/\1/p' >"$TMP/ours" || status=1
    /usr/bin/time -f "%U %S" -o "$TMP/t" taskset -c 0 fluidsynth -ni -q -g 0.5 -r 44100 -F "$TMP/f.wav" "$SF2" "$TMP/dense.mid" >/dev/null 2>&1
    awk -v ours="$(cat "$TMP/ours")" '{ cpu = $1 + $2; f = 181 / cpu;
        printf "fluidsynth            %.1f x real time on CPU time (%.2f s); canzio live / fluidsynth %.2f\n", f, cpu, ours / f }' "$TMP/t"
fi
exit $status
