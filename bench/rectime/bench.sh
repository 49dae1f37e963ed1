#!/bin/sh
# How closely takes line up with the music through a private PulseAudio server (default settings),
# run after run: the loopback tests print each take's offset (WAVE files of every rate after a
# calibration, the played file, a song through the own synthesizer); this collects them.
# A song of ten wood-block clicks gives each click's offset in the take: the clicks outside a stall
# the recorder reported, and how many fell in one.
#   bench/rectime/bench.sh [-n RUNS] BUILD
# The tests themselves only bound the offsets with a margin; the figures here are the tight ones.
set -eu
runs=10
if [ "${1:-}" = "-n" ]; then runs=$2; shift 2; fi
build=${1:?usage: $0 [-n RUNS] BUILD}
bin="$build/tests/bin/loop_recorder"
[ -x "$bin" ] || { echo "no $bin: build the tests first" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=0
while [ $i -lt "$runs" ]; do
    i=$((i + 1))
    "$bin" --gtest_filter='Recloop.SongThroughTheOwnSynthesizerLinesUp:Recloop.TakeLinesUpWithThePlayedFile:Recloop.CalibratedTakesLineUpAtEveryRate:Recloop.TenClicksEachOnTime' \
        >>"$out" 2>&1 || true
done
echo "rectime: $runs runs (offsets of the aligned take against the music, ms)"
summary() {
    awk -v w="$1" '{ v = $1 < 0 ? -$1 : $1; s += v; if (v > m) m = v; n++ }
        END { if (n) printf "  %-13s n=%-3d mean |off| %5.2f ms  worst %5.2f ms\n", w, n, s / n, m }'
}
for what in "aligned take" "song take"; do
    grep "^$what:" "$out" | sed 's/.*(\([-0-9.]*\) ms).*/\1/' | summary "$what"
done
for n in 1 2 3 4 5 6 7 8 9 10; do
    grep "^click $n: [-+]" "$out" | grep -v "in a stall" | sed 's/^click [0-9]*: \([-+0-9.]*\) ms.*/\1/' | summary "click $n"
done
grep "^click [0-9]*: [-+]" "$out" | grep -v "in a stall" | sed 's/^click [0-9]*: \([-+0-9.]*\) ms.*/\1/' |
    awk '{ print ($1 < 0 ? -$1 : $1 + 0) }' | sort -n |
    awk '{ a[NR] = $1; if ($1 > 20) over++ }
        END { if (NR) printf "  every click   n=%-3d median %5.2f ms  95%% %5.2f ms  worst %5.2f ms  over 20 ms: %d\n",
              NR, a[int((NR + 1) / 2)], a[int(NR * 0.95) > 0 ? int(NR * 0.95) : 1], a[NR], over + 0 }'
printf "  clicks in a reported stall: %d; clicks not found: %d; takes with a stall: %d\n" \
    "$(grep -c "^click .*in a stall" "$out" || true)" "$(grep -c "^click [0-9]*: not found" "$out" || true)" \
    "$(grep -c "^ten clicks: .*stalled" "$out" || true)"
for rate in 22050 32000 44100 48000 88200 96000; do
    grep "^ *$rate Hz: the take is" "$out" | sed 's/.* is \([-+0-9.]*\) ms.*/\1/' | summary "$rate Hz"
done
grep "^round trip:" "$out" | awk '{ print "  " $0 }' | sort | uniq -c | sort -rn | head -5
