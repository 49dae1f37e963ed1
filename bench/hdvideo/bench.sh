#!/bin/bash
# The HD lyric video of a 3-minute song from its WAVE: 'canzio video --mp4' against FFmpeg drawing
# the same lyrics as ASS karaoke (\k tags) over a colour background, with the same encoder settings
# (libx264 veryfast, CRF 20, tune animation, AAC 192 kbit/s). Prints both times, the time ratio and
# the output sizes.
#
#   bench/hdvideo/bench.sh -c CANZIO -m MKASS [-n RUNS] [--1080p] [SONG]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
mkass=$root/build-bench/bin/mkass
runs=3
size=720
data=${CANZIO_DATA:-$root/../shared/data}
[ -d "$data" ] || data=/work/shared/data
while [ $# -gt 0 ]; do
    case $1 in
    -c) canzio=$2; shift 2 ;;
    -m) mkass=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    --1080p) size=1080; shift ;;
    *) break ;;
    esac
done
song=${1:-"$data/fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar"}
w=$((size * 16 / 9))
for t in "$canzio" "$mkass" /usr/bin/ffmpeg; do [ -x "$t" ] || { echo "missing $t" >&2; exit 2; }; done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$canzio" render -q "$song" -o "$out/song.wav" || exit 1
"$mkass" "$song" "$w" "$size" > "$out/song.ass" || exit 1
len=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/song.wav")

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours=() peer=()
for ((i = 0; i < runs; i++)); do
    t0=$(now)
    "$canzio" video -q --mp4 "--${size}p" "$song" "$out/song.wav" -o "$out/ours.mp4" || exit 1
    t1=$(now)
    ffmpeg -v error -y -f lavfi -i "color=c=0x006C6C:s=${w}x${size}:r=30000/1001" -i "$out/song.wav" \
        -vf "ass=$out/song.ass" -c:v libx264 -preset veryfast -crf 20 -tune animation -pix_fmt yuv420p \
        -c:a aac -b:a 192k -shortest -movflags +faststart "$out/peer.mp4" || exit 1
    t2=$(now)
    ours+=("$(echo "$t1 - $t0" | bc)")
    peer+=("$(echo "$t2 - $t1" | bc)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
p=$(printf '%s\n' "${peer[@]}" | median)
printf 'song: %s (%.1f s), %dx%d, median of %d runs\n' "$(basename "$song")" "$len" "$w" "$size" "$runs"
printf '  canzio video --mp4  %6.2f s  (%.3f x song length)  %9d bytes\n' "$o" "$(echo "$o / $len" | bc -l)" \
    "$(stat -c %s "$out/ours.mp4")"
printf '  ffmpeg + ASS        %6.2f s  (%.3f x song length)  %9d bytes\n' "$p" "$(echo "$p / $len" | bc -l)" \
    "$(stat -c %s "$out/peer.mp4")"
printf '  time ratio canzio / ffmpeg: %.2f\n' "$(echo "$o / $p" | bc -l)"
