#!/bin/sh
# Drop-outs of the program's own synthesizer on a busy machine: a song that never falls silent is
# played with `canzio play` into a private PulseAudio at its default settings (a null sink) while
# stress-ng keeps 8 processes busy on the processors and one writing to disk, and g++ compiles one of
# the program's sources over and over; parecord records the sink's monitor and gaps.py counts the
# silences. Then the same song as a WAVE file through the same path (the program's wave output) for
# comparison.
# Usage: bench/pulse/gaps.sh [CANZIO] [SECONDS] [CONFIG]
#   CANZIO   the program (its bank beside it)                    [build/bin/canzio]
#   SECONDS  length of the song                                   [60]
#   CONFIG   null: tests/support/pulse.sh (ALSA's pulse plug-in told to handle underruns);
#            desktop: the system's default.pa and ALSA configuration   [null]
# Set LOAD=0 for the same without the load, WHAT=song for the song alone. Exits 1 when the song had a gap of 50 ms or more.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-$ROOT/build/bin/canzio}
SECS=${2:-60}
CONFIG=${3:-null}
[ -x "$BIN" ] || { echo "no program at $BIN" >&2; exit 2; }
for c in parecord python3 stress-ng g++; do
    command -v $c >/dev/null 2>&1 || { echo "$c is not installed (pulseaudio-utils, python3, stress-ng, g++)" >&2; exit 2; }
done
TMP=$(mktemp -d /tmp/canzio-gaps.XXXXXX)
PULSE="$ROOT/tests/support/pulse.sh"
loadpids=
cleanup() {
    for p in $loadpids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    "$PULSE" stop "$TMP/pa" >/dev/null 2>&1
    [ -f "$TMP/pa/dpid" ] && kill "$(cat "$TMP/pa/dpid")" 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
python3 "$ROOT/bench/pulse/song.py" "$TMP/song.mid" "$SECS" || exit 2
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config"
mkdir -p "$HOME"

if [ "$CONFIG" = desktop ]; then
    d="$TMP/pa"
    mkdir -p "$d/run"
    printf '.include /etc/pulse/default.pa\nload-module module-null-sink sink_name=canzio_null\nset-default-sink canzio_null\n' >"$d/server.pa"
    root=
    [ "$(id -u)" = 0 ] && root=--system=no
    XDG_RUNTIME_DIR="$d/run" PULSE_RUNTIME_PATH="$d/run/pulse" PULSE_STATE_PATH="$HOME" pulseaudio -n -F "$d/server.pa" \
        --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$d/log" $root </dev/null >/dev/null 2>&1 &
    echo $! >"$d/dpid"
    n=0
    while [ ! -S "$d/run/pulse/native" ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
    export PULSE_SERVER="unix:$d/run/pulse/native"
else
    env=$("$PULSE" start "$TMP/pa") || { echo "the server did not start" >&2; exit 2; }
    for kv in $env; do export "$kv"; done
fi

# The song as the program renders it, for the wave output's run.
"$BIN" render "$TMP/song.mid" -o "$TMP/song.wav" >/dev/null 2>&1 || { echo "render failed" >&2; exit 2; }

if [ "${LOAD:-1}" != 0 ]; then
    stress-ng --cpu 8 --hdd 1 --hdd-bytes 64M --temp-path "$TMP" --timeout $((3 * SECS + 60))s >/dev/null 2>&1 &
    loadpids="$loadpids $!"
    (while :; do g++ -O2 -std=c++17 -I"$ROOT/src" -c "$ROOT/src/synth/voice.cpp" -o "$TMP/cc.o" >/dev/null 2>&1; done) &
    loadpids="$loadpids $!"
    sleep 2
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (8 processor hogs, 1 disk writer, g++ in a loop)"
fi

status=0
for what in ${WHAT:-song wave}; do
    f="$TMP/song.mid"
    [ $what = wave ] && f="$TMP/song.wav"
    parecord --device=canzio_null.monitor --file-format=wav "$TMP/take-$what.wav" </dev/null >/dev/null 2>&1 &
    rpid=$!
    sleep 0.5
    "$BIN" play "$f" --midi-out 0 -q </dev/null >/dev/null 2>"$TMP/err"
    rc=$?
    sleep 0.5
    kill -INT $rpid 2>/dev/null
    wait $rpid 2>/dev/null
    [ $rc = 0 ] || { echo "$what: canzio play exited $rc: $(cat "$TMP/err")"; status=1; }
    label="own synthesizer"
    [ $what = wave ] && label="WAVE file      "
    echo "$label $(python3 "$ROOT/bench/pulse/gaps.py" "$TMP/take-$what.wav" 50)"
    if [ $what = song ] && ! python3 "$ROOT/bench/pulse/gaps.py" "$TMP/take-$what.wav" 50 | grep -q "or more: 0;"; then
        status=1
    fi
done
exit $status
