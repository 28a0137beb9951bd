#!/usr/bin/env bash
# The demo's refusals as a newcomer meets them: every bad option, sweep list, time, scene and
# key script ends with status 2 and one message naming what is wrong (a scene's or key script's
# own file and line), before anything runs: no event log is left behind.
#
# Last, a run ended by rfscan's exit gesture, left in WORK_DIR/gesture for demo_screen_tests.
#
#   demo_options_test.sh DEMO BUILD_DIR WORK_DIR
set -uo pipefail
demo=$1
build_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work"

printf 'clock virtual\nduration 10s\nfield tx analog 5800 -50 20\nfield tx bogus 1\n' \
    >"$work/bad.scn"
printf 'at 1s key press UP\nat 1200ms key release\n\nat 2s key hold FOO 100ms\n' \
    >"$work/bad.keys"
# A bare number where a time belongs would be µs: refused, unless it is 0.
printf 'clock virtual\nduration 10\n' >"$work/bare.scn"
printf 'at 0 key press UP\nat 1s key release\nat 2s key press UP\nat 2500 key release\n' \
    >"$work/bare.keys"
printf 'clock virtual\nduration 0\n' >"$work/endless.scn"
printf 'at 1s screenshot paused.one\nat 1500ms screenshot 0002\n' >"$work/shots.keys"
# Fifty screenshots of its own leave a scene room for fourteen frames; a key script's presses
# take none of it.
{
    for i in $(seq 10 59); do echo "at ${i}00ms screenshot busy$i"; done
} >"$work/busy.scn"
for i in $(seq 1 30); do echo "at ${i}00ms key hold UP 50ms"; done >"$work/many.keys"
mkdir -p "$work/folder.scn"

failures=0
# case: expected status | text the output must hold | arguments
check() {
    local want_rc=$1 want_text=$2
    shift 2
    local out rc
    out=$("$demo" --headless --no-build --build-dir "$build_dir" --out "${out_dir:-$work/out}" \
        "$@" 2>&1)
    rc=$?
    if [ "$rc" -ne "$want_rc" ] || [[ $out != *"$want_text"* ]]; then
        echo "FAIL: demo $* -> status $rc, said:"
        echo "$out" | sed 's/^/    /'
        echo "  wanted status $want_rc and: $want_text"
        failures=$((failures + 1))
    elif [ "$want_rc" -eq 2 ] && [ -e "$work/out/events.log" ]; then
        echo "FAIL: demo $* was refused but left an event log (something ran)"
        failures=$((failures + 1))
    fi
}

# The sweep list: each of rfscan's rules, named when it fails; lists on the edges pass the check.
check 2 "31 points, at most 22 are allowed, e.g. 5645:5855:10 or 5645:5945:15" --sweep 5645:5945:10
check 2 "stop - start (150 MHz) must be a multiple of the step (20 MHz), e.g. 5725:5865:20 or 5725:5885:20" \
    --sweep 5725:5875:20
check 2 "the start must be at least 400 MHz" --sweep 399:420:1
check 2 "the stop must be at most 7300 MHz" --sweep 7280:7310:10
check 2 "the start must be below the stop" --sweep 5800:5800:10
check 2 "the start must be below the stop" --sweep 5800:5700:10
check 2 "the step must be at least 1 MHz" --sweep 5600:5700:0
check 2 "23 points, at most 22" --sweep 400:422:1
check 2 "--sweep takes START:STOP:STEP in whole MHz" --sweep 5600:5700
check 2 "--sweep takes START:STOP:STEP in whole MHz" --sweep "5645 :5945:20"
# A sign is part of rfscan's number: the start is then too low, not the list malformed.
check 2 "--sweep -5:5700:20: the start must be at least 400 MHz" --sweep -5:5700:20
# Options without their value, or with the next option as one.
check 2 "--sweep needs START:STOP:STEP" --sweep
check 2 "--sweep needs START:STOP:STEP" --sweep --headless
check 2 "--scene needs a scene file" --scene
check 2 "--keys needs a key script file" --keys
# Times take a unit: a bare number would be microseconds.
check 2 "--duration takes a time with its unit, such as 15s, 2500ms or 100us (not \"20\")" \
    --duration 20
check 2 "--duration must be longer than 0" --duration 0s
check 2 "--frame-every takes a time with its unit" --frame-every 250
check 2 "--jobs takes a number of jobs" --jobs many
# A bad option: the error and the pointer to --help, not the whole usage.
check 2 "demo: unknown option: --bogus
demo: scripts/demo --help lists the options" --bogus
check 2 "the scene $work/folder.scn is not a file" --scene "$work/folder.scn"
check 2 "no scene $work/none.scn" --scene "$work/none.scn"
check 2 "--record-keys records the keys pressed in the window" --record-keys "$work/k"
# Refused lines by the user's own file and line, the line itself, and that nothing ran.
check 2 "demo: $work/bad.scn:4: expected 'field tx" --scene "$work/bad.scn"
check 2 "demo:     field tx bogus 1
demo: the scene was refused; nothing was run" --scene "$work/bad.scn"
check 2 "demo: $work/bad.keys:4: expected 'key press KEY'" --keys "$work/bad.keys"
check 2 "demo: $work/bare.scn:2: expected one time with its unit (10s, 250ms, 100us; or 0): duration
demo:     duration 10" --scene "$work/bare.scn"
check 2 "the scene's duration is 0 (no end); a headless run needs one, e.g. --duration 60s" \
    --scene "$work/endless.scn"
check 2 "demo: $work/bare.keys:4: 'at' needs a time with its unit (10s, 250ms, 100us; or 0) and an action" \
    --keys "$work/bare.keys"

# Lists rfscan takes, and the frames left beside fifty screenshots, at the edges of what fits: a
# short run each.
check 0 "scenario over after 2000 ms" --sweep 400:421:1 --duration 2s --frame-every 0
if ! grep -q '^list: 22 points 400-421 MHz' "$work/out/rfscan.log"; then
    echo "FAIL: rfscan did not take 400:421:1"
    failures=$((failures + 1))
fi
check 0 "scenario over after 2000 ms" --sweep 7280:7300:10 --duration 2s --frame-every 0
if ! grep -q '^list: 3 points 7280-7300 MHz' "$work/out/rfscan.log"; then
    echo "FAIL: rfscan did not take 7280:7300:10"
    failures=$((failures + 1))
fi
check 0 "(14 frames from 6000 ms, one every 1000 ms)" --scene "$work/busy.scn" --duration 20s \
    --keys "$work/many.keys"

# Lists rfscan takes as the README shows them, with what rfscan ignores said aloud; a key
# script's own screenshots kept beside the frames; a day's run told in full (ended early by
# the exit gesture: the frames, the day's last 64 seconds, are in the scene it ran).
rows_out=$work/rows
out_dir=$rows_out
check 0 "demo: --sweep \"5645:5945:20MHz\": rfscan ignores \"MHz\" after the step" \
    --sweep 5645:5945:20MHz --duration 2s --frame-every 0
if ! grep -q '^list: 16 points 5645-5945 MHz' "$rows_out/rfscan.log" ||
    grep -q 'args: bad list' "$rows_out/rfscan.log"; then
    echo "FAIL: rfscan did not take 5645:5945:20MHz as the demo said it would"
    failures=$((failures + 1))
fi
check 0 "scenario over after 2000 ms" --sweep "5645: 5945:20" --duration 2s --frame-every 0
if ! grep -q '^list: 16 points 5645-5945 MHz' "$rows_out/rfscan.log"; then
    echo "FAIL: rfscan did not take \"5645: 5945:20\""
    failures=$((failures + 1))
fi
check 0 "screenshots:     $rows_out/shots/0002.png ... paused.one.png (2 named in the scene or key script)" \
    --keys "$work/shots.keys" --duration 3s --frame-every 500ms
for f in shots/paused.one.png shots/0002.png frames/0001.png frames/0005.png; do
    if [ ! -s "$rows_out/$f" ]; then
        echo "FAIL: $rows_out/$f is missing"
        failures=$((failures + 1))
    fi
done
check 0 "86400000 ms of virtual time" --keys "$(dirname "$0")/gesture.keys" --duration 86400s
if ! grep -qx 'at 86336000000us screenshot frame-0001' "$rows_out/scene.scn" ||
    ! grep -qx 'at 86399000000us screenshot frame-0064' "$rows_out/scene.scn"; then
    echo "FAIL: a day's frames are not the day's last 64 seconds:"
    grep 'frame-00\(01\|64\)' "$rows_out/scene.scn" | sed 's/^/    /'
    failures=$((failures + 1))
fi

# PLAY held from 2 s: rfscan ends itself at about 5.2 s, after five of the nine frames; the
# final screen is its last frame, not the goggles' own page it went back to.
out_dir=$work/gesture
check 0 "rfscan ended by itself with status 0 after" --keys "$(dirname "$0")/gesture.keys" \
    --duration 10s
check 0 "final screen:    $work/gesture/screen.png: rfscan's last frame" \
    --keys "$(dirname "$0")/gesture.keys" --duration 10s
check 0 "(5 frames from 1000 ms, one every 1000 ms)
                 (the run ended before the other 4 frames)
animation:       $work/gesture/run.webp (5 frames, 4 a second)" \
    --keys "$(dirname "$0")/gesture.keys" --duration 10s

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every case passed"
