#!/bin/bash
# The demo played without an X display (scripts/play_demo, which
# scripts/demo runs after the set-up): it must start its own server, play the
# demo, end with status 0 and leave a screenshot of the screen with the
# demo's window, printing its path last.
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
shot=$(tail -n 1 "$scratch/out")
[ "$shot" = "$scratch/demo/demo-screenshot.png" ] || fail "last line is not the screenshot's path: $shot"
[ "$(identify -format '%m %wx%h' "$shot")" = "PNG 1024x768" ] || fail "not a 1024x768 PNG: $shot"
grep -qxF "1 + 2 = 3" "$scratch/out" || fail "the demo's output is missing"
# The server's root is black, as is the inside of the demo's window; its
# frame and title from the window manager are the only colour on the screen.
[ "$(convert "$shot" -fill black -opaque white -format '%[fx:maxima.b>0.5]' info:)" = 1 ] ||
  fail "the screenshot shows no window"
