#!/usr/bin/env bash
# The release as a pilot gets it: scripts/release packages this build's static goggles binary
# (--no-build), and the artefact is checked by name, by its checksum file and by a smoke run
# under qemu-arm without the emulator. This machine has none of the goggles' devices, so the
# binary must start, find no I2C transport and refuse at the display-mode gate: exit status 2,
# the gate's one line and nothing else (no list line, since nothing past the gate may run).
# Usage: release_smoke.sh <source dir> <build dir> <scratch dir> <runner words...>
set -u
src=$1
build=$2
work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "release: $*" >&2
    exit 1
}

# The artefact is named after the checkout's version; outside a checkout one must be given.
version=$(git -C "$src" describe --tags --always --dirty 2>/dev/null)
if [ -n "$version" ]; then
    given=()
else
    version=smoke-1.0
    given=(--version "$version")
fi
out=$work/out
"$src/scripts/release" --no-build --build-dir "$build" --out "$out" "${given[@]}" \
    >"$work/release.txt" 2>&1 || { cat "$work/release.txt"; fail "scripts/release failed"; }
cat "$work/release.txt"

name=rfscan-armhf-$version
if [ ! -f "$out/$name" ] || [ ! -x "$out/$name" ]; then fail "no executable $out/$name"; fi
[ "$(readlink "$out/rfscan-armhf")" = "$name" ] || fail "out/rfscan-armhf does not point at $name"
listing=$(cd "$out" && find . -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[ "$listing" = "rfscan-armhf $name $name.sha256 " ] || fail "unexpected files in the output: $listing"

# sha256sum's own format, naming the file without a folder, so it checks wherever both go.
sum=$(sha256sum "$out/$name" | cut -d' ' -f1)
[ "$(cat "$out/$name.sha256")" = "$sum  $name" ] ||
    fail "$name.sha256 is not \"$sum  $name\": $(cat "$out/$name.sha256")"
mkdir "$work/copy"
cp "$out/$name" "$out/$name.sha256" "$work/copy/"
(cd "$work/copy" && sha256sum -c --strict "$name.sha256") || fail "sha256sum -c fails on a copy"
# A damaged copy must fail the check: the file really is the binary's checksum.
printf 'x' >>"$work/copy/$name"
if (cd "$work/copy" && sha256sum -c --status "$name.sha256"); then
    fail "sha256sum -c passes a damaged copy"
fi

# Versions that cannot make a safe file name are refused, and nothing is written.
for bad in "a/b" "../x" "1.0 beta" "x;y"; do
    "$src/scripts/release" --no-build --build-dir "$build" --out "$work/bad" \
        --version "$bad" >/dev/null 2>&1 && fail "version \"$bad\" accepted"
    [ ! -e "$work/bad" ] || fail "version \"$bad\" refused, yet $work/bad was made"
done

errors=$work/stderr
# The refusal is immediate; a binary still running after 20 s is hung.
timeout -s KILL 20 "$@" "$out/$name" 2>"$errors"
status=$?
cat "$errors"
if [ "$status" -ne 2 ]; then
    fail "binary: exit status $status, expected 2 (refused at the display-mode gate)"
fi
expected='mode_gate: brak transportu i2c — ODMOWA'
if ! printf '%s\n' "$expected" | cmp -s - "$errors"; then
    fail "binary: standard error is not exactly the gate's refusal: $expected"
fi
echo "release: $name and its checksum file in order; started and refused cleanly at the display-mode gate"
