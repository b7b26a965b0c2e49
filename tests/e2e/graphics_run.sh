#!/bin/bash
# Pictures and brushes on a player window: the window's pixels, read back
# from the X server, against ImageMagick's composite of the same files.
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb graphics_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo convert compare

# Runs the applet in the background until it prints "shown", then finds its
# window.
show() { start_player "$1" shown; }

case $case_name in
  picture_and_brush)
    # A loaded 640 x 480 picture shown on the first display, and a 100 x 50
    # picture turned brush drawn at #CENTER over it.
    convert -size 640x480 gradient:navy-gold -depth 8 pic.png
    convert -size 50x50 xc:'#20c040' -size 50x50 xc:'#c02040' +append sprite.png
    convert pic.png sprite.png -geometry +270+215 -composite -depth 8 want.png
    cp "$applets/bgshow.qza" .  # the player reads files beside the applet
    show bgshow.qza
    same_as want.png
    ;;
  brush_transforms)
    # The brush scaled by 2 (no smoothing), turned a quarter about its
    # centre at (400, 300), and turned half about its top-left corner at
    # (100, 300), on the default black display.
    convert -size 50x50 xc:'#20c040' -size 50x50 xc:'#c02040' +append sprite.png
    convert -size 640x480 xc:black \( sprite.png -filter point -resize 200% \) -geometry +10+10 -composite \
      \( sprite.png -rotate -90 \) -geometry +375+251 -composite \
      \( sprite.png -rotate 180 \) -geometry +1+251 -composite -depth 8 want.png
    cp "$applets/brushfx.qza" .
    show brushfx.qza
    same_as want.png
    ;;
  snapshots)
    # The applet saves the display (BMP, JPEG at quality 50, PNG) and its
    # window, then ends; what it drew is the picture with a red brush
    # centred in a clip region at (10, 10, 100, 50).
    require_tools identify
    convert -size 640x480 xc:'#203040' -size 32x16 xc:red -geometry +44+27 -composite -depth 8 want.png
    cp "$applets/gfx_more.qza" .
    play gfx_more.qza
    grep -qx saved <<<"$out" || fail "the applet did not save its snapshots"
    [[ "$(identify -format '%m %w %h %z' snap.bmp)" =~ ^BMP3?\ 640\ 480\ 8$ ]] || fail "snap.bmp: $(identify snap.bmp)"
    [ "$(identify -format '%m %Q' snap.jpg)" = "JPEG 50" ] || fail "snap.jpg: $(identify -verbose snap.jpg | grep -i quality)"
    # The desktop: the whole screen, the window on it where it stands.
    root=$(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w " " h}')
    [ "$(identify -format '%w %h' desk.png)" = "$root" ] || fail "desk.png is not the screen ($root)"
    for f in snap.bmp snap.png win.bmp; do
      diff=$(compare -metric AE "$f" want.png null: 2>&1)
      [ "$diff" = 0 ] || fail "$diff pixels of $f differ from the drawing"
    done
    ;;
  snapshot_composed)
    # Snapshots of the display are the picture as shown: without layers a
    # 20 x 20 sprite at (300, 200) over the picture with a yellow box drawn
    # into it, then with layers on a 30 x 30 ring with a binary alpha plane
    # shown at (100, 60) and (400, 300).
    convert -size 640x480 gradient:'#203040'-'#c0a060' -depth 8 bg.png
    convert -size 20x20 xc:'#e02020' dot.png
    convert -size 30x30 xc:'#f0f0f0' \( -size 30x30 xc:white -fill black -draw 'rectangle 8,8 21,21' \) \
      -alpha off -compose CopyOpacity -composite PNG32:ring.png
    convert bg.png -fill '#ffff00' -draw 'rectangle 50,50 149,149' -depth 8 boxed.png
    convert boxed.png dot.png -geometry +300+200 -composite -alpha off -depth 8 want_sprite.png
    convert boxed.png ring.png -geometry +100+60 -composite ring.png -geometry +400+300 -composite \
      -alpha off -depth 8 want_layers.png
    cp "$applets/snapshot_composed.qza" .
    play snapshot_composed.qza
    grep -qx saved <<<"$out" || fail "the applet did not save its snapshots"
    for f in sprite layers; do
      diff=$(compare -metric AE "$f.png" "want_$f.png" null: 2>&1)
      [ "$diff" = 0 ] || fail "$diff pixels of $f.png differ from want_$f.png"
    done
    ;;
  draw_shapes | draw_shapes_layers)
    # Shapes of the draw library against ImageMagick's -draw without
    # anti-aliasing: the boxes exactly, the whole window with the edges of
    # the line, the polygon and the circle allowed to differ by a few pixels.
    # With layers on the shapes become layers, which must show the same.
    # Curved outlines drop the fraction of their points (floor), which puts
    # them half a pixel up and left of ImageMagick's on average: the
    # reference circle is centred there.
    applet=drawshapes
    [ "$case_name" = draw_shapes_layers ] && applet=drawshapes_layers
    convert -size 640x480 xc:black +antialias -fill red -draw "rectangle 10,10 109,59" \
      -fill none -stroke lime -draw "rectangle 150,10 249,59" -stroke none \
      -stroke white -draw "line 10,100 300,180" -stroke none \
      -fill magenta -draw "polygon 20,200 80,200 80,220 40,220 40,260 20,260" \
      -fill blue -draw "circle 449.5,149.5 449.5,99.5" -depth 8 want.png
    cp "$applets/$applet.qza" .
    show "$applet.qza"
    convert "x:$window" shot.png || fail "cannot read the window"
    boxes=$(compare -metric AE shot.png[260x70+0+0] want.png[260x70+0+0] null: 2>&1)
    [ "$boxes" = 0 ] || fail "$boxes pixels of the boxes differ"
    all=$(compare -metric AE shot.png want.png null: 2>&1)
    [ "$all" -le 200 ] 2>/dev/null || fail "$all pixels differ in all"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
