#!/bin/bash
# Renders every MIDI and karaoke file of the shared data folder with 'canzio render' and reports
# crashes, hangs and sanitizer reports; then checks that every channel with notes makes sound.
# Meant to be run by hand, preferably with a sanitizer build (-DCANZIO_SANITIZE=ON):
#
#   bench/render/allsongs.sh [-c CANZIO] [-t TESTBIN] [-b BANK] [-s SECONDS]
#
# CANZIO defaults to build/bin/canzio, TESTBIN (the voice tests, for the per-channel check) to
# the test_voice next to it; BANK to the bank of the settings when it exists, else FluidR3_GM.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
canzio=$root/build/bin/canzio
testbin=
bank=
limit=600
data=${CANZIO_DATA:-$root/../shared/data}
[ -d "$data" ] || data=/work/shared/data
while getopts "c:t:b:s:" o; do
    case $o in
    c) canzio=$OPTARG ;;
    t) testbin=$OPTARG ;;
    b) bank=$OPTARG ;;
    s) limit=$OPTARG ;;
    *) exit 2 ;;
    esac
done
[ -n "$testbin" ] || testbin=$(dirname "$canzio")/../tests/bin/test_voice
if [ -z "$bank" ]; then
    bank=$(dirname "$canzio")/DAVODezo.csf
    [ -f "$bank" ] || bank=/usr/share/sounds/sf2/FluidR3_GM.sf2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

bad=0; n=0
while IFS= read -r -d '' song; do
    n=$((n + 1))
    start=$(date +%s.%N)
    timeout "$limit" "$canzio" render "$song" -o "$out/out.wav" --bank "$bank" --quiet >"$out/log" 2>&1
    rc=$?
    secs=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
    verdict=ok
    if [ $rc -eq 124 ]; then verdict="HANG (over ${limit}s)"
    elif grep -qE "runtime error|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer" "$out/log"; then verdict="SANITIZER"
    elif [ $rc -gt 1 ]; then verdict="CRASH (exit $rc)"
    elif [ $rc -eq 1 ]; then verdict="refused: $(tail -1 "$out/log")"
    fi
    case $verdict in ok | refused*) ;; *) bad=$((bad + 1)); sed 's/^/    /' "$out/log" | head -40 ;; esac
    printf "%-8s %6ss  %s\n" "${verdict%%:*}" "$secs" "${song#$data/}"
    [ "${verdict%%:*}" = refused ] && printf "         %s\n" "${verdict#refused: }"
done < <(find "$data" -type f \( -iname '*.mid' -o -iname '*.midi' -o -iname '*.kar' -o -iname '*.rmi' \) -print0 | sort -z)
echo "$n songs, $bad with a crash, hang or sanitizer report"

if [ -x "$testbin" ]; then
    echo "every channel with notes sounds:"
    CANZIO_ALLSONGS=1 "$testbin" --gtest_filter='Songs.*' 2>&1 | grep -E "songs|Failure|channel|PASSED|FAILED"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || bad=$((bad + 1))
fi
[ $bad -eq 0 ]
