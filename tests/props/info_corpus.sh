#!/bin/sh
# Runs `canzio info` over every file of the test data folder, and over copies of them given the
# other extensions, one file at a time: errors are fine, a crash or a hang is not.
canzio="$1"
data="$2"
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# Usage and plain failures: help succeeds, a missing file, an unknown type or no file at all fail
# with one line on stderr.
expect() {
    want=$1
    shift
    "$canzio" info "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    if [ $rc -ne "$want" ]; then
        echo "FAIL: 'canzio info $*' exited $rc, expected $want"
        exit 1
    fi
}
expect 0 --help
grep -q "Usage: canzio info" "$tmp/out" || { echo "FAIL: no usage text"; exit 1; }
expect 1 "$tmp/missing.wav"
grep -q "no such file" "$tmp/err" || { echo "FAIL: missing file not reported"; exit 1; }
echo text >"$tmp/notes.txt"
expect 1 "$tmp/notes.txt"
grep -q "unknown file type" "$tmp/err" || { echo "FAIL: unknown type not reported"; exit 1; }
expect 1
expect 1 --bogus
# A WAVE file of 65 s (header sizes never filled in: the length comes from the file).
printf 'RIFF\0\0\0\0WAVEfmt \020\0\0\0\001\0\002\0\104\254\0\0\020\261\002\0\004\0\020\0data\0\0\0\0' >"$tmp/a.WAV"
truncate -s $((44 + 176400 * 65)) "$tmp/a.WAV"
expect 0 "$tmp/a.WAV"
grep -q "^Media length: *01:05$" "$tmp/out" && grep -q "^Audio Format: *PCM, 44100 Sps, 16 bits, Stereo$" "$tmp/out" ||
    { echo "FAIL: WAVE block"; cat "$tmp/out"; exit 1; }

[ -d "$data" ] || { echo "no test data folder; corpus skipped"; exit 0; }
fails=0
n=0
check() {
    timeout 60 "$canzio" info "$1" >/dev/null 2>"$tmp/err"
    rc=$?
    n=$((n + 1))
    if [ $rc -gt 1 ]; then
        echo "FAIL (exit $rc): $1"
        cat "$tmp/err"
        fails=$((fails + 1))
    fi
}
i=0
for f in "$data"/*/*; do
    [ -f "$f" ] || continue
    check "$f"
    i=$((i + 1))
    for ext in wav avi kar; do
        cp "$f" "$tmp/copy$i.$ext"
        check "$tmp/copy$i.$ext"
        rm -f "$tmp/copy$i.$ext"
    done
done
echo "$n runs, $fails crashed"
[ $fails -eq 0 ]
