#!/bin/bash
# Picture and anim files through the player, read back from the brushes and
# anims an applet makes of them: hand-built files (picture_files.py) whose
# content is known, and files whose reference is another decoder's picture
# (ImageMagick, ffmpeg), compared by picture_check.py.
# usage: qzxvfb picture_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"

files() { python3 "$e2e_dir/picture_files.py" "$@" || fail "picture_files.py $* failed"; }

# Runs an applet (copied beside its files) to its end.
run_applet() {
  cp "$applets/$1.qza" .
  play "$1.qza"
  [ "$status" = 0 ] || fail "the applet failed"
  printf '%s\n' "$out" >out.txt
}

# Line N of the applet's output into a file (the output may be megabytes:
# it is written out once, after the run).
line_to() { sed -n "$1p" out.txt >"$2"; }

# Comparisons are collected in checks.txt (picture_check.py's form) and run
# together: one Python start each, not one a picture.
expect() { echo "$*" >>checks.txt; }
check_all() {
  local why
  why=$(python3 "$e2e_dir/picture_check.py" compare checks.txt) || fail "$why"
}

case $case_name in
  anim_delays)
    # Three frames of 6, 12 and 3 sixtieths of a second: 100, 200 and 50
    # ms, whether the frames are decoded at load or read from the file.
    require_tools python3
    files anim delays.anim
    run_applet picture_anim_delays
    want="3: 100/16711680 200/65280 50/255"
    [ "$out" = "$want"$'\n'"$want" ] || fail "the frames' delays or colours are wrong"
    ;;
  avi_padded)
    # 30 pixels of 3 bytes make rows of 90 bytes, stored padded to 92: the
    # frames against ffmpeg's decoding of the same file.
    require_tools python3 ffmpeg
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=30x20:rate=25:duration=0.12 -c:v rawvideo -pix_fmt bgr24 \
      clip.avi || fail "ffmpeg cannot write the clip"
    ffmpeg -nostdin -v error -i clip.avi -f rawvideo -pix_fmt rgba frames.rgba || fail "ffmpeg cannot read the clip"
    run_applet picture_avi
    [ "$(sed -n 1p out.txt)" = "30 20 3" ] && [ "$(sed -n 5p out.txt)" = "30 20 3" ] ||
      fail "the anims are not 30 x 20 with 3 frames"
    for f in 0 1 2; do
      dd if=frames.rgba of=want$f.rgba bs=2400 skip=$f count=1 status=none
      for at in 2 6; do
        line_to $((at + f)) got$at$f.txt
        expect "frame_$((f + 1))_line_$((at + f))" raw got$at$f.txt want$f.rgba
      done
    done
    check_all
    ;;
  bmp16)
    # 16-bit BMPs without bit fields (5-5-5) and with them (5-6-5 behind a
    # 40-byte header, 4-4-4 inside a 124-byte one) against ImageMagick's
    # decoding of each.
    require_tools python3 convert
    bits=()
    for kind in plain 565 444; do
      masks=$(files bmp16 "b$kind.bmp" "$kind")
      case $masks in
        "31744 992 31") bits+=(5,5,5) ;;
        "63488 2016 31") bits+=(5,6,5) ;;
        "3840 240 15") bits+=(4,4,4) ;;
        *) fail "unexpected masks $masks" ;;
      esac
      echo "b$kind.bmp plain" >>list.txt
    done
    run_applet picture_dump
    n=0
    for f in bplain.bmp b565.bmp b444.bmp; do
      convert "$f" -depth 8 rgba:"$f.rgba" || fail "ImageMagick cannot read $f"
      line_to $((2 * n + 2)) "$f.txt"
      expect "$f" raw "$f.txt" "$f.rgba" "${bits[$n]}"
      n=$((n + 1))
    done
    check_all
    ;;
  rle4)
    # A 4-bit BMP compressed with RLE4 against ImageMagick's decoding.
    require_tools python3 convert
    files rle4 rle4.bmp
    echo "rle4.bmp plain" >list.txt
    run_applet picture_dump
    convert rle4.bmp -depth 8 rgba:rle4.rgba || fail "ImageMagick cannot read rle4.bmp"
    line_to 2 rle4.txt
    expect rle4.bmp raw rle4.txt rle4.rgba
    check_all
    ;;
  gif_deferred)
    # A GIF whose encoder fills the 4096-entry code table and goes on
    # without a clear code: the generator's picture, which giflib's and
    # ImageMagick's decoders both give, is what the brush holds.
    require_tools python3 convert gif2rgb
    files gifdefer deferred.gif want.rgba
    gif2rgb -1 -o giflib.rgb deferred.gif || fail "giflib cannot read deferred.gif"
    convert -size 96x96 -depth 8 rgb:giflib.rgb rgba:giflib.rgba || fail "ImageMagick cannot convert giflib's picture"
    cmp -s giflib.rgba want.rgba || fail "giflib decodes deferred.gif otherwise than it was made"
    convert deferred.gif -depth 8 rgba:magick.rgba || fail "ImageMagick cannot read deferred.gif"
    cmp -s magick.rgba want.rgba || fail "ImageMagick decodes deferred.gif otherwise than it was made"
    echo "deferred.gif plain" >list.txt
    run_applet picture_dump
    [ "$(sed -n 1p out.txt)" = "deferred.gif 0 0 0 -1" ] || fail "deferred.gif is no plain brush: $(sed -n 1p out.txt)"
    line_to 2 deferred.txt
    expect deferred.gif raw deferred.txt want.rgba
    check_all
    ;;
  transparency)
    # A GIF whose control extension names a transparent index becomes a
    # brush with an alpha channel, an ILBM with masking 2 a masked brush
    # keyed by a colour its palette does not hold (0xA8A8A8 is in it, so
    # 0xA8A8A8 + 15); LoadAnim reads both the same way. Files without a
    # transparent colour are still refused.
    require_tools python3 convert
    convert -size 8x5 gradient:red-yellow -fill blue -draw 'rectangle 2,1 4,3' -transparent blue key.gif
    convert -size 8x5 gradient:red-yellow opaque.gif
    files ilbm mask.iff >mask.want
    printf '%s\n' "key.gif trans" "mask.iff trans" "opaque.gif refused" >list.txt
    run_applet picture_dump
    [ "$(sed -n 1p out.txt)" = "key.gif 1 0 1 -1" ] || fail "the GIF's brush has no alpha channel"
    convert key.gif -depth 8 rgba:key.rgba || fail "ImageMagick cannot read key.gif"
    line_to 2 key.txt
    line_to 3 key-anim.txt
    expect key.gif_brush raw key.txt key.rgba
    expect key.gif_anim_frame words key-anim.txt key.txt
    [ "$(sed -n 4p out.txt)" = "mask.iff 1 1 0 $((0xA8A8A8 + 15))" ] || fail "the ILBM's brush is not masked by its key"
    line_to 5 mask.txt
    line_to 6 mask-anim.txt
    expect mask.iff_brush words mask.txt mask.want
    expect mask.iff_anim_frame words mask-anim.txt mask.want
    [ "$(sed -n 7p out.txt)" = "opaque.gif 0 1574" ] || fail "a GIF without a transparent index was not refused"
    check_all
    ;;
  debian_gifs)
    # The GIFs with a transparent colour that Debian's packages installed
    # under /usr/share: as brushes with their transparency exactly what
    # ImageMagick reads, and what LoadAnim makes of them.
    require_tools python3 convert
    mapfile -d '' all < <(find /usr/share -iname '*.gif' -type f -print0 | sort -z)
    [ ${#all[@]} -gt 0 ] || fail "no GIF under /usr/share"
    mapfile -t keyed < <(python3 "$e2e_dir/picture_check.py" gifkeys "${all[@]}")
    n=${#keyed[@]}
    [ "$n" -gt 0 ] || fail "no GIF with a transparent colour under /usr/share"
    for i in $(seq 1 $n); do
      cp "${keyed[$((i - 1))]}" "g$i.gif"
      echo "g$i.gif trans" >>list.txt
    done
    run_applet picture_dump
    # One ImageMagick run decodes every first image.
    decode=(convert)
    for i in $(seq 1 $n); do decode+=("(" "g$i.gif[0]" -depth 8 -write "rgba:g$i.rgba" ")"); done
    "${decode[@]}" null: || fail "ImageMagick cannot read the GIFs"
    for i in $(seq 1 $n); do
      name=${keyed[$((i - 1))]}
      line=$((3 * i - 2))
      facts=$(sed -n "${line}p" out.txt | cut -d' ' -f1-4)
      [ "$facts" = "g$i.gif 1 0 1" ] || fail "$name: not a brush with an alpha channel: $facts"
      line_to $((line + 1)) "g$i.txt"
      line_to $((line + 2)) "g$i-anim.txt"
      expect "${name// /_}_anim_frame" words "g$i-anim.txt" "g$i.txt"
      expect "${name// /_}_brush" raw "g$i.txt" "g$i.rgba"
    done
    check_all
    echo "$n GIFs"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS [$case_name]"
