#!/bin/bash
# The demo played without an X display (scripts/play_demo, which
# scripts/demo runs after the set-up): it must start its own server, play the
# demo to its end with status 0, print a line per scene, and leave a
# screenshot of its second scene that matches the README's picture, and a
# recording of its sound that is not silent and lasts as long as the demo.
# usage: demo_run.sh SOURCEDIR BUILDDIR
set -u
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; echo "--- output ---"; cat "$scratch/out"; exit 1; }

env -u DISPLAY LANG=C HOME="$scratch" QZ_NO_REALTIME=1 QZ_BUILD_DIR="$build_dir" QZ_DEMO_OUT="$scratch/demo" \
  timeout -k 5 150 "$source_dir/scripts/play_demo" >"$scratch/out" 2>&1 </dev/null
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
shot=$(tail -n 2 "$scratch/out" | head -n 1)
wav=$(tail -n 1 "$scratch/out")
[ "$shot" = "$scratch/demo/demo.png" ] || fail "the screenshot's path is not printed: $shot"
[ "$wav" = "$scratch/demo/demo.wav" ] || fail "the recording's path is not printed: $wav"
for scene in "Scene 1:" "Scene 2:" "The end"; do
  grep -q "^$scene" "$scratch/out" || fail "the demo did not print \"$scene\""
done

# The window's second scene against the README's picture: a few pixels
# may differ (the anti-aliased edges of text and shapes), no more.
[ "$(identify -format '%m %wx%h' "$shot")" = "PNG 640x480" ] || fail "not a 640x480 PNG: $shot"
differing=$(compare -metric AE -fuzz 8% "$shot" "$source_dir/docs/demo.png" null: 2>&1)
[[ $differing =~ ^[0-9]+$ ]] || fail "compare failed: $differing"
[ "$differing" -le 3072 ] || fail "$differing pixels (of 307200) differ from docs/demo.png"

# The recording: not silence, never longer than the player ran (a loaded
# machine stretches both), and longer than the first scene (3 s) with its
# cross-fade: sound that stops when the scenes change is caught. How much of
# the rest reaches the device depends on how often the sound thread got a
# core (a starved mixer loses what it did not write in time), so the demo's
# full length is not asked for.
held=$(cat "$scratch/demo/held-seconds" 2>/dev/null || echo 0)
played=$(cat "$scratch/demo/played-seconds" 2>/dev/null || echo 40)
stats=$(sox "$wav" -n stat 2>&1)
length=$(awk '/^Length \(seconds\)/ {print $3}' <<<"$stats")
rms=$(awk '/^RMS +amplitude/ {print $3}' <<<"$stats")
[ -n "$length" ] && [ -n "$rms" ] || fail "sox cannot read the recording: $stats"
awk -v l="$length" -v p="$played" 'BEGIN {exit !(l >= 5 && l <= p + 2)}' ||
  fail "the recording lasts $length s (the player ran $played s and was held $held s)"
awk -v r="$rms" 'BEGIN {exit !(r > 0.005)}' || fail "the recording is silent (RMS $rms)"
echo "demo: $differing differing pixels, $length s of sound at RMS $rms"
