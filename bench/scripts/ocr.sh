#!/bin/bash
# Reads the HD lyric video of a song in each script back with Tesseract: every line of each song
# must be found in some frame with a character similarity of at least 0.8 (spaces left out, as
# OCR of Chinese, Japanese and Thai puts them between characters). Prints the best match of every
# line and exits non-zero when one falls short. Takes a few minutes.
#
#   bench/scripts/ocr.sh [-c CANZIO] [-w WORLDSONGS] [--720p|--1080p] [NAME...]   (default: all seven)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
world=$root/build/tests/bin/worldsongs
size=--720p
while [ $# -gt 0 ]; do
    case $1 in
    -c) canzio=$2; shift 2 ;;
    -w) world=$2; shift 2 ;;
    --720p|--1080p) size=$1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
for t in "$canzio" "$world" /usr/bin/ffmpeg /usr/bin/tesseract; do [ -x "$t" ] || { echo "missing $t" >&2; exit 2; }; done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$world" "$out" || exit 1
fail=0
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(arabic chinese japanese korean polish russian thai)
for name in "${names[@]}"; do
    kar=$out/$name.kar
    [ -f "$kar" ] || { echo "no song $name" >&2; exit 2; }
    "$canzio" render -q "$kar" -o "$out/$name.wav" || exit 1
    "$canzio" video -q "$kar" "$out/$name.wav" --mp4 $size --no-credit -o "$out/$name.mp4" || exit 1
    mkdir -p "$out/$name"
    # Dark text on white reads best; two frames a second see every page.
    ffmpeg -v error -i "$out/$name.mp4" -vf "fps=2,format=gray,negate" "$out/$name/f%03d.png" || exit 1
    lang=$(head -1 "$out/$name.txt")
    for f in "$out/$name"/f*.png; do
        tesseract "$f" - -l "$lang" --psm 6 2>/dev/null
    done > "$out/$name.ocr"
    python3 "$here/ocrmatch.py" "$name" "$out/$name.txt" "$out/$name.ocr" || fail=1
done
exit $fail
