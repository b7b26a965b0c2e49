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
  end_job "$player_pid"
  player_pid=
}

# The picture and the brush of the scenes.
make_fixtures() {
  convert -size 640x480 gradient:navy-gold -depth 8 pic.png
  convert -size 60x40 xc:'#ff00ff' +antialias -fill '#20c040' -draw 'circle 30,20 30,5' -depth 8 dot.png
}

# The window of APPLET against want.png: at depth 24 ImageMagick's picture
# with the brush composed at each of the offsets given, at depth 16 the
# window of PLAIN, the same scene shown without transitions.
compare_scene() {
  local applet=$1 plain=$2 depth=$3
  shift 3
  cp "$applets/$applet" "$applets/$plain" .
  shoot "$applet" shot.png
  if [ "$depth" = 24 ]; then
    local args=()
    for at in "$@"; do args+=(\( dot.png -transparent '#ff00ff' \) -geometry "$at" -composite); done
    convert pic.png "${args[@]}" -alpha off -depth 8 want.png
  else
    shoot "$plain" want.png
  fi
  diff=$(compare -metric AE shot.png want.png null: 2>&1)
  [ "$diff" = 0 ] || fail "$diff pixels differ from want.png"
}

case $case_name in
  picture24 | picture16)
    # A gradient picture switched to with HSTRIPES16, then a 60 x 40 brush
    # whose key colour is transparent revealed over it in stripes.
    make_fixtures
    compare_scene transitionfx_show.qza transitionfx_plain.qza "${case_name#picture}" +100+80
    ;;
  moved24 | moved16)
    # The gradient pushed in over a black picture, then the brush poured in
    # from the top and from the right: its key colour shows the picture.
    make_fixtures
    compare_scene transitionfx_moved.qza transitionfx_moved_plain.qza "${case_name#moved}" +100+80 +300+200
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
