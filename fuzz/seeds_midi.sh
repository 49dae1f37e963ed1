#!/bin/sh
# Copies the public MIDI and karaoke files into a seed folder for fuzz_midi.
# Usage: fuzz/seeds_midi.sh [data folder] [seed folder]
data=${1:-/work/shared/data}
out=${2:-fuzz/corpus_midi}
mkdir -p "$out"
find "$data" -type f \( -iname '*.mid' -o -iname '*.midi' -o -iname '*.kar' \) | while read -r f; do
    cp "$f" "$out/$(printf '%s' "$f" | md5sum | cut -c1-16)"
done
