#!/bin/bash
# Brushes through the player checked with ImageMagick: PNG variants loaded
# with their alpha channel against ImageMagick's RGBA dump of each file,
# brushes saved in every format read back, and the grabbed desktop against
# the root window.
# usage: qzxvfb [-screen 640x480x24] brush_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools convert compare identify od awk xwininfo

# Runs an applet (copied beside its pictures) to its end.
run_applet() {
  cp "$applets/$1.qza" .
  play "$1.qza"
  [ "$status" = 0 ] || fail "the applet failed"
}

# The pictures' pixels as ARGB numbers, row by row, 16-bit channels by
# their high byte.
argb() {
  convert "$1" -depth 16 -endian MSB rgba:- | od -An -v -tu1 -w8 |
    awk '{ printf "%.0f ", $7 * 16777216 + $1 * 65536 + $3 * 256 + $5 } END { print "" }'
}

same() {
  local diff
  diff=$(compare -metric AE "$1" "$2" null: 2>&1)
  [ "$diff" = 0 ] || fail "$diff pixels of $1 differ from $2"
}

case $case_name in
  png_variants)
    # Colour and alpha both vary across a 5 x 3 picture.
    convert -size 5x3 gradient:'#ff2000'-'#0030ff' \( -size 5x3 gradient:'gray(95%)'-'gray(5%)' -rotate 90 \
      -resize 5x3! \) -alpha off -compose copy_opacity -composite base.png
    convert base.png -depth 8 PNG32:rgba8.png
    convert -depth 16 -size 5x3 gradient:'#ff2011'-'#0130fe' \( -size 5x3 gradient:'gray(93%)'-'gray(7%)' \) \
      -alpha off -compose copy_opacity -composite -depth 16 PNG64:rgba16.png
    convert base.png PNG8:palette.png
    convert base.png -colorspace Gray -define png:color-type=4 grey.png
    convert base.png -interlace PNG -depth 8 PNG32:interlaced.png
    run_applet brush_pngs
    n=0
    for f in rgba8 rgba16 palette grey interlaced; do
      n=$((n + 1))
      want=$(argb $f.png)
      got=$(sed -n "${n}p" <<<"$out")
      [ "$got" = "$want" ] || fail "$f.png: the brush reads
$got
where ImageMagick reads
$want"
    done
    ;;
  saved_files)
    convert -size 50x50 xc:red xc:blue +append want.png
    convert want.png -rotate -90 want_turned.png
    convert -size 64x64 gradient:red-blue -swirl 180 photo.png
    run_applet brush_save
    grep -qx "100 50 16711680 255 -1" <<<"$out" || fail "the ILBM file reads back wrong"
    grep -qx saved <<<"$out" || fail "the applet stopped early"
    [[ "$(identify -format '%m %w %h' b.bmp)" == BMP*" 100 50" ]] || fail "b.bmp: $(identify b.bmp)"
    [ "$(identify -format '%m %w %h' b.png)" = "PNG 100 50" ] || fail "b.png: $(identify b.png)"
    [ "$(identify -format '%m %w %h %Q' b.jpg)" = "JPEG 100 50 90" ] || fail "b.jpg: $(identify -verbose b.jpg | grep -i quality)"
    [ "$(identify -format '%m %w %h' b.gif)" = "GIF 100 50" ] || fail "b.gif: $(identify b.gif)"
    same b.bmp want.png
    same b.png want.png
    same b.gif want.png
    same r.png want_turned.png
    for f in q.png q.gif; do
      colours=$(identify -format '%k' $f)
      [ "$colours" -le 16 ] || fail "$f has $colours colours"
    done
    ;;
  grab_desktop)
    cp "$applets/brush_grab.qza" .
    start_player brush_grab.qza shown
    grep -qx "640 480" out || fail "the grab is not the screen's size"
    convert x:root root.png || fail "cannot read the root window"
    same grab.png root.png
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS [$case_name]"
