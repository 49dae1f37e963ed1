#!/bin/bash
# An MP3+G made into an HD video: the program's own job (bench/mp3g/mp3gmp4, the CD+G decoded by
# FFmpeg, scaled into a 1280 x 720 frame on the 29.97 frames/s grid, a frame encoded only where the
# picture changes and at least once a second, with the decoded MP3) against the ffmpeg
# program on the same pair, at the same encoder settings (libx264 veryfast, CRF 20, tune animation,
# AAC 192 kbit/s):
#   plain:  ffmpeg -i X.cdg -i X.mp3 -c:v libx264 ...  (what a user types: the 300 x 216 picture at the
#           graphics' own 300 frames/s)
#   same:   the same with the picture scaled into the same 1280 x 720 frame at 29.97 frames/s
# The MP3+G is made from a KAR by 'canzio make --mp3g --no-zip'. Runs alternate; prints the medians
# of the wall-clock and CPU times and the ratios peer / ours (above 1: ours is faster). On a shared
# machine whose load drifts between runs, the wall-clock times of runs one after the other say little,
# so each run also starts ours and each ffmpeg command at the same moment ("together"): both then
# meet the same load, and the ratio of their wall-clock times is the fair one.
#
#   bench/mp3g/bench.sh -c CANZIO -j MP3GMP4 [-n RUNS] [SONG.kar]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
job=$root/build-bench/bin/mp3gmp4
runs=3
data=${CANZIO_DATA:-$root/../shared/data}
[ -d "$data" ] || data=/work/shared/data
while [ $# -gt 0 ]; do
    case $1 in
    -c) canzio=$2; shift 2 ;;
    -j) job=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    *) break ;;
    esac
done
song=${1:-"$data/fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar"}
for t in "$canzio" "$job" /usr/bin/ffmpeg /usr/bin/time /usr/bin/bc; do [ -x "$t" ] || { echo "missing $t" >&2; exit 2; }; done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$canzio" make --quiet "$song" --mp3g --no-zip -o "$out/song.cdg" || exit 1
len=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/song.mp3")
enc=(-c:v libx264 -preset veryfast -crf 20 -tune animation -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart)

# "wall cpu" of one command.
timed() {
    /usr/bin/time -f '%e %U %S' -o "$out/t" "$@" > /dev/null || exit 1
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$out/t"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ow=() oc=() pw=() pc=() sw=() sc=() tp=() ts=()
# Ours and a peer started together: "peer wall / our wall".
together() {
    /usr/bin/time -f '%e' -o "$out/to" "$job" "$out/song.cdg" "$out/ours2.mp4" > /dev/null &
    local a=$!
    /usr/bin/time -f '%e' -o "$out/tp" "$@" > /dev/null &
    local b=$!
    wait $a $b || exit 1
    echo "$(cat "$out/tp") / $(cat "$out/to")" | bc -l
}
for ((i = 0; i < runs; i++)); do
    read -r w c < <(timed "$job" "$out/song.cdg" "$out/ours.mp4")
    ow+=("$w") oc+=("$c")
    read -r w c < <(timed ffmpeg -v error -y -i "$out/song.cdg" -i "$out/song.mp3" "${enc[@]}" "$out/plain.mp4")
    pw+=("$w") pc+=("$c")
    read -r w c < <(timed ffmpeg -v error -y -i "$out/song.cdg" -i "$out/song.mp3" \
        -vf "fps=30000/1001,scale=1000:720:flags=area,pad=1280:720:140:0" "${enc[@]}" "$out/same.mp4")
    sw+=("$w") sc+=("$c")
    tp+=("$(together ffmpeg -v error -y -i "$out/song.cdg" -i "$out/song.mp3" "${enc[@]}" "$out/plain2.mp4")")
    ts+=("$(together ffmpeg -v error -y -i "$out/song.cdg" -i "$out/song.mp3" \
        -vf "fps=30000/1001,scale=1000:720:flags=area,pad=1280:720:140:0" "${enc[@]}" "$out/same2.mp4")")
done
m() { printf '%s\n' "$@" | median; }
o=$(m "${ow[@]}") oC=$(m "${oc[@]}") p=$(m "${pw[@]}") pC=$(m "${pc[@]}") s=$(m "${sw[@]}") sC=$(m "${sc[@]}")
frames() { ffprobe -v error -select_streams v -show_entries stream=width,height,nb_frames -of csv=p=0 "$1"; }
printf 'song: %s (%.1f s of MP3+G), median of %d runs, load %s\n' "$(basename "$song")" "$len" "$runs" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  ours (mp3gmp4)          %7.2f s wall %7.2f s CPU  %9d bytes  %s\n' "$o" "$oC" "$(stat -c %s "$out/ours.mp4")" "$(frames "$out/ours.mp4")"
printf '  ffmpeg plain            %7.2f s wall %7.2f s CPU  %9d bytes  %s\n' "$p" "$pC" "$(stat -c %s "$out/plain.mp4")" "$(frames "$out/plain.mp4")"
printf '  ffmpeg same frame       %7.2f s wall %7.2f s CPU  %9d bytes  %s\n' "$s" "$sC" "$(stat -c %s "$out/same.mp4")" "$(frames "$out/same.mp4")"
printf '  speed ratio ffmpeg plain / ours:      %.2f together, %.2f CPU, %.2f wall one after the other\n' \
    "$(m "${tp[@]}")" "$(echo "$pC / $oC" | bc -l)" "$(echo "$p / $o" | bc -l)"
printf '  speed ratio ffmpeg same frame / ours: %.2f together, %.2f CPU, %.2f wall one after the other\n' \
    "$(m "${ts[@]}")" "$(echo "$sC / $oC" | bc -l)" "$(echo "$s / $o" | bc -l)"
