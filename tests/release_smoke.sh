#!/bin/sh
# Smoke run of the static goggles binary under qemu-arm, without the emulator. This machine has
# none of the goggles' devices, so the binary must start, find no I2C transport and refuse at
# the display-mode gate: exit status 2, the gate's one line and nothing else (no list line,
# since nothing past the gate may run).
# Usage: release_smoke.sh <runner words...> <rfscan>
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The refusal is immediate; a binary still running after 20 s is hung.
timeout -s KILL 20 "$@" 2>"$out"
status=$?
cat "$out"
if [ "$status" -ne 2 ]; then
    echo "release binary: exit status $status, expected 2 (refused at the display-mode gate)" >&2
    exit 1
fi
expected='mode_gate: brak transportu i2c — ODMOWA'
if ! printf '%s\n' "$expected" | cmp -s - "$out"; then
    echo "release binary: standard error is not exactly the gate's refusal: $expected" >&2
    exit 1
fi
echo "release binary: started and refused cleanly at the display-mode gate"
