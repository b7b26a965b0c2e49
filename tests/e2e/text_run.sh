#!/bin/bash
# Text on a player window: the window's pixels, read back from the X
# server, against ImageMagick's composite of the same text drawn from the
# console font the built-in 8x8 font is made from (psf_text.py).
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb text_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo convert compare python3 xdotool

# TEXT in COLOUR on a transparent ground, as text-NAME.png.
text_png() {
  python3 "$e2e_dir/psf_text.py" "$2" >"text-$1.pbm" || fail "cannot draw \"$2\" from the console font"
  convert "text-$1.pbm" -negate -fill "$3" -opaque white -transparent black "text-$1.png"
}

# Waits until the background player has printed LINE.
wait_line() {
  local end=$((SECONDS + 30))
  until grep -qxF -- "$1" "$scratch/out"; do
    [ $SECONDS -lt $end ] || fail "no line \"$1\""
    kill -0 "$player_pid" 2>/dev/null || fail "the player ended before \"$1\""
    sleep 0.05
  done
}

case $case_name in
  text_output)
    # TextOut in red at (10, 10); NPrint at the cursor (20, 40), then Print
    # at the left margin one line down; a green word at #CENTER (its image
    # is 24 x 9); yellow text drawn into a blue 40 x 12 brush at (2, 2),
    # the brush shown at (100, 300).
    text_png hello Hello red
    text_png ab ab white
    text_png cd cd white
    text_png mid Mid lime
    text_png xy XY yellow
    convert -size 640x480 xc:black text-hello.png -geometry +10+10 -composite \
      text-ab.png -geometry +20+40 -composite text-cd.png -geometry +0+48 -composite \
      text-mid.png -geometry +308+235 -composite \
      \( -size 40x12 xc:blue text-xy.png -geometry +2+2 -composite \) -geometry +100+300 -composite \
      -depth 8 want.png
    cp "$applets/text_show.qza" .
    start_player text_show.qza shown
    same_as want.png
    ;;
  text_layers)
    # The same with layers on: TextOut, a text object that was freed while
    # its layer showed it, and Print at (0, 100).
    text_png hello Hello red
    text_png obj Obj lime
    text_png ab ab white
    convert -size 640x480 xc:black text-hello.png -geometry +10+10 -composite \
      text-obj.png -geometry +50+50 -composite text-ab.png -geometry +0+100 -composite -depth 8 want.png
    cp "$applets/text_layers.qza" .
    start_player text_layers.qza shown
    same_as want.png
    ;;
  inkeystr)
    # InKeyStr(#NUMERICAL) keeps the digits of "12ab 3"; a hidden line of at
    # most three characters gets "ab", BACKSPACE, "cde". Each echo ends
    # printed once where its line began: "123" at (0, 0), then "***" after it.
    text_png echo '123***' white
    convert -size 640x480 xc:black text-echo.png -geometry +0+0 -composite -depth 8 want.png
    cp "$applets/text_inkey.qza" .
    start_player text_inkey.qza typing
    xdotool mousemove --window "$window" 100 100
    sleep 0.3
    xdotool type --delay 30 "12ab 3"
    xdotool key Return
    wait_line "[123]"
    xdotool type --delay 30 ab
    xdotool key BackSpace
    xdotool type --delay 30 cde
    xdotool key Return
    wait_line "[acd]"
    wait_line shown
    same_as want.png
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
