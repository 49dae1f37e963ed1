#!/bin/sh
# The voice pitch tracker against known pitches (bench_sing), one core: sine sweep, sung-like
# tones and a song's melody rendered with "Voice Oohs"; the tracker's YIN-FFT beside aubio's YIN.
# Usage: bench/sing/run.sh [BUILD] [BANK] [SONG]   (BUILD: a build folder configured with -DCANZIO_BENCH=ON)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
BANK=${2:-$ROOT/build/bin/DAVODezo.csf}
SONG=${3:-$ROOT/../shared/data/pedrolcl__dmidiplayer/examples__twinkle.kar}
[ -f "$SONG" ] || SONG=/work/shared/data/pedrolcl__dmidiplayer/examples__twinkle.kar
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCANZIO_BENCH=ON -DCANZIO_GUI=OFF >/dev/null
cmake --build "$BUILD" --target bench_sing >/dev/null
taskset -c 0 "$BUILD/bin/bench_sing" "$BANK" "$SONG"
