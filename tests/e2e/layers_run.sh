#!/bin/bash
# Layers on a player window: the window's pixels, read back from the X
# server, against ImageMagick's composite of the same pictures in the same
# order. From a scratch folder with LANG=C, HOME in the scratch folder, the
# private Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb layers_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo convert compare xdotool

# Runs the applet in the background until it prints "shown" and its window
# exists.
show() { start_player "$1" shown; }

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
  drawn)
    # Drawing into layers reaches the window: a 40 x 40 red brush shown at
    # (20, 20) and (100, 20), a green 20 x 20 box drawn into the first layer
    # at (10, 10); a blue two-frame anim layer at (200, 20) whose second
    # frame got a yellow 30 x 15 box at its top, stepped to that frame.
    convert -size 640x480 xc:'#102030' -fill '#ff0000' -draw 'rectangle 20,20 59,59' \
      -draw 'rectangle 100,20 139,59' -fill '#00ff00' -draw 'rectangle 30,30 49,49' \
      -fill '#0000ff' -draw 'rectangle 200,20 229,49' -fill '#ffff00' -draw 'rectangle 200,20 229,34' \
      -alpha off -depth 8 want.png
    cp "$applets/layers_drawn.qza" .
    show layers_drawn.qza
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
  scaled)
    # Layers under the layer scaling engine: a 320 x 240 picture of three
    # flat layers, shown at twice its size in a 640 x 480 window. Given a
    # window of 800 x 480, the picture keeps its proportions: 640 x 480
    # between two black strips of 80.
    convert -size 320x240 xc:'#204060' -fill '#e02020' -draw 'rectangle 10,20 109,69' \
      -fill '#20c040' -draw 'rectangle 200,150 239,189' -scale 200% -alpha off -depth 8 want.png
    convert -size 80x480 xc:black want.png -size 80x480 xc:black +append -depth 8 wide.png
    cp "$applets/layers_scaled.qza" .
    show layers_scaled.qza
    same_as want.png
    xdotool windowsize "$window" 800 480
    eventually grep -q '^resized' "$scratch/out"
    grep -qx 'resized 640 480' "$scratch/out" || fail "the scale size did not follow the window"
    # The redraw at the new size reaches the server after the line.
    shows() {
      convert "x:$window" shot.png || fail "cannot read the window"
      diff=$(compare -metric AE shot.png "$1" null: 2>&1)
      [ "$diff" = 0 ]
    }
    eventually shows wide.png || fail "$diff pixels differ from wide.png"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
