#!/bin/bash
# Pictures, drawing, a cross-fade, snapshots and the colour query on a
# 16-bit (RGB565) screen, and the same applet on a 24-bit one: the windows'
# pixels read back word by word from the X server (qzxpixels), the
# snapshots' pixels through ImageMagick, the printed colours as they stand.
# On a 16-bit screen bitmaps are RGB565: what the window shows, ReadPixel,
# the snapshots and GetRealColor all give each colour with its top 5 (red,
# blue) and 6 (green) bits, the snapshots and ReadPixel with the low bits 0.
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb (started with the screen's depth) and standard input
# from /dev/null.
# usage: qzxvfb -screen 800x600xDEPTH screen_depth_run.sh PLAYER APPLETDIR QZXPIXELS CASE
# (CASE begins with "depthDEPTH_")
set -u
player=$1
applets=$2
pixels=$3
case_name=$4
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo xdpyinfo convert

depth=$(xdpyinfo | awk '/depth of root window/ {print $5; exit}')
want_depth=${case_name#depth}
want_depth=${want_depth%%_*}
[ "$depth" = "$want_depth" ] || fail "the X server's depth is $depth, not $want_depth"

# The loaded picture: #123456 with a #FEDCBA square at (20, 20); the loaded
# brush: the same two colours side by side.
convert -size 160x120 xc:'#123456' -fill '#FEDCBA' -draw 'rectangle 20,20 29,29' -depth 8 PNG24:pic.png
convert -size 1x1 xc:'#123456' -size 1x1 xc:'#FEDCBA' +append -depth 8 PNG24:two.png
cp "$applets/screen_depth.qza" .
if [ "$case_name" = depth8_refused ]; then
  # A pseudo-colour screen has none of the layouts the player draws in: the
  # run ends at its first display with the error, not with a window.
  play screen_depth.qza
  [ "$status" = 1 ] && grep -qF "Unknown pixel format detected!" <<<"$out" || fail "not refused"
  echo "PASS [$case_name]"
  exit 0
fi
window_title=Quazelite
start_player screen_depth.qza shown
created=$(xwininfo -root -tree | grep -F '"Quazelite": ()  160x120+0+0 ' | awk '{print $1}')
loaded=$(xwininfo -root -tree | grep -F '"Quazelite": ()  160x120+200+0 ' | awk '{print $1}')
[ -n "$created" ] && [ -n "$loaded" ] || fail "the two windows are not where the applet put them"

# The raw value of the pixel (X, Y) of WINDOW, as the server holds it.
word() {
  "$pixels" "$1" "$2" "$3" 1 1 | sed -n 2p
}
# Every pixel of a rectangle of WINDOW has the raw value WANT.
all_are() {
  local window=$1 x=$2 y=$3 w=$4 h=$5 want=$6 got
  got=$("$pixels" "$window" "$x" "$y" "$w" "$h" | tail -n +2 | tr ' ' '\n' | sort -u | tr '\n' ' ')
  [ "$got" = "$want " ] || fail "($x, $y, $w x $h) of the window holds $got, not $want"
}
# The pixels (X, Y) of a snapshot as 0xRRGGBB, one a line.
snapshot_pixels() {
  local file=$1 format=
  shift
  while [ $# -gt 1 ]; do
    format+="0x%[hex:p{$1,$2}]\n"
    shift 2
  done
  convert "$file" -format "$format" info: | sed '/^$/d'
}
# What the applet drew before it printed "shown" reaches the server some
# time later: the windows are read once two reads a little apart agree.
settled_once() {
  local a b
  a=$("$pixels" "$created" 0 0 160 120; "$pixels" "$loaded" 0 0 160 120) || return 1
  sleep 0.2
  b=$("$pixels" "$created" 0 0 160 120; "$pixels" "$loaded" 0 0 160 120) || return 1
  [ "$a" = "$b" ]
}
eventually settled_once || fail "the windows do not settle"

case $case_name in
  depth16_drawing)
    # The created picture, the created brush, a dot and a line: each
    # colour's top bits packed as RGB565 (0x2D4B6F is 0x2A4D, not the
    # 32-bit word's halves 0x4B6F and 0x002D side by side).
    all_are "$created" 0 0 160 8 0x2A4D
    all_are "$created" 10 10 20 10 0xFC08
    [ "$(word "$created" 60 10)" = 0xF800 ] || fail "the dot is $(word "$created" 60 10)"
    all_are "$created" 0 50 160 1 0x07E0
    all_are "$created" 0 51 100 9 0x2A4D
    # The huge circle's colour, packed, on every row it covers whole, and
    # beside the gradient box, whose every row is one colour from its first
    # pixel (at an odd x) to its last, growing lighter downwards.
    all_are "$created" 0 90 160 10 0xFC08
    all_are "$created" 0 100 1 20 0xFC08
    all_are "$created" 159 100 1 20 0xFC08
    previous=-1
    for y in $(seq 100 119); do
      row=$("$pixels" "$created" 1 "$y" 158 1 | tail -n +2 | tr ' ' '\n' | sort -u)
      [ "$(wc -l <<<"$row")" = 1 ] || fail "row $y of the gradient holds $(echo $row)"
      [ $((row)) -ge "$previous" ] || fail "row $y of the gradient ($row) is darker than the row above"
      previous=$((row))
    done
    top=$(word "$created" 1 100)
    [ $((top)) -lt "$previous" ] && [ "$top" != 0xFC08 ] || fail "the gradient runs from $top to $previous"
    ;;
  depth16_pictures)
    # A loaded brush and a loaded background picture: #123456 is 0x11AA,
    # #FEDCBA 0xFEF7.
    [ "$("$pixels" "$created" 40 10 2 1 | sed -n 2p)" = "0x11AA 0xFEF7" ] ||
      fail "the loaded brush shows $("$pixels" "$created" 40 10 2 1 | sed -n 2p)"
    all_are "$loaded" 0 0 160 20 0x11AA
    all_are "$loaded" 20 20 10 10 0xFEF7
    all_are "$loaded" 30 20 130 100 0x11AA
    ;;
  depth16_crossfade)
    # The first frame of the cross-fade of the blue brush over 0x2D4B6F at
    # t = 33, mixed on the RGB565 channels (red 40, green 72, blue 104
    # towards 0, 0, 248): out = old + ((33 (new - old)) >> 8), packed with
    # truncation: red 4, green 15, blue 15. (Mixed on the 8-bit channels
    # and then packed it would be 4, 16, 16: 0x2210.)
    all_are "$created" 100 60 20 20 0x21EF
    all_are "$created" 90 60 10 20 0x2A4D
    grep -qx "0 2112632" "$scratch/out" || fail "ReadPixel of the frame is not 0x203C78"
    ;;
  depth16_snapshots)
    # The window, the desktop and the display snapshots: each 5- or 6-bit
    # field widened with its low bits 0 (0x11AA is 0x103450).
    want=$'0x284868\n0xF88040\n0x103450\n0xF8DCB8\n0xF80000\n0x00FC00'
    for f in win desk disp; do
      got=$(snapshot_pixels "$f.png" 0 0 10 10 40 10 41 10 60 10 5 50)
      [ "$got" = "$want" ] || fail "$f.png holds $(echo $got), not $(echo $want)"
    done
    [ "$(convert desk.png -format '%w %h' info:)" = "800 600" ] || fail "desk.png is not the screen"
    ;;
  depth16_colours)
    # ReadPixel reads the RGB565 bitmaps; GetRealColor gives what the screen
    # shows, the same colour ReadPixel reads back.
    grep -qx "2639976 16285760 1061968 16309432 16252928 64512" "$scratch/out" || fail "ReadPixel"
    grep -qx "16317688 2639976" "$scratch/out" || fail "GetRealColor"
    ;;
  depth24_twin)
    # On a 24-bit screen every colour stays as it was given, and the
    # cross-fade mixes the 8-bit channels: 0x274181.
    all_are "$created" 100 60 20 20 0x274181
    all_are "$created" 0 0 160 8 0x2D4B6F
    all_are "$created" 10 10 20 10 0xFF8040
    all_are "$created" 0 90 160 10 0xFF8040
    [ "$("$pixels" "$created" 40 10 2 1 | sed -n 2p)" = "0x123456 0xFEDCBA" ] || fail "the loaded brush"
    all_are "$loaded" 20 20 10 10 0xFEDCBA
    grep -qx "2968431 16744512 1193046 16702650 16711680 65280" "$scratch/out" || fail "ReadPixel"
    grep -qx "16777215 2968431" "$scratch/out" || fail "GetRealColor"
    want=$'0x2D4B6F\n0xFF8040\n0x123456\n0xFEDCBA\n0xFF0000\n0x00FF00'
    for f in win desk disp; do
      got=$(snapshot_pixels "$f.png" 0 0 10 10 40 10 41 10 60 10 5 50)
      [ "$got" = "$want" ] || fail "$f.png holds $(echo $got), not $(echo $want)"
    done
    ;;
  *) fail "no case $case_name" ;;
esac
echo "PASS [$case_name]"
