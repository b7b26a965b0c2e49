#!/bin/bash
# Double buffering and drawing into a brush on a player window: the window's
# pixels, read back from the X server after each step, against ImageMagick's
# pictures of what it should show. The applet prints a word after each step
# and waits for a click while the window is read.
# usage: qzxvfb select_run.sh PLAYER APPLETDIR
set -u
player=$1
applets=$2
case_name=select_frames
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo xdotool convert compare

# The window's pixels against an expected picture, exactly.
same_as() {
  convert "x:$window" shot.png || fail "cannot read the window"
  local diff
  diff=$(compare -metric AE shot.png "$1" null: 2>&1)
  [ "$diff" = 0 ] || fail "$2: $diff pixels differ from $1"
}

# Clicks into the window until the applet prints the line $1, or ends when
# $1 is empty (a click can go unseen while the pointer first enters the
# window).
click_until() {
  for _ in $(seq 1 10); do
    xdotool mousemove --window "$window" 20 20 mousedown 1
    sleep 0.1
    xdotool mouseup 1
    for _ in $(seq 1 40); do
      if [ -z "$1" ]; then
        kill -0 "$player_pid" 2>/dev/null || return 0
      else
        grep -qxF -- "$1" "$scratch/out" && return 0
        kill -0 "$player_pid" 2>/dev/null || fail "the applet ended before \"$1\""
      fi
      sleep 0.05
    done
  done
  fail "the applet did not ${1:+print \"$1\"}${1:-end}"
}

convert -size 50x50 xc:'#20c040' -size 50x50 xc:'#c02040' +append sprite.png
convert -size 640x480 xc:black -depth 8 black.png
convert black.png sprite.png -geometry +100+100 -composite -depth 8 flipped.png
convert sprite.png -size 10x10 xc:red -geometry +0+0 -composite marked.png
convert flipped.png marked.png -geometry +300+200 -composite -depth 8 selected.png
cp "$applets/select_frames.qza" .  # the player reads files beside the applet
start_player select_frames.qza drawn
same_as black.png "drawn into the back buffer, before Flip"
click_until flipped
same_as flipped.png "after Flip"
click_until selected
same_as selected.png "a brush drawn into, then shown"
click_until ""
wait "$player_pid"
status=$?
player_pid=
[ "$status" = 0 ] || fail "exit status $status"
exit 0
