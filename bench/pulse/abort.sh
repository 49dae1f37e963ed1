#!/bin/sh
# Plays, stops and interrupts the program's own synthesizer again and again while another client
# records the sink's monitor, against a private PulseAudio at its default settings (memfd on, a
# null sink), and watches whether the server survives. PulseAudio 16 can abort when a client's
# connection goes while the server still holds blocks of its shared memory (its issue 824).
# Usage: bench/pulse/abort.sh [CANZIO] [CYCLES] [SERVERS] [CONFIG]
#   CANZIO   the program (its bank beside it)         [build/bin/canzio]
#   CYCLES   cycles per server                         [50]
#   SERVERS  servers started one after another         [1]
#   CONFIG   null: only the null sink (tests/support/pulse.sh); desktop: the system's default.pa
#            (restore, suspend-on-idle, role-cork, filters...) with a null sink as the default [desktop]
# LOAD=1 keeps the machine busy meanwhile; SONG=FILE plays FILE instead of the 4 s song; DELAYS
# replaces the list of Ctrl-C times; RECOPTS are given to parecord.
# Each cycle: parecord starts on the monitor, then `canzio play` of a 4 s song, which plays to its
# end or gets Ctrl-C (SIGINT) 0.1-3 s in, or `q` on its terminal; then parecord stops. Prints one line
# per server and exits 1 when any server died.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-$ROOT/build/bin/canzio}
CYCLES=${2:-50}
SERVERS=${3:-1}
CONFIG=${4:-desktop}
[ -x "$BIN" ] || { echo "no program at $BIN" >&2; exit 2; }
command -v parecord >/dev/null 2>&1 || { echo "parecord (pulseaudio-utils) is not installed" >&2; exit 2; }
command -v python3 >/dev/null 2>&1 || { echo "python3 is not installed" >&2; exit 2; }
TMP=$(mktemp -d /tmp/canzio-abort.XXXXXX)
PULSE="$ROOT/tests/support/pulse.sh"
loadpids=
cleanup() {
    for p in $loadpids; do kill "$p" 2>/dev/null; done
    "$PULSE" stop "$TMP/pa" >/dev/null 2>&1
    [ -f "$TMP/pa/pid" ] && kill "$(cat "$TMP/pa/pid")" 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ -n "${SONG:-}" ]; then cp "$SONG" "$TMP/song.mid"; else python3 "$ROOT/bench/pulse/song.py" "$TMP/song.mid" 4 || exit 2; fi
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config"
mkdir -p "$HOME"

# A server as a desktop starts it (the system's default.pa, no sound card), a null sink the default.
startdesktop() {
    d=$1
    mkdir -p "$d/run" "$d/home"
    cat >"$d/server.pa" <<PA
.include /etc/pulse/default.pa
load-module module-null-sink sink_name=canzio_null
set-default-sink canzio_null
set-default-source canzio_null.monitor
PA
    root=
    [ "$(id -u)" = 0 ] && root=--system=no
    HOME="$d/home" XDG_RUNTIME_DIR="$d/run" PULSE_RUNTIME_PATH="$d/run/pulse" PULSE_STATE_PATH="$d/home" \
        pulseaudio -n -F "$d/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --log-target=file:"$d/log" $root </dev/null >/dev/null 2>&1 &
    echo $! >"$d/pid"
    n=0
    while [ ! -S "$d/run/pulse/native" ]; do
        n=$((n + 1))
        if [ $n -gt 100 ] || ! kill -0 "$(cat "$d/pid")" 2>/dev/null; then
            echo "pulseaudio did not start:" >&2
            tail -5 "$d/log" >&2
            return 1
        fi
        sleep 0.1
    done
    export PULSE_SERVER="unix:$d/run/pulse/native"
    unset ALSA_CONFIG_PATH
}

# LOAD=1: the machine busy as in gaps.sh (8 processor hogs, a disk writer, g++ in a loop).
if [ "${LOAD:-0}" = 1 ]; then
    command -v stress-ng >/dev/null 2>&1 || { echo "stress-ng is not installed" >&2; exit 2; }
    stress-ng --cpu 8 --hdd 1 --hdd-bytes 64M --temp-path "$TMP" >/dev/null 2>&1 &
    loadpids="$loadpids $!"
    (while :; do g++ -O2 -std=c++17 -I"$ROOT/src" -c "$ROOT/src/synth/voice.cpp" -o "$TMP/cc.o" >/dev/null 2>&1; done) &
    loadpids="$loadpids $!"
fi

# The delays before Ctrl-C (s), taken in turn; 0 plays to the end, q quits from the keyboard.
delays=${DELAYS:-"0 0.1 1.5 0 0.4 q 3.0 0.8 0 2.2 0.25 1.1 q"}
ndelays=$(echo $delays | wc -w)
failed=0
codes=
s=0
while [ $s -lt "$SERVERS" ]; do
    s=$((s + 1))
    rm -rf "$TMP/pa"
    if [ "$CONFIG" = null ]; then
        env=$("$PULSE" start "$TMP/pa") || { echo "the server did not start" >&2; exit 2; }
        for kv in $env; do export "$kv"; done
    else
        startdesktop "$TMP/pa" || exit 2
    fi
    spid=$(cat "$TMP/pa/pid")
    i=0
    died=0
    plays=0
    t0=$(date +%s)
    while [ $i -lt "$CYCLES" ]; do
        i=$((i + 1))
        d=$(echo $delays | cut -d' ' -f$(( (i - 1) % ndelays + 1 )))
        parecord --device=canzio_null.monitor ${RECOPTS:-} --file-format=wav "$TMP/rec.wav" </dev/null >/dev/null 2>&1 &
        rpid=$!
        sleep 0.2
        case $d in
        q)
            # From a terminal, as a user quits: `script` gives the program one.
            (sleep 1.2; printf q) | script -qec "'$BIN' play '$TMP/song.mid' --midi-out 0 -q" /dev/null >/dev/null 2>&1
            ;;
        0)
            "$BIN" play "$TMP/song.mid" --midi-out 0 -q </dev/null >/dev/null 2>&1
            ;;
        *)
            # Ctrl-C's default action, as from a terminal (a shell starts background jobs with it ignored).
            env --default-signal=INT "$BIN" play "$TMP/song.mid" --midi-out 0 -q </dev/null >/dev/null 2>&1 &
            ppid=$!
            sleep "$d"
            kill -INT $ppid 2>/dev/null
            wait $ppid
            rc=$?
            codes="$codes $rc"
            ;;
        esac
        plays=$((plays + 1))
        kill -INT $rpid 2>/dev/null
        wait $rpid 2>/dev/null
        if ! kill -0 "$spid" 2>/dev/null; then
            died=$i
            break
        fi
    done
    t1=$(date +%s)
    if [ $died -gt 0 ]; then
        failed=1
        why=$(grep -m1 -E "Assertion|Aborting" "$TMP/pa/log" | sed 's/^.*\] //')
        echo "server $s: died in cycle $died of $CYCLES ($(echo $delays | cut -d' ' -f$(( (died - 1) % ndelays + 1 )))): $why"
        memfd=$(grep -c "non-registered memfd" "$TMP/pa/log")
    else
        memfd=$(grep -c "non-registered memfd" "$TMP/pa/log")
        echo "server $s: survived $CYCLES cycles in $((t1 - t0)) s"
    fi
    [ "$memfd" -gt 0 ] && echo "         its log: $memfd lines about blocks of another client's memfd sent on by copy"
    "$PULSE" stop "$TMP/pa" >/dev/null 2>&1
done
echo "exit codes after Ctrl-C:$(for c in $codes; do echo "$c"; done | sort -n | uniq -c | awk '{ printf " %s x%s", $2, $1 }')"
exit $failed
