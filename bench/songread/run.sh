#!/bin/sh
# Opening long UltraStar, LRC and ASS songs (bench_songread): the median time of each against the
# 50 ms a song may take, one core.
# Usage: bench/songread/run.sh [BUILD]   (BUILD: a build folder configured with -DCANZIO_BENCH=ON)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCANZIO_BENCH=ON -DCANZIO_GUI=OFF >/dev/null
cmake --build "$BUILD" --target bench_songread >/dev/null
taskset -c 0 "$BUILD/bin/bench_songread"
