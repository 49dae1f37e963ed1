#!/bin/sh
# Packs each SoundFont, checks every sample round-trips bit-exactly, and prints sizes, reading
# times and decoding speed, with FLAC (ffmpeg, one thread) on the same sample data as the peer.
# Usage: bench/bank/run.sh [BUILD]   (BUILD: a build folder configured with -DCANZIO_BENCH=ON)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCANZIO_BENCH=ON -DCANZIO_GUI=OFF >/dev/null
cmake --build "$BUILD" --target csfpack bench_bank >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

banks="/usr/share/sounds/sf2/FluidR3_GM.sf2"
for f in "$ROOT"/../shared/data/*/*TimGM6mb*.sf2 "$ROOT"/../shared/data/*/*.sf2; do
    [ -f "$f" ] && banks="$banks $f"
done
status=0
for sf2 in $banks; do
    [ -f "$sf2" ] || continue
    csf="$TMP/$(basename "$sf2" .sf2).csf"
    start=$(date +%s.%N)
    "$BUILD/bin/csfpack" "$sf2" "$csf"
    echo "pack time       $(echo "$(date +%s.%N) - $start" | bc) s"
    "$BUILD/bin/bench_bank" "$sf2" "$csf" || status=1
    if command -v ffmpeg >/dev/null && command -v python3 >/dev/null; then
        # The smpl chunk as raw mono PCM, coded by FLAC at its default level.
        python3 - "$sf2" "$TMP/smpl.raw" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
i = d.find(b'smpl')
n = struct.unpack('<I', d[i + 4:i + 8])[0]
open(sys.argv[2], 'wb').write(d[i + 8:i + 8 + n])
PY
        raw=$(stat -c %s "$TMP/smpl.raw")
        if [ "$raw" -lt 65536 ]; then echo; continue; fi
        ffmpeg -v error -y -threads 1 -f s16le -ar 44100 -ac 1 -i "$TMP/smpl.raw" -c:a flac "$TMP/s.flac"
        fl=$(stat -c %s "$TMP/s.flac")
        start=$(date +%s.%N)
        ffmpeg -v error -threads 1 -i "$TMP/s.flac" -f s16le -y /dev/null
        dt=$(echo "$(date +%s.%N) - $start" | bc)
        echo "peer FLAC       sample data $raw -> $fl bytes ($(echo "scale=1; 100 * $fl / $raw" | bc) %), ffmpeg decode $(echo "scale=0; $raw / $dt / 1000000" | bc) MB/s (process included)"
    fi
    echo
done
exit $status
