#!/usr/bin/env bash
# The release as a pilot gets it: scripts/release packages this build's static goggles binary
# (--no-build), and the artefact is checked by name, by its checksum file and by a smoke run
# under qemu-arm without the emulator. This machine has none of the goggles' devices, so the
# binary must start, find no I2C transport and refuse at the display-mode gate: exit status 2,
# the gate's one line and nothing else (no list line, since nothing past the gate may run).
# Beside it, what the release owes whoever gets it: the source archive (the checkout's tracked
# files exactly; it unpacks and configures with the release preset), NOTICE naming every
# third-party part with its licence's text present, the font's licence, and the pilot's sheet
# saying all that the README's pilot sections say.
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
listing=$(cd "$out" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
expected="licenses NOTICE rfscan-armhf $name $name.sha256 rfscan-pilot.txt rfscan-$version-source.tar.gz screen-legend.png "
expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || fail "unexpected files in the output: $listing (expected $expected)"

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

# Versions that cannot make a safe file name are refused, and so are job counts that are no
# count; nothing is written.
while read -r option value; do
    "$src/scripts/release" --no-build --build-dir "$build" --out "$work/bad" \
        --version x "$option" "$value" >/dev/null 2>&1 && fail "$option \"$value\" accepted"
    [ ! -e "$work/bad" ] || fail "$option \"$value\" refused, yet $work/bad was made"
done <<'BAD'
--version a/b
--version ../x
--version 1.0 beta
--version x;y
--jobs 0
--jobs four
--jobs -2
BAD

# A library the NOTICE does not name, taken into the link, stops the release.
mkdir "$work/foreign"
cp "$build/rfscan" "$build/rfscan.map" "$work/foreign/"
sed -i '/^Archive member included/a /usr/lib/arm-linux-gnueabihf/libpng16.a(png.o)' \
    "$work/foreign/rfscan.map"
"$src/scripts/release" --no-build --build-dir "$work/foreign" --out "$work/foreign-out" \
    --version x >"$work/foreign.txt" 2>&1 && fail "a binary with libpng16.a in it was released"
grep -q 'libpng16.a, which the release.s NOTICE does not name' "$work/foreign.txt" ||
    fail "the release refused a binary with libpng16.a in it without naming it: $(cat "$work/foreign.txt")"
[ ! -e "$work/foreign-out/rfscan-armhf-x" ] || fail "the refused binary was written"

# ---- the source --------------------------------------------------------------------------------
archive=$out/rfscan-$version-source.tar.gz
mkdir "$work/source"
tar -xzf "$archive" -C "$work/source" || fail "$archive does not unpack"
tree=$work/source/rfscan-$version
[ -d "$tree" ] || fail "$archive does not unpack into rfscan-$version/"
[ -f "$tree/BUILDING.txt" ] && grep -qF "scripts/release --version $version" "$tree/BUILDING.txt" ||
    fail "$archive has no BUILDING.txt telling how to build $version again"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Exactly the checkout's tracked files as they stand (the commit's tree when it is clean).
    (cd "$src" && git ls-files --cached | grep -vxF -f <(git ls-files --deleted) | sort) \
        >"$work/tracked"
    (cd "$tree" && find . -type f -printf '%P\n' | grep -vx BUILDING.txt | sort) >"$work/archived"
    diff -u "$work/tracked" "$work/archived" >"$work/archive.diff" ||
        fail "the source archive's files are not the checkout's tracked files: $(head -20 "$work/archive.diff")"
    (cd "$src" && tr '\n' '\0' <"$work/tracked" | xargs -0 sha256sum) >"$work/tracked.sums"
    (cd "$tree" && tr '\n' '\0' <"$work/tracked" | xargs -0 sha256sum) >"$work/archived.sums"
    diff "$work/tracked.sums" "$work/archived.sums" >"$work/sums.diff" ||
        fail "the source archive's files differ from the checkout's: $(head -4 "$work/sums.diff")"
fi
(cd "$tree" && cmake --preset release >"$work/configure.txt" 2>&1) ||
    fail "the source archive does not configure with the release preset: $(tail -5 "$work/configure.txt")"
# Released again from the unpacked source (no git checkout of its own, though it lies inside
# one here): its source archive holds the same files.
"$tree/scripts/release" --no-build --build-dir "$build" --out "$work/again" --version again \
    >"$work/again.txt" 2>&1 || fail "scripts/release fails in the unpacked source: $(tail -3 "$work/again.txt")"
(cd "$tree" && find . -type f ! -path './build/*' -printf '%P\n' | sort) >"$work/unpacked"
tar -tzf "$work/again/rfscan-again-source.tar.gz" | sed -n 's|^rfscan-again/||p' | grep -v -e '/$' -e '^$' |
    sort >"$work/again.list"
diff -u "$work/unpacked" "$work/again.list" >"$work/again.diff" ||
    fail "released from the unpacked source, the source archive differs: $(head -10 "$work/again.diff")"

# ---- the notices -------------------------------------------------------------------------------
notice=$out/NOTICE
squeeze() { tr -s ' \n\t' '   '; }
notice_flat=$(squeeze <"$notice")
for part in "DejaVu Sans Mono" "Bitstream Vera" "GNU C Library (glibc)" \
    "GNU Lesser General Public License, version 2.1 or later" "libgcc" "libstdc++" \
    "GCC Runtime Library Exception" "rfscan-$version-source.tar.gz"; do
    [[ $notice_flat == *"$part"* ]] || fail "NOTICE does not name $part"
done
# Every text NOTICE names is there.
for text in $(grep -o 'licenses/[A-Za-z0-9.+_-]*' "$notice" | sort -u); do
    [ -s "$out/$text" ] || fail "NOTICE names $text, which the release does not hold"
done
cmp -s "$src/display/font_glyphs.LICENSE" "$out/licenses/font-DejaVu.txt" ||
    fail "licenses/font-DejaVu.txt is not display/font_glyphs.LICENSE"
for phrase in "Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved." \
    "DejaVu changes are in public domain." \
    "Permission is hereby granted, free of charge, to any person obtaining a copy" \
    "copy of one or more of the Font Software typefaces may be sold by itself."; do
    grep -qF "$phrase" "$out/licenses/font-DejaVu.txt" || fail "the font's licence lacks: $phrase"
done
grep -qF "GNU LESSER GENERAL PUBLIC LICENSE" "$out/licenses/LGPL-2.1.txt" ||
    fail "licenses/LGPL-2.1.txt is not the LGPL"
grep -qF "GCC RUNTIME LIBRARY EXCEPTION" "$out/licenses/gcc-copyright.txt" ||
    fail "licenses/gcc-copyright.txt lacks the GCC Runtime Library Exception"

# ---- the pilot's sheet -------------------------------------------------------------------------
sheet=$out/rfscan-pilot.txt
"$src/tests/pilot_sheet_check.sh" "$src/README.md" "$sheet" "$work/sheet" >"$work/sheet.txt" 2>&1 ||
    fail "$(cat "$work/sheet.txt")"
cmp -s "$src/docs/screen-legend.png" "$out/screen-legend.png" ||
    fail "screen-legend.png is not the README's picture"
echo "release: source archive, NOTICE and licences in order; $(cat "$work/sheet.txt")"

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
