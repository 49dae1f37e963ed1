#!/bin/bash
# Mixes four 3-minute WAVE files with 'canzio mix' (with and without the effects chain) and with
# FFmpeg's amix filter on the same files, one core each, runs alternating, and prints the medians
# of wall and CPU time, the speed in multiples of real time, and the ratios canzio / ffmpeg.
#
#   bench/mix/bench.sh [-c CANZIO] [-n RUNS] [-s SECONDS]
#
# Needs ffmpeg (also to make the inputs: tones over noise, 44100 Hz 16-bit stereo) and /usr/bin/time.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
runs=3
secs=180
while getopts "c:n:s:" o; do
    case $o in
    c) canzio=$OPTARG ;;
    n) runs=$OPTARG ;;
    s) secs=$OPTARG ;;
    *) exit 2 ;;
    esac
done
for t in "$canzio" /usr/bin/time; do [ -x "$t" ] || { echo "missing $t" >&2; exit 2; }; done
command -v ffmpeg >/dev/null || { echo "missing ffmpeg" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
core=0
# Plain headers (no LIST chunk), as every WAVE writer of the suite makes them.
plain="-fflags +bitexact -flags:a +bitexact"
ins=()
for i in 1 2 3 4; do
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$((110 * i)):duration=$secs" \
        -f lavfi -i "anoisesrc=d=$secs:a=0.05:seed=$i" \
        -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 $plain -c:a pcm_s16le \
        "$out/in$i.wav" || exit 1
    ins+=("$out/in$i.wav")
done

# Runs a command under /usr/bin/time on one core; prints "wall_seconds cpu_seconds".
measure() {
    /usr/bin/time -f "%e %U %S" -o "$out/time" taskset -c $core "$@" >/dev/null 2>"$out/err" || {
        echo "failed: $*" >&2
        cat "$out/err" >&2
        echo "0 0"
        return
    }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$out/time"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

: >"$out/fx"; : >"$out/dry"; : >"$out/ff"
for ((r = 0; r < runs; r++)); do
    measure "$canzio" mix "${ins[@]}" -o "$out/fx.wav" --effects -q >>"$out/fx"
    measure "$canzio" mix "${ins[@]}" -o "$out/dry.wav" -q >>"$out/dry"
    measure ffmpeg -nostdin -loglevel error -y -threads 1 -i "${ins[0]}" -i "${ins[1]}" -i "${ins[2]}" -i "${ins[3]}" \
        -filter_complex amix=inputs=4 -c:a pcm_s16le "$out/ff.wav" >>"$out/ff"
done
fw=$(cut -d' ' -f1 "$out/ff" | median); fc=$(cut -d' ' -f2 "$out/ff" | median)
printf "four %d-second inputs, medians of %d runs on one core\n" "$secs" "$runs"
printf "%-26s %8s %8s %12s %12s %9s %9s\n" run "wall s" "cpu s" "x realtime" "x rt (cpu)" "wall/ff" "cpu/ff"
for k in fx dry ff; do
    w=$(cut -d' ' -f1 "$out/$k" | median); c=$(cut -d' ' -f2 "$out/$k" | median)
    case $k in fx) name="canzio mix --effects" ;; dry) name="canzio mix" ;; ff) name="ffmpeg amix" ;; esac
    awk -v n="$name" -v w="$w" -v c="$c" -v s="$secs" -v fw="$fw" -v fc="$fc" 'BEGIN {
        printf "%-26s %8.2f %8.2f %12.0f %12.0f %9.2f %9.2f\n", n, w, c, (w > 0 ? s / w : 0), (c > 0 ? s / c : 0),
            (fw > 0 ? w / fw : 0), (fc > 0 ? c / fc : 0) }'
done
