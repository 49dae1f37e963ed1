#!/bin/bash
# Renders the same songs with 'canzio render' and with FluidSynth on the same bank, one core
# each, runs alternating, and prints the wall-time and peak-memory ratios (canzio / fluidsynth).
#
#   bench/render/bench.sh [-c CANZIO] [-b BANK] [-n RUNS] [SONG...]
#
# Both use their default effects (FluidSynth: reverb and chorus on; canzio: the default sound
# effect settings). Medians of RUNS runs are compared. Needs fluidsynth and /usr/bin/time.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
bank=/usr/share/sounds/sf2/FluidR3_GM.sf2
runs=3
data=${CANZIO_DATA:-$root/../shared/data}
[ -d "$data" ] || data=/work/shared/data
while getopts "c:b:n:" o; do
    case $o in
    c) canzio=$OPTARG ;;
    b) bank=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
    songs=("$data/sempogi__PHP-Karaoke-Player/midi__The Cranberries - Linger.kar"
           "$data/fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar"
           "$data/robert-d-schultz__music-classification/data_raw__90s-2004__TUPAC & DRDRE California love.kar")
fi
for t in "$canzio" /usr/bin/time; do [ -x "$t" ] || { echo "missing $t" >&2; exit 2; }; done
command -v fluidsynth >/dev/null || { echo "missing fluidsynth" >&2; exit 2; }
[ -f "$bank" ] || { echo "missing bank $bank" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
core=0

# Runs a command under /usr/bin/time -v on one core; prints "wall_seconds maxrss_kb".
measure() {
    /usr/bin/time -v -o "$out/time" taskset -c $core "$@" >/dev/null 2>"$out/err" || {
        echo "failed: $*" >&2
        cat "$out/err" >&2
        echo "0 0"
        return
    }
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; w = s }
                /Maximum resident set size/ { m = $2 }
                END { printf "%.3f %d\n", w, m }' "$out/time"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

printf "%-44s %9s %9s %7s %9s %9s %7s\n" song "canzio s" "fluid s" ratio "canzio MB" "fluid MB" ratio
allc=0; allf=0
for song in "${songs[@]}"; do
    : >"$out/c"; : >"$out/f"
    for ((r = 0; r < runs; r++)); do
        measure "$canzio" render "$song" -o "$out/c.wav" --bank "$bank" --quiet >>"$out/c"
        measure fluidsynth -ni -q -F "$out/f.wav" -r 44100 -T wav "$bank" "$song" >>"$out/f"
    done
    cw=$(cut -d' ' -f1 "$out/c" | median); fw=$(cut -d' ' -f1 "$out/f" | median)
    cm=$(cut -d' ' -f2 "$out/c" | median); fm=$(cut -d' ' -f2 "$out/f" | median)
    name=$(basename "$song"); name=${name##*__}
    awk -v n="$name" -v cw="$cw" -v fw="$fw" -v cm="$cm" -v fm="$fm" 'BEGIN {
        printf "%-44.44s %9.2f %9.2f %7.2f %9.1f %9.1f %7.2f\n", n, cw, fw, (fw > 0 ? cw / fw : 0), cm / 1024, fm / 1024, (fm > 0 ? cm / fm : 0) }'
    allc=$(awk -v a="$allc" -v b="$cw" 'BEGIN { print a + b }')
    allf=$(awk -v a="$allf" -v b="$fw" 'BEGIN { print a + b }')
done
awk -v c="$allc" -v f="$allf" 'BEGIN { printf "total wall time ratio (canzio / fluidsynth): %.2f\n", (f > 0 ? c / f : 0) }'
