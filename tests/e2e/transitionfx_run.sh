#!/bin/bash
# Transitions on a player window: the window's pixels after the last
# frame, read back from the X server, against ImageMagick's picture of the
# same scene, or (on a 16-bit server, whose colours are its own) against
# the window of the same scene shown without transitions.
# usage: qzxvfb [-screen WxHxD] transitionfx_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo convert compare

# The window of the applet once it printed "shown", into a PNG; the player
# is stopped after.
shoot() {
  start_player "$1" shown
  convert "x:$window" "$2" || fail "cannot read the window"
  kill "$player_pid" 2>/dev/null
  wait "$player_pid" 2>/dev/null
  player_pid=
}

case $case_name in
  picture24 | picture16)
    # A gradient picture switched to with HSTRIPES16, then a 60 x 40 brush
    # whose key colour is transparent revealed over it in stripes.
    convert -size 640x480 gradient:navy-gold -depth 8 pic.png
    convert -size 60x40 xc:'#ff00ff' +antialias -fill '#20c040' -draw 'circle 30,20 30,5' -depth 8 dot.png
    cp "$applets/transitionfx_show.qza" "$applets/transitionfx_plain.qza" .
    shoot transitionfx_show.qza shot.png
    if [ "$case_name" = picture24 ]; then
      convert pic.png \( dot.png -transparent '#ff00ff' \) -geometry +100+80 -composite -alpha off -depth 8 want.png
    else
      shoot transitionfx_plain.qza want.png
    fi
    diff=$(compare -metric AE shot.png want.png null: 2>&1)
    [ "$diff" = 0 ] || fail "$diff pixels differ from want.png"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
