#!/bin/bash
# Layers on a player window: the window's pixels, read back from the X
# server, against ImageMagick's composite of the same pictures in the same
# order. From a scratch folder with LANG=C, HOME in the scratch folder, the
# private Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb layers_run.sh PLAYER APPLETDIR CASE
set -u
here=$(cd "$(dirname "$0")" && pwd)
player=$1
applets=$2
case_name=$3
scratch=$(mktemp -d)
player_pid=
cleanup() {
  if [ -n "$player_pid" ]; then
    kill "$player_pid" 2>/dev/null
    wait "$player_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 2
mkdir tmp
[ -n "${DISPLAY:-}" ] || { echo "FAIL [$case_name]: no X server (run under qzxvfb)"; exit 1; }
. "$here/../support/ref_tools.sh"
require_tools xwininfo convert compare

fail() {
  echo "FAIL [$case_name]: $*"
  echo "--- output ---"
  cat "$scratch/out" 2>/dev/null
  exit 1
}

# Runs the applet in the background until it prints "shown", then finds its
# window.
show() {
  env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
    "$1" </dev/null >"$scratch/out" 2>&1 &
  player_pid=$!
  window=
  for _ in $(seq 1 300); do
    if grep -qx shown "$scratch/out"; then
      window=$(xwininfo -root -tree 2>/dev/null | grep -F '"Quazelite": (' | awk '{print $1}')
      [ -n "$window" ] && break
    fi
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$window" ] || fail "no window showing the layers"
}

case $case_name in
  stack)
    # A 100 x 50 two-colour sprite, a 40 x 40 yellow dot and a 30 x 30 ring
    # whose alpha plane is 0 or 255. Bottom to top after the commands: the
    # dot at (30, 20), the sprite at (10, 10), the sprite moved to
    # (300, 250), the hidden dot at (400, 100), the ring at (60, 30).
    convert -size 50x50 xc:'#20c040' -size 50x50 xc:'#c02040' +append sprite.png
    convert -size 40x40 xc:'#e0e020' dot.png
    convert -size 30x30 xc:'#2040e0' \( -size 30x30 xc:white -fill black -draw 'rectangle 8,8 21,21' \) \
      -alpha off -compose CopyOpacity -composite PNG32:ring.png
    convert -size 640x480 xc:black dot.png -geometry +30+20 -composite sprite.png -geometry +10+10 -composite \
      sprite.png -geometry +300+250 -composite ring.png -geometry +60+30 -composite -alpha off -depth 8 want.png
    cp "$applets/layers_show.qza" .
    show layers_show.qza
    same_as want.png
    ;;
  sprites)
    # Sprites over a picture without layers: a three-frame 20 x 20 sprite
    # stepped to its third frame at (300, 200), a 30 x 30 ring with a binary
    # alpha plane over it at (295, 195), a copy of the first frame over a
    # yellow box drawn after it was shown, and one shown and taken off.
    convert -size 640x480 gradient:'#203040'-'#c0a060' -depth 8 bg.png
    convert -size 20x20 xc:'#e02020' xc:'#20e020' xc:'#2020e0' +append strip.png
    convert -size 30x30 xc:'#f0f0f0' \( -size 30x30 xc:white -fill black -draw 'rectangle 8,8 21,21' \) \
      -alpha off -compose CopyOpacity -composite PNG32:ring.png
    convert bg.png -fill '#ffff00' -draw 'rectangle 50,50 149,149' \
      \( strip.png -crop 20x20+40+0 +repage \) -geometry +300+200 -composite \
      ring.png -geometry +295+195 -composite \( strip.png -crop 20x20+0+0 +repage \) -geometry +60+60 -composite \
      -alpha off -depth 8 want.png
    cp "$applets/sprite_show.qza" .
    show sprite_show.qza
    same_as want.png
    ;;
  moves)
    # Moves without layers leave the picture bare but for each object where
    # its move ended: a 20 x 20 dot at (200, 10), the ring bounced to
    # (200, 420), the dot three frames into a move at (330, 300) and a
    # sprite of the dot at the end of its curve, (400, 150).
    convert -size 640x480 gradient:'#403020'-'#60a0c0' -depth 8 bg.png
    convert -size 20x20 xc:'#e02020' dot.png
    convert -size 30x30 xc:'#f0f0f0' \( -size 30x30 xc:white -fill black -draw 'rectangle 8,8 21,21' \) \
      -alpha off -compose CopyOpacity -composite PNG32:ring.png
    convert bg.png dot.png -geometry +200+10 -composite ring.png -geometry +200+420 -composite \
      dot.png -geometry +330+300 -composite dot.png -geometry +400+150 -composite -alpha off -depth 8 want.png
    cp "$applets/move_show.qza" .
    show move_show.qza
    same_as want.png
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
