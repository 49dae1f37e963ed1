#!/bin/sh
# Runs `canzio info` over every file of the test data folder, and over copies of them given the
# other extensions, one file at a time: errors are fine, a crash or a hang is not.
canzio="$1"
data="$2"
[ -d "$data" ] || { echo "no test data folder; skipped"; exit 0; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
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
