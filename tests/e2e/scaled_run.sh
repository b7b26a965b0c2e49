#!/bin/bash
# Scaled displays on an 800 x 600 screen: a display fitted to its monitor,
# the shape of a masked window at the scale size, and drag and size regions
# hit in picture positions. The window (or the screen around it) is read
# back from the X server and compared with ImageMagick's pictures.
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb -screen 800x600x24 scaled_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo xdotool convert compare

# The window's position and size: "X Y WIDTH HEIGHT".
geometry() {
  xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}

# Waits for an output line of the player (a minute at most).
wait_line() {
  eventually grep -qxF -- "$1" "$scratch/out" || fail "no \"$1\""
}

# The screen's pixels in WIDTHxHEIGHT+X+Y against a picture, exactly, once
# the player's drawing has reached the server.
screen_is() {
  convert x:root -crop "$1" +repage -depth 8 screen.png || fail "cannot read the screen"
  diff=$(compare -metric AE screen.png "$2" null: 2>&1)
  [ "$diff" = 0 ]
}
screen_same_as() {
  eventually screen_is "$1" "$2" || fail "$diff pixels of the screen differ from $2"
}

case $case_name in
  fit_scale)
    # A 240 x 300 picture with "fitscale" and "keepproportions" takes the
    # monitor: 480 x 600, twice its size, between strips of 160.
    convert -size 240x300 xc:'#204060' -fill '#e02020' -draw 'rectangle 10,20 109,69' \
      -fill '#20c040' -draw 'rectangle 180,250 239,299' -scale 200% -depth 8 pic.png
    convert -size 160x600 xc:black pic.png -size 160x600 xc:black +append -depth 8 want.png
    cp "$applets/fit_scale.qza" .
    start_player fit_scale.qza shown
    grep -qx '480 600' out || fail "the scale size is not the monitor's"
    [ "$(geometry)" = "0 0 800 600" ] || fail "the window is $(geometry), not the monitor"
    same_as want.png
    ;;
  shape_scaled)
    # Where the mask is clear the screen shows through the window: the
    # screen as it was, with the two boxes of the picture at twice their
    # size and place.
    convert x:root -crop 320x200+0+0 +repage -depth 8 before.png || fail "cannot read the screen"
    convert before.png -fill '#e02020' -draw 'rectangle 40,20 159,99' \
      -fill '#20c040' -draw 'rectangle 200,100 279,159' -depth 8 want.png
    cp "$applets/shape_scaled.qza" .
    start_player shape_scaled.qza shown
    [ "$(geometry)" = "0 0 320 200" ] || fail "the window is $(geometry)"
    screen_same_as 320x200+0+0 want.png
    ;;
  regions_scaled)
    # The pauses between the pointer's steps let the player see each one as
    # a step of a drag, as a hand would move it.
    # A press at (400, 60) of the window is (200, 30) of the picture, in the
    # drag region: dragging it by (50, 50) moves the window there. A press
    # at (630, 390) of the moved window is in the size region: dragging it
    # by (-100, -50) sizes the window to 540 x 350, which becomes the scale
    # size. A press at (100, 200) between them is in neither and reaches the
    # script as (50, 100).
    convert -size 320x40 xc:'#e02020' -size 320x160 xc:'#204060' -append \
      -fill '#20c040' -draw 'rectangle 300,180 319,199' -scale 200% -depth 8 want.png
    cp "$applets/regions_scaled.qza" .
    start_player regions_scaled.qza shown
    [ "$(geometry)" = "0 0 640 400" ] || fail "the window is $(geometry)"
    xdotool mousemove 400 60 && sleep 0.2 && xdotool mousedown 1 && sleep 0.2
    xdotool mousemove 425 85 && sleep 0.2 && xdotool mousemove 450 110 && sleep 0.2 && xdotool mouseup 1
    moved() { [ "$(geometry)" = "50 50 640 400" ]; }
    eventually moved || fail "the drag region did not move the window: $(geometry)"
    grep -q '^down' out && fail "a press in the drag region reached the script"
    screen_same_as 640x400+50+50 want.png
    xdotool mousemove 150 250 && sleep 0.2 && xdotool click 1
    wait_line 'down 50 100'
    xdotool mousemove 680 440 && sleep 0.2 && xdotool mousedown 1 && sleep 0.2
    xdotool mousemove 630 415 && sleep 0.2 && xdotool mousemove 580 390 && sleep 0.2 && xdotool mouseup 1
    # The size is reported in the first pass after the button is up.
    wait_line 'resized 540 350'
    [ "$(geometry)" = "50 50 540 350" ] || fail "the size region made the window $(geometry)"
    [ "$(grep -c '^down' out)" = 1 ] || fail "presses in the regions reached the script"
    ;;
  plot_scaled)
    # Points plotted on a 100 x 60 picture shown at 200 x 120: each is a 2 x 2
    # square at twice its place.
    convert -size 100x60 xc:'#204060' -fill '#e02020' -draw 'point 75,45' -fill '#20c040' -draw 'point 10,5' \
      -fill white -draw 'point 99,59' -scale 200% -depth 8 want.png
    cp "$applets/plot_scaled.qza" .
    start_player plot_scaled.qza shown
    window_is() {
      convert "x:$window" shot.png || fail "cannot read the window"
      diff=$(compare -metric AE shot.png want.png null: 2>&1)
      [ "$diff" = 0 ]
    }
    eventually window_is || fail "$diff pixels of the window differ from want.png"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
