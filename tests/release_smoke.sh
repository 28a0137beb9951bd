#!/bin/sh
# Smoke run of the static goggles binary under qemu-arm, without the emulator: it must start,
# print its list line and reach the framebuffer take-over. A build machine has no /dev/fb0, so
# there it ends with the perror line "fb0: ..." and status 1; where the process is still
# running (a framebuffer it accepted) it must end with status 0 on SIGTERM.
# Usage: release_smoke.sh <runner words...> <rfscan>
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>"$out" &
pid=$!
for _ in $(seq 50); do
    grep -q '^fb0: ' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
sleep 0.3
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
cat "$out"
if ! grep -qx 'list: 22 points 5640-6060 MHz' "$out"; then
    echo "release binary: no list line" >&2
    exit 1
fi
if [ ! -e /dev/fb0 ]; then
    if [ "$status" -ne 1 ] || ! grep -qx 'fb0: No such file or directory' "$out"; then
        echo "release binary: expected the fb0 refusal and status 1 without /dev/fb0, got $status" >&2
        exit 1
    fi
elif [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    echo "release binary: exit status $status, expected 0 after SIGTERM or 1 on refusal" >&2
    exit 1
fi
echo "release binary: started, reached the framebuffer and ended cleanly"
