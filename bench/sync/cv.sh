#!/bin/sh
# The sync's learnt note costs on songs they were not learnt from: learn from every other song of the
# data folder, bench the rest, and the other way round; then learn from all again.
# Usage: bench/sync/cv.sh [BUILD]   (BUILD configured with -DCANZIO_BENCH=ON; default build/)
set -e
here=$(cd "$(dirname "$0")" && pwd); root=$(cd "$here/../.." && pwd); build=${1:-$root/build}
for h in 0 1; do
  python3 "$here/fit.py" --build "$build" --half $h --out "$root/src/sync/alignfit.h" 2>/dev/null
  cmake --build "$build" --target canzio >/dev/null
  songs=$(python3 -c "
import sys; sys.path.insert(0, '$here'); import bench
print('\n'.join(bench.karaoke(bench.datadir())[1 - $h::2]))")
  echo "learnt from half $h, tested on the other:"
  echo "$songs" | tr '\n' '\0' | xargs -0 python3 "$here/bench.py" --build "$build" | tail -1
done
python3 "$here/fit.py" --build "$build" --out "$root/src/sync/alignfit.h" 2>/dev/null
cmake --build "$build" --target canzio >/dev/null
