#!/bin/bash
# Canzio against FluidSynth and TiMidity++, side by side in one run: the three run in turn on each
# song (paired), three times, and the medians of user+sys CPU seconds are compared.
#
#   bench/render/peers.sh [-c CANZIO] [-b BANK] [-s SMALLBANK] [-n RUNS] [SONG...]
#
# Prints, per song of the render benchmark set (bench.sh's), "Last Christmas" when the data folder
# has it, and the pedal and pads fixtures (bench/render/mkpedal.py, mkpads.py: held voices, a
# controller stream, filters that move), the CPU of each (-1: the peer failed on the song) and
# Canzio's ratio to the faster peer that rendered it, and the worst ratio; then a thousand notes at once for 7 s (CPU against FluidSynth with the
# default polyphony, and the level against the rendering without a limit); --threads 2 against
# --threads 1 (wall time, bytes compared); and the
# peak memory of 'canzio --help' and of a rendering beside the peers' (BANK and SMALLBANK).
# Canzio runs at its defaults where CPU is compared, as users run it (its threads and its peak
# normalisation included); the peers at theirs.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
bank=/usr/share/sounds/sf2/FluidR3_GM.sf2
small=/usr/share/sounds/sf2/TimGM6mb.sf2
runs=3
data=${CANZIO_DATA:-$root/../shared/data}
[ -d "$data" ] || data=/work/shared/data
while getopts "c:b:s:n:" o; do
    case $o in
    c) canzio=$OPTARG ;;
    b) bank=$OPTARG ;;
    s) small=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
for t in "$canzio" /usr/bin/time; do [ -x "$t" ] || { echo "missing $t" >&2; exit 2; }; done
for t in fluidsynth timidity python3; do command -v $t >/dev/null || { echo "missing $t" >&2; exit 2; }; done
[ -f "$bank" ] || { echo "missing bank $bank" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 "$here/mkpedal.py" "$out/pedal.mid"
python3 "$here/mkpedal.py" --chord "$out/chord.mid"
python3 "$here/mkpads.py" "$out/pads.mid"
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
    songs=("$data/sempogi__PHP-Karaoke-Player/midi__The Cranberries - Linger.kar"
           "$data/fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar"
           "$data/robert-d-schultz__music-classification/data_raw__90s-2004__TUPAC & DRDRE California love.kar"
           # The data folder's songs furthest from the target: many voices in long releases (a banjo),
           # long strings and choirs through the filter.
           "$data/pedrolcl__dmidiplayer/examples__twinkle.kar"
           "$data/pedrolcl__dmidiplayer/examples__Negra_Sombra.kar"
           "$data/robert-d-schultz__music-classification/data_raw__90s-2004__Shakira_-_Ojos_asi.kar"
           # Filters whose cutoff moves every chunk; FluidSynth gives up on this file.
           "$data/sempogi__PHP-Karaoke-Player/midi__Eurythmics - Sweet Dreams (Are Made Of This).kar")
    # Held voices, a controller stream and a filter that moves: the song furthest from the target
    # at the defaults, where the data folder holds it.
    while IFS= read -r f; do songs+=("$f"); done < <(find "$data" -type f -iname '*last christmas*' 2>/dev/null | sort)
fi
songs+=("$out/pedal.mid" "$out/pads.mid")

# One run under /usr/bin/time; prints "cpu_seconds wall_seconds maxrss_kb".
measure() {
    /usr/bin/time -f "%U %S %e %M" -o "$out/time" "$@" >/dev/null 2>"$out/err" || {
        echo "failed: $*" >&2
        tail -3 "$out/err" >&2
    }
    awk '{ printf "%.3f %.3f %d\n", $1 + $2, $3, $4 }' "$out/time"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$1" "$2" | median; }

canz() { measure "$canzio" render "$1" -o "$out/c.wav" --bank "$2" --quiet "${@:3}"; }
fluid() { measure fluidsynth -ni -q -F "$out/f.wav" -r 44100 -T wav "$2" "$1"; }
timi() { measure timidity -Ow -s 44100 -o "$out/t.wav" -x "soundfont $2" "$1"; }

# A peer that gave up on the song (under a second of output, whatever its exit status) counts as
# failed there (-1): its time says nothing of its speed.
gave() {
    local line
    line=$(cat)
    if [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge 176444 ]; then echo "$line"; else echo "-1 0 0"; fi
}

# Song, bank: runs the three in turn RUNS times; leaves c, f and t files of "cpu wall rss" lines.
paired() {
    : >"$out/c"; : >"$out/f"; : >"$out/t"
    for ((r = 0; r < runs; r++)); do
        canz "$1" "$2" >>"$out/c"
        rm -f "$out/f.wav" "$out/t.wav"
        fluid "$1" "$2" | gave "$out/f.wav" >>"$out/f"
        timi "$1" "$2" | gave "$out/t.wav" >>"$out/t"
    done
}

echo "CPU seconds (user+sys), medians of $runs paired runs, bank $(basename "$bank")"
printf "%-40s %8s %8s %8s %9s\n" song canzio fluid timidity "c/faster"
worst=0
for song in "${songs[@]}"; do
    paired "$song" "$bank"
    c=$(col 1 "$out/c"); f=$(col 1 "$out/f"); t=$(col 1 "$out/t")
    name=$(basename "$song"); name=${name##*__}
    r=$(awk -v c="$c" -v f="$f" -v t="$t" 'BEGIN {
        m = (f > 0 && (t <= 0 || f < t)) ? f : t; printf "%.2f", (m > 0) ? c / m : 0 }')
    printf "%-40.40s %8.2f %8.2f %8.2f %9s\n" "$name" "$c" "$f" "$t" "$r"
    worst=$(awk -v a="$worst" -v b="$r" 'BEGIN { m = (b + 0 > a + 0) ? b : a; print m }')
done
echo "worst ratio to the faster peer: $worst"

echo
echo "1000 notes at once for 7 s"
: >"$out/c"; : >"$out/f"
for ((r = 0; r < runs; r++)); do
    canz "$out/chord.mid" "$bank" --threads 1 >>"$out/c"
    fluid "$out/chord.mid" "$bank" >>"$out/f"
done
cp "$out/c.wav" "$out/limited.wav"
canz "$out/chord.mid" "$bank" --threads 1 --polyphony 0 >/dev/null
level() {
    python3 - "$1" <<'PY'
import math, struct, sys
d = open(sys.argv[1], "rb").read()[44:]
n = len(d) // 2
s = struct.unpack("<%dh" % n, d[:2 * n])
a, b = 44100, min(n, 2 * 44100 * 7)  # from 0.5 s to 7 s
print("%.2f" % (10 * math.log10(sum(x * x for x in s[a:b]) / (b - a) / 32768.0 ** 2 + 1e-30)))
PY
}
c=$(col 1 "$out/c"); f=$(col 1 "$out/f")
awk -v c="$c" -v f="$f" 'BEGIN { printf "CPU s: canzio %.2f  fluidsynth %.2f  ratio %.2f\n", c, f, (f > 0) ? c / f : 0 }'
echo "level dBFS (RMS): limit 256 $(level "$out/limited.wav"), no limit $(level "$out/c.wav")"

echo
dense=${DENSE:-"$data/robert-d-schultz__music-classification/data_raw__90s-2004__TUPAC & DRDRE California love.kar"}
echo "--threads 2 against --threads 1 (wall seconds, medians of $runs): $(basename "$dense")"
: >"$out/1"; : >"$out/2"
for ((r = 0; r < runs; r++)); do
    canz "$dense" "$bank" --threads 1 >>"$out/1"; cp "$out/c.wav" "$out/one.wav"
    canz "$dense" "$bank" --threads 2 >>"$out/2"
done
w1=$(col 2 "$out/1"); w2=$(col 2 "$out/2")
same=$(cmp -s "$out/one.wav" "$out/c.wav" && echo identical || echo DIFFERENT)
awk -v a="$w1" -v b="$w2" -v s="$same" 'BEGIN { printf "wall s: 1 thread %.2f  2 threads %.2f  ratio %.2f  output %s\n", a, b, (a > 0) ? b / a : 0, s }'

echo
echo "peak memory (MiB)"
m=$(measure "$canzio" --help | cut -d' ' -f3)
awk -v m="$m" 'BEGIN { printf "canzio --help: %.1f\n", m / 1024 }'
printf "%-40s %-12s %8s %8s %8s\n" song bank canzio fluid timidity
for b in "$bank" "$small"; do
    [ -f "$b" ] || { echo "(no $b)"; continue; }
    for song in "${songs[0]}" "$out/pedal.mid"; do
        c=$(canz "$song" "$b" | cut -d' ' -f3); f=$(fluid "$song" "$b" | cut -d' ' -f3); t=$(timi "$song" "$b" | cut -d' ' -f3)
        name=$(basename "$song"); name=${name##*__}
        awk -v n="$name" -v b="$(basename "$b")" -v c="$c" -v f="$f" -v t="$t" \
            'BEGIN { printf "%-40.40s %-12.12s %8.1f %8.1f %8.1f\n", n, b, c / 1024, f / 1024, t / 1024 }'
    done
done
