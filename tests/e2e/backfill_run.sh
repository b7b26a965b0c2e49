#!/bin/bash
# The back-fill behind a full-screen display, asked for on the command line:
# the screen, read back from the X server, shows the back-fill around the
# display's green 320 x 200 picture in the middle of the 640 x 480 screen,
# against ImageMagick's pictures (the gradient as the player's own command
# makes it).
# usage: qzxvfb -screen 640x480x24 backfill_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo convert compare

# A 40 x 30 picture with a different colour in each quarter.
convert -size 20x15 xc:'#c02040' -size 20x15 xc:'#20c040' +append \
  \( -size 20x15 xc:'#2040c0' -size 20x15 xc:'#e0e020' +append \) -append -depth 8 tile.png
case $case_name in
  gradient) options=(-BACKFILL GRADIENT -STARTCOLOR '$FF0000' -ENDCOLOR '$0000FF') ;;
  texture)
    options=(-BACKFILL TEXTURE -BRUSHFILE tile.png)
    convert -size 640x480 tile:tile.png -depth 8 fill.png
    ;;
  picture)
    options=(-BACKFILL PICTURE -BRUSHFILE tile.png -STARTCOLOR '$102030' -PICXPOS 10 -PICYPOS 20)
    convert -size 640x480 xc:'#102030' tile.png -geometry +10+20 -composite -depth 8 fill.png
    ;;
  scaled_picture)
    options=(-BACKFILL PICTURE -BRUSHFILE tile.png -SCALEPICTURE)
    convert tile.png -filter point -resize 640x480 -depth 8 fill.png
    ;;
  transparent_picture)
    # The green quarter of the picture is its transparent colour.
    options=(-BACKFILL PICTURE -BRUSHFILE tile.png -STARTCOLOR '$102030' -PICXPOS 10 -PICYPOS 20
             -PICTRANS '$20C040')
    convert -size 640x480 xc:'#102030' \( tile.png -transparent '#20c040' \) -geometry +10+20 -composite \
      -depth 8 fill.png
    ;;
  *) fail "unknown case" ;;
esac

cp "$applets/backfill.qza" .
env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
  -FULLSCREEN "${options[@]}" backfill.qza </dev/null >"$scratch/out" 2>&1 &
player_pid=$!
# Two minutes at most: a loaded machine starts the player slowly.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  grep -qx shown "$scratch/out" && break
  kill -0 "$player_pid" 2>/dev/null || fail "the player ended"
  sleep 0.05
done
grep -qx shown "$scratch/out" || fail "the applet did not show its picture"
# The gradient keeps no brush; the others keep the one they were made from.
want_brushes=1
[ "$case_name" = gradient ] && want_brushes=0
grep -qx "brushes $want_brushes" "$scratch/out" ||
  fail "brush count: $(grep brushes "$scratch/out"), expected $want_brushes"
[ "$case_name" = gradient ] && cp gradient.png fill.png
convert fill.png -fill '#00FF00' -draw 'rectangle 160,140 479,339' -depth 8 want.png
# The screen can take a moment to show the display's own picture.
screen_is_want() {
  convert x:root -depth 8 shot.png || fail "cannot read the screen"
  diff=$(compare -metric AE shot.png want.png null: 2>&1)
  [ "$diff" = 0 ]
}
eventually screen_is_want || fail "$diff pixels of the screen differ from the back-fill around the display"
windows=$(xwininfo -root -tree | grep -c '"Quazelite"')
[ "$windows" = 2 ] || fail "$windows player windows, expected the display and its back-fill"
exit 0
