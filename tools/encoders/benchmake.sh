#!/bin/sh
# Wall time of 'canzio make' on a song against its peers on the same inputs: fluidsynth -F (song to
# WAVE) plus ffmpeg -target ntsc-vcd (our AVI to MPEG), and each of our stages on its own.
# Usage: tools/encoders/benchmake.sh SONG.kar [BINDIR] [SF2]
set -eu
song=$1
bin=${2:-build/bin}
sf2=${3:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

now() { date +%s.%N; }
span() { echo "$2 - $1" | bc; }

t0=$(now); "$bin/canzio" make --quiet --bank "$sf2" --keep -o "$tmp/make.mpg" "$song" 2>"$tmp/keep.txt"; t1=$(now)
make=$(span "$t0" "$t1")
kept=$(sed -n 's/.*kept in //p' "$tmp/keep.txt")
avi=$(ls "$kept"/*.avi)

t0=$(now); "$bin/canzio" render --quiet --bank "$sf2" -o "$tmp/r.wav" "$song"; t1=$(now)
render=$(span "$t0" "$t1")
t0=$(now); "$bin/canzio" video --quiet --ntsc "$song" "$tmp/r.wav" -o "$tmp/v.avi"; t1=$(now)
video=$(span "$t0" "$t1")
t0=$(now); "$bin/canzio" mpeg --quiet "$avi" "$tmp/m.mpg"; t1=$(now)
mpeg=$(span "$t0" "$t1")

t0=$(now); fluidsynth -ni -q -F "$tmp/fs.wav" -r 44100 "$sf2" "$song" >/dev/null 2>&1; t1=$(now)
fs=$(span "$t0" "$t1")
t0=$(now); ffmpeg -nostdin -loglevel error -y -i "$avi" -target ntsc-vcd "$tmp/ff.mpg"; t1=$(now)
ff=$(span "$t0" "$t1")
rm -rf "$kept"

printf '%s\n' "$song"
printf '  canzio make          %6.2f s\n' "$make"
printf '    render %6.2f s, video %6.2f s, mpeg %6.2f s (run alone)\n' "$render" "$video" "$mpeg"
printf '  fluidsynth -F        %6.2f s\n' "$fs"
printf '  ffmpeg -target vcd   %6.2f s   (DIDIvova on the same AVI: %.2f s, ratio %.2f)\n' "$ff" "$mpeg" "$(echo "$mpeg / $ff" | bc -l)"
printf '  peers together       %6.2f s   ratio make / peers %.2f\n' "$(echo "$fs + $ff" | bc -l)" "$(echo "$make / ($fs + $ff)" | bc -l)"
