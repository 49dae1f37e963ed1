#!/bin/sh
# The voice pitch tracker against known pitches (bench_sing), one core: sine sweep, sung-like
# tones and a song's melody rendered with "Voice Oohs"; the tracker's YIN (through the FFT) beside
# aubio's plain YIN and YIN-FFT.
# Usage: bench/sing/run.sh [BUILD] [BANK] [SONG]   (BUILD: a build folder configured with -DCANZIO_BENCH=ON)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
BANK=${2:-$ROOT/build/bin/DAVODezo.csf}
SONG=${3:-$ROOT/res/demo/demo.kar}
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCANZIO_BENCH=ON -DCANZIO_GUI=OFF >/dev/null
cmake --build "$BUILD" --target bench_sing >/dev/null
taskset -c 0 "$BUILD/bin/bench_sing" "$BANK" "$SONG"
