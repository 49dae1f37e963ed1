#!/bin/sh
# A private PulseAudio server with a null sink, reached through ALSA's pulse plug-in.
#   pulse.sh start DIR [norewinds|mono]
#                        starts it in DIR (created) and prints the environment to use; the sink
#                        has PulseAudio's default settings unless norewinds is given; with mono
#                        the default device has one channel only
#   pulse.sh stop DIR    stops it
# Every server lives in its own DIR, so several can run at once.
set -u
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

case $cmd in
start)
    command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio is not installed" >&2; exit 1; }
    sinkopts=
    [ "${3:-}" = norewinds ] && sinkopts=" norewinds=1"
    mkdir -p "$dir/home" "$dir/run"
    cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=canzio_null rate=44100 channels=2${sinkopts}
set-default-sink canzio_null
set-default-source canzio_null.monitor
PA
    if [ "${3:-}" = mono ]; then
        # The default device has one channel (a USB microphone, say). The plug-in is told the server
        # itself: the client environment names none, so that the system's configuration does not
        # make the plain server PCM the default.
        cat >"$dir/asound.conf" <<ASOUND
pcm.!default {
    type multi
    slaves.a.pcm { type plug slave.pcm { type pulse server "unix:$dir/native" handle_underrun true } }
    slaves.a.channels 1
    bindings.0 { slave a channel 0 }
}
ASOUND
    else
        cat >"$dir/asound.conf" <<ASOUND
pcm.!default { type pulse handle_underrun true }
ctl.!default { type pulse }
ASOUND
    fi
    # The system's ALSA configuration first (it loads the plug-ins), then ours over it.
    sys=/usr/share/alsa/alsa.conf
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" PULSE_STATE_PATH="$dir/run"
    # As root the server refuses to run unless told that this is meant (not a system-wide server).
    root=
    [ "$(id -u)" = 0 ] && root=--system=no
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --log-target=file:"$dir/log" $root </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    i=0
    while [ ! -S "$dir/native" ]; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
            echo "pulseaudio did not start:" >&2
            tail -5 "$dir/log" >&2 2>/dev/null
            exit 1
        fi
        sleep 0.1
    done
    if [ "${3:-}" = mono ]; then echo "PULSE_SERVER=unix:$dir/none"; else echo "PULSE_SERVER=unix:$dir/native"; fi
    echo "ALSA_CONFIG_PATH=$sys:$dir/asound.conf"
    ;;
stop)
    [ -f "$dir/pid" ] || exit 0
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    rm -f "$dir/pid"
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
