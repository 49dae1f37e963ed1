#!/bin/bash
# The sound-regression check: renders the data folder's songs with 'canzio render' and compares
# each with its stored per-second RMS and chroma (refs.txt beside this script); a song whose level
# moves by more than 1 dB or whose chroma similarity falls below 0.98 is reported and the exit
# status is 1. -u stores the renderings as the new references; -p instead checks every note's
# pitch against the bend its file asks for (slow: each channel is rendered alone). -P compares with
# the peers: each song also through FluidSynth and TiMidity++ on the SoundFont the bank was made
# from (-f SF2), each with its own default effects and no normalising, TiMidity++ on a configuration
# of that SoundFont alone and keeping the silence before the first note; chroma similarity
# Canzio-FluidSynth and FluidSynth-TiMidity++ per song (compared 10 s at a time, lined up against
# FluidSynth's drifting clock) and their medians; the status is 1 when Canzio's median is below the
# peers' or a song falls more than 0.05 below its peers' figure. -L compares every General MIDI program's level (C4 at velocity 127)
# with FluidSynth's on the same SoundFont, after the median difference.
#
#   bench/sound/check.sh [-u|-p|-P|-L] [-c CANZIO] [-s SOUNDCHECK] [-b BANK] [-f SF2] [SONG...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
tool=
bank=
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
mode=compare
data=${CANZIO_DATA:-$root/../shared/data}
[ -d "$data" ] || data=/work/shared/data
while getopts "upPLc:s:b:f:" o; do
    case $o in
    u) mode=features ;;
    p) mode=pitch ;;
    P) mode=peers ;;
    L) mode=presets ;;
    f) sf2=$OPTARG ;;
    c) canzio=$OPTARG ;;
    s) tool=$OPTARG ;;
    b) bank=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
for t in "$tool" "$root/build-bench/bin/soundcheck" "$root/build/bin/soundcheck"; do
    [ -n "$t" ] && [ -x "$t" ] && { tool=$t; break; }
done
[ -x "$tool" ] || { echo "missing soundcheck: build with -DCANZIO_BENCH=ON (./run.sh bench)" >&2; exit 2; }
[ -n "$bank" ] || bank=$(dirname "$canzio")/DAVODezo.csf
[ -x "$canzio" ] || { echo "missing $canzio" >&2; exit 2; }
[ -f "$bank" ] || { echo "missing bank $bank" >&2; exit 2; }
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
    mapfile -t songs < <(find "$data" -type f \( -iname '*.kar' -o -iname '*.mid' -o -iname '*.midi' \) | sort)
fi
case $mode in
features) "$tool" features "$canzio" "$bank" "${songs[@]}" > "$here/refs.txt.new" && mv "$here/refs.txt.new" "$here/refs.txt" ;;
pitch) "$tool" pitch "$canzio" "$bank" "${songs[@]}" ;;
presets) "$tool" presets "$canzio" "$bank" "$sf2" ;;
peers)
    for p in fluidsynth timidity; do command -v $p >/dev/null || { echo "missing $p" >&2; exit 2; }; done
    [ -f "$sf2" ] || { echo "missing SoundFont $sf2" >&2; exit 2; }
    "$tool" peers "$canzio" "$bank" "$sf2" "${songs[@]}" ;;
*) "$tool" compare "$canzio" "$bank" "$here/refs.txt" "${songs[@]}" ;;
esac
