#!/usr/bin/env bash
# scripts/test's options as a developer uses them, with cmake and ctest replaced by stubs that
# write down how they were called: --help and every refused option run nothing at all (not even
# the package check); a choice of presets, the job count and a test filter reach cmake and
# ctest as asked; without options every preset runs on every processor, as CI calls it.
#
#   test_script_options_test.sh REPO WORK_DIR
set -uo pipefail
repo=$1
work=$2
rm -rf "$work"
mkdir -p "$work/all" "$work/tools"

# The stubs: each call is one line of calls.log. `all` also stands in for the package check
# (dpkg-query) and the installer, so that any step at all is seen; `tools` leaves the package
# check real.
stub() { # DIR NAME [OUTPUT]
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls.log"\n%s\n' "$2" "$work" "${3:-}" >"$1/$2"
    chmod +x "$1/$2"
}
for dir in all tools; do
    stub "$work/$dir" cmake
    stub "$work/$dir" ctest 'echo "100% tests passed, 0 tests failed out of 3"'
    stub "$work/$dir" apt-get
    stub "$work/$dir" sudo
done
stub "$work/all" dpkg-query
stub "$work/all" dpkg

jobs=$(nproc)
every_preset=""
for p in host asan tsan armhf fuzz; do
    every_preset+="cmake --preset $p
cmake --build --preset $p -j $jobs
ctest --preset $p -j $jobs
"
done

failures=0
# case: stubs | expected status | text the output must hold | the calls made ("" = none) | args
check() {
    local stubs=$1 want_rc=$2 want_text=$3 want_calls=$4
    shift 4
    local out rc calls
    rm -f "$work/calls.log"
    out=$(PATH="$work/$stubs:$PATH" "$repo/scripts/test" "$@" 2>&1)
    rc=$?
    calls=$(cat "$work/calls.log" 2>/dev/null)
    if [ "$rc" -ne "$want_rc" ] || [[ $out != *"$want_text"* ]] || [ "$calls" != "$want_calls" ]; then
        echo "FAIL: scripts/test $* -> status $rc, said:"
        echo "$out" | sed 's/^/    /'
        echo "  and called:"
        echo "$calls" | sed 's/^/    /'
        echo "  wanted status $want_rc, the text: $want_text"
        echo "  and the calls:"
        echo "$want_calls" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# Asking for help, or a mistake on the command line, runs nothing.
check all 0 "Usage: scripts/test [OPTION...]" "" --help
check all 0 "--preset NAME" "" -h
check all 0 "Usage: scripts/test" "" --preset host --help
check all 2 "test: unknown option: --bogus
test: scripts/test --help lists the options" "" --bogus
check all 2 "test: unknown option: host" "" host
check all 2 "test: unknown preset: \"hots\" (presets: host asan tsan armhf fuzz)" "" --preset hots
check all 2 "test: unknown preset: \"\"" "" --preset host,,asan
check all 2 "test: --preset needs a value" "" --preset
check all 2 "test: --jobs needs a value" "" --jobs --preset host
check all 2 "test: --jobs takes a number of jobs, e.g. 4" "" --jobs many
check all 2 "test: -R needs a value" "" -R
check all 2 "test: unknown option: --help-me" "" --help-me

# What is asked reaches cmake and ctest; presets run in their usual order.
check tools 0 "tests: 3 passed, 0 failed" "cmake --preset host
cmake --build --preset host -j 3
ctest --preset host -j 3 -R demo" --preset host -R demo --jobs 3
check tools 0 "tests: 6 passed, 0 failed" "cmake --preset host
cmake --build --preset host -j 2
ctest --preset host -j 2 -E soak -L storm --output-on-failure
cmake --preset tsan
cmake --build --preset tsan -j 2
ctest --preset tsan -j 2 -E soak -L storm --output-on-failure" \
    --preset tsan,host --jobs=2 -E soak -L storm -- --output-on-failure
check tools 0 "armhf: 100% tests passed" "cmake --preset armhf
cmake --build --preset armhf -j $jobs
ctest --preset armhf -j $jobs" --preset armhf --preset armhf
# As CI calls it: every preset, every processor.
check tools 0 "tests: 15 passed, 0 failed" "${every_preset%$'\n'}"

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every case passed"
