#!/bin/sh
# Time of 'canzio make' on a song against its peers on the same inputs: fluidsynth -F (song to
# WAVE) plus ffmpeg -target ntsc-vcd (our AVI to MPEG); also each of our stages on its own.
# Wall time and CPU time (user + system) are printed, since a busy machine stretches wall times.
# Usage: tools/encoders/benchmake.sh SONG.kar [BINDIR] [SF2]
set -eu
song=$1
bin=${2:-build/bin}
sf2=${3:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# timed NAME COMMAND...: runs it and leaves "wall cpu" in $tmp/NAME.
timed() {
    name=$1; shift
    /usr/bin/time -f '%e %U %S' -o "$tmp/$name.t" "$@"
    awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$tmp/$name.t" >"$tmp/$name"
}
wall() { cut -d' ' -f1 "$tmp/$1"; }
cpu() { cut -d' ' -f2 "$tmp/$1"; }
ratio() { echo "scale=2; $1 / $2" | bc; }

timed make "$bin/canzio" make --quiet --bank "$sf2" --keep -o "$tmp/make.mpg" "$song" 2>"$tmp/keep.txt"
kept=$(sed -n 's/.*kept in //p' "$tmp/keep.txt")
avi=$(ls "$kept"/*.avi)
timed render "$bin/canzio" render --quiet --bank "$sf2" -o "$tmp/r.wav" "$song"
timed video "$bin/canzio" video --quiet --ntsc "$song" "$tmp/r.wav" -o "$tmp/v.avi"
timed mpeg "$bin/canzio" mpeg --quiet "$avi" "$tmp/m.mpg"
timed fluid fluidsynth -ni -q -F "$tmp/fs.wav" -r 44100 "$sf2" "$song"
timed ffmpeg ffmpeg -nostdin -loglevel error -y -i "$avi" -target ntsc-vcd "$tmp/ff.mpg"
rm -rf "$kept"

pw=$(echo "$(wall fluid) + $(wall ffmpeg)" | bc)
pc=$(echo "$(cpu fluid) + $(cpu ffmpeg)" | bc)
printf '%s\n' "$song"
printf '                         wall s   cpu s\n'
printf '  canzio make           %7.2f %7.2f\n' "$(wall make)" "$(cpu make)"
printf '    render alone        %7.2f %7.2f\n' "$(wall render)" "$(cpu render)"
printf '    video alone         %7.2f %7.2f\n' "$(wall video)" "$(cpu video)"
printf '    mpeg alone          %7.2f %7.2f\n' "$(wall mpeg)" "$(cpu mpeg)"
printf '  fluidsynth -F         %7.2f %7.2f\n' "$(wall fluid)" "$(cpu fluid)"
printf '  ffmpeg -target vcd    %7.2f %7.2f\n' "$(wall ffmpeg)" "$(cpu ffmpeg)"
printf '  peers together        %7.2f %7.2f\n' "$pw" "$pc"
printf '  make / peers          %7s %7s\n' "$(ratio "$(wall make)" "$pw")" "$(ratio "$(cpu make)" "$pc")"
printf '  mpeg / ffmpeg         %7s %7s\n' "$(ratio "$(wall mpeg)" "$(wall ffmpeg)")" "$(ratio "$(cpu mpeg)" "$(cpu ffmpeg)")"
