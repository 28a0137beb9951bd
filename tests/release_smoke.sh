#!/bin/sh
# Smoke run of the static goggles binary under qemu-arm, without the emulator: it must start,
# print its list line and end with status 0 on SIGTERM.
# Usage: release_smoke.sh <runner words...> <rfscan>
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>"$out" &
pid=$!
for _ in $(seq 50); do
    grep -q '^list: ' "$out" && break
    sleep 0.1
done
sleep 0.3
kill -TERM "$pid"
wait "$pid"
status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
    echo "release binary: exit status $status after SIGTERM, expected 0" >&2
    exit 1
fi
if ! grep -qx 'list: 22 points 5640-6060 MHz' "$out"; then
    echo "release binary: no list line" >&2
    exit 1
fi
echo "release binary: started and ended cleanly"
