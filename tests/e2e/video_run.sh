#!/bin/bash
# Videos on a player window: the window's pixels, read back from the X
# server, against the pictures ffmpeg decodes from the same file.
# usage: qzxvfb video_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo convert compare mogrify identify cmp ffmpeg xdotool

# Whether the window's rectangle (w x h at x, y) is exactly one of the
# pictures ffmpeg decoded into frame*.png: of their size, and byte for byte
# their 8-bit RGB pixels, which one mogrify writes into frame*.rgb the
# first time (a compare process for each of a hundred pictures took
# minutes on a loaded machine).
shows_a_frame() {
  convert "x:$window" -crop "$1" +repage -depth 8 rgb:shot.rgb || fail "cannot read the window"
  if [ ! -e frame001.rgb ]; then
    mogrify -format rgb -depth 8 frame*.png || fail "cannot convert the pictures"
  fi
  [ "$(identify -format '%wx%h' frame001.png)" = "${1%%+*}" ] || return 1
  local f
  for f in frame*.rgb; do
    cmp -s shot.rgb "$f" && return 0
  done
  return 1
}

# A raw 64 x 48 video of $1 seconds at 25 pictures a second in clip.avi,
# and ffmpeg's pictures of it in frame001.png, frame002.png, ...
raw_clip() {
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=64x48:rate=25:duration=$1" -c:v rawvideo -pix_fmt bgr24 \
    clip.avi
  ffmpeg -nostdin -v error -i clip.avi -pix_fmt rgb24 frame%03d.png
}

case $case_name in
  raw_frame)
    # A 64 x 48 raw video paused while it plays at (16, 8).
    raw_clip 1
    cp "$applets/video_show.qza" .
    start_player video_show.qza shown
    shows_a_frame 64x48+16+8 || fail "the window shows none of the video's pictures"
    ;;
  padded_frame)
    # 30 pixels of 3 bytes make rows of 90 bytes, which the file stores
    # padded to 92.
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=30x20:rate=25:duration=1 -c:v rawvideo -pix_fmt bgr24 \
      clip.avi
    ffmpeg -nostdin -v error -i clip.avi -pix_fmt rgb24 frame%03d.png
    cp "$applets/video_show.qza" .
    start_player video_show.qza shown
    shows_a_frame 30x20+16+8 || fail "the window shows none of the video's pictures"
    ;;
  redrawn)
    # A paused video drawn over by Cls and a held refresh shows its picture
    # again, and the display refuses double-buffering.
    raw_clip 1
    cp "$applets/video_redraw.qza" .
    start_player video_redraw.qza shown
    grep -qx 1455 "$scratch/out" || fail "double-buffering was not refused"
    shows_a_frame 64x48+16+8 || fail "the window shows none of the video's pictures after the redraw"
    ;;
  mjpeg_frame)
    # Motion-JPEG: the decoder's pictures against ffmpeg's within a small
    # difference per pixel (the two JPEG decoders round differently).
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mjpeg -q:v 2 clip.avi
    ffmpeg -nostdin -v error -i clip.avi -pix_fmt rgb24 frame%03d.png
    cp "$applets/video_show.qza" .
    start_player video_show.qza shown
    convert "x:$window" -crop 64x48+16+8 +repage shot.png || fail "cannot read the window"
    best=
    for f in frame*.png; do
      d=$(compare -metric PAE shot.png "$f" null: 2>&1 | sed 's/ .*//')
      d=${d%.*}
      [ -z "$best" ] || [ "$d" -lt "$best" ] && best=$d
    done
    # PAE is out of 65535: within 6 of 255 in every channel.
    [ "${best:-99999}" -le 1542 ] || fail "no picture within 6 levels (best $best)"
    ;;
  layer_frame)
    # A frame shown as a layer is exactly ffmpeg's picture (at position 0
    # the grab decodes two pictures and keeps the second), and so is the
    # one InsertLayer shows; a video playing in a layer, paused, shows one
    # of its pictures. Four seconds of video: a loaded machine (the
    # ThreadSanitizer run) can hold the script back past a one-second
    # clip's end before it pauses.
    raw_clip 4
    cp "$applets/video_layer_show.qza" .
    start_player video_layer_show.qza shown
    convert "x:$window" -crop 64x48+16+8 +repage shot.png || fail "cannot read the window"
    [ "$(compare -metric AE shot.png frame002.png null: 2>&1)" = 0 ] || fail "the frame layer is not the second picture"
    convert "x:$window" -crop 64x48+16+64 +repage inserted.png || fail "cannot read the window"
    [ "$(compare -metric AE inserted.png frame002.png null: 2>&1)" = 0 ] || fail "the inserted layer is not the second picture"
    shows_a_frame 64x48+96+8 || fail "the playing layer shows none of the video's pictures"
    ;;
  layer_style)
    # No style table turns a layer into a video layer: the brush layer
    # stays and shows the brush. Inserted video layers show the video's
    # frame (the second picture, as the grab keeps it) at their place, the
    # part a style table asks for, and one of its pictures while it plays,
    # paused.
    raw_clip 1
    convert frame002.png -crop 32x24+16+8 +repage part.png
    cp "$applets/video_layer_style.qza" .
    start_player video_layer_style.qza shown
    grep -qx "1055 1055 3" "$scratch/out" || fail "the conversion errors are not the ones expected"
    grep -qx "50 50 16 8 32 24" "$scratch/out" || fail "the styles do not read back as video layers"
    convert "x:$window" -crop 64x48+16+8 +repage shot.png || fail "cannot read the window"
    [ "$(compare -metric AE shot.png frame002.png null: 2>&1)" = 0 ] || fail "the inserted layer is not the second picture"
    convert "x:$window" -crop 32x24+16+64 +repage shot.png || fail "cannot read the window"
    [ "$(compare -metric AE shot.png part.png null: 2>&1)" = 0 ] || fail "the part is not the picture's part"
    shows_a_frame 64x48+96+8 || fail "the playing layer shows none of the video's pictures"
    if convert "x:$window" -crop 64x48+160+64 -depth 8 txt:- | grep -v '^#' | grep -vq '#FF0000'; then
      fail "the brush layer does not show the brush"
    fi
    ;;
  covered)
    # A refresh of the picture over a video that shows one picture a second
    # leaves the video's rectangle alone: read back at once, it still shows
    # a picture of the video, while the brush is there all around it.
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=1:duration=5 -c:v rawvideo -pix_fmt bgr24 \
      clip.avi
    ffmpeg -nostdin -v error -i clip.avi -pix_fmt rgb24 frame%03d.png
    cp "$applets/video_covered.qza" .
    start_player video_covered.qza shown
    shows_a_frame 64x48+16+8 || fail "the brush's refresh painted over the playing video"
    convert "x:$window" -crop 1x1+150+80 -depth 8 txt:- | grep -q '#FF0000' || fail "the brush is not on the window"
    ;;
  redisplayed)
    # A video goes on through a change to full screen and back: the paused
    # one shows its picture again, the playing one plays on.
    raw_clip 4
    cp "$applets/video_redisplay.qza" .
    start_player video_redisplay.qza shown
    grep -qx "0 1 1451" "$scratch/out" || fail "the videos did not keep their states through the mode change"
    shows_a_frame 64x48+16+8 || fail "the paused video shows none of its pictures after the mode change"
    shows_a_frame 64x48+96+8 || fail "the playing video shows none of its pictures after the mode change"
    ;;
  scaled)
    # A video on a display scaled to twice its picture's size lies in the
    # window at twice its position and size, not cut at the picture's size:
    # exactly one of ffmpeg's pictures enlarged. Scaled to three times, the
    # paused video moves along and covers its new rectangle, and the picture
    # is around it. The clip lasts three seconds: the applet pauses it after
    # 0.3 s, which a slow build (ThreadSanitizer) on a busy machine can
    # stretch past the end of a one-second clip.
    raw_clip 3
    mogrify -scale 200% frame*.png
    cp "$applets/video_scaled.qza" .
    start_player video_scaled.qza shown
    shows_a_frame 128x96+180+120 || fail "the window shows none of the video's pictures at twice their size"
    # The applet waits for the button to be seen down and then up: a click
    # of a few milliseconds can be taken whole in one pass, so the button is
    # held a moment, and clicked again only when the applet has not gone on
    # after ten seconds (a second click it did see would end it).
    for _ in 1 2 3 4 5 6; do
      xdotool mousemove --window "$window" 5 5 mousedown 1
      sleep 0.1
      xdotool mouseup 1
      for ((k = 0; k < 100; k++)); do
        grep -qx rescaled "$scratch/out" && break 2
        sleep 0.1
      done
    done
    grep -qx rescaled "$scratch/out" || fail "the applet did not change the scale size"
    # The video covers its new rectangle (all but a few of its pixels
    # differ from the picture's colour) with the picture beside it, once the
    # redraw after "rescaled" has reached the server.
    covers_new_place() {
      convert "x:$window" -crop 192x144+270+180 +repage moved.png || fail "cannot read the window"
      differ=$(compare -metric AE moved.png -size 192x144 xc:'#123456' null: 2>&1)
      [ "$differ" -ge $((192 * 144 * 99 / 100)) ] &&
        convert "x:$window" -crop 1x1+466+250 -depth 8 txt:- | grep -q '#123456'
    }
    eventually covers_new_place ||
      fail "the video does not cover its new rectangle ($differ) or no picture is beside it"
    ;;
  sound)
    # The sound of a video through ALSA's file plugin: every byte that
    # ffmpeg decodes from the file, once and in order.
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 \
      -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 \
      -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le clip.avi
    ffmpeg -nostdin -v error -i clip.avi -f s16le want.raw
    printf 'pcm.!default { type file; slave { pcm { type null } } file "%s/cap-%%r-%%c-%%b.raw" format "raw" }\n' \
      "$scratch" >asound.conf
    cp "$applets/video_sound.qza" .
    run env ALSA_CONFIG_PATH="$scratch/asound.conf" timeout -k 5 50 "$player" -DEBUGDEVICE stdout -QUIET \
      -TEMPDIR "$scratch/tmp" video_sound.qza
    [ "$status" = 0 ] && [ "$out" = "ended 1 1516" ] || fail "the applet did not play the video to its end"
    [ -s cap-44100-2-16.raw ] || fail "nothing was played on the device"
    cmp want.raw cap-44100-2-16.raw || fail "the device got other sound than the file's"
    ;;
  layer_sound)
    # The same through a video layer whose volume is set to 50% before it
    # plays: every sample at half its level (truncated toward zero).
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=0.5 \
      -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -ac 2 \
      -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le clip.avi
    ffmpeg -nostdin -v error -i clip.avi -f s16le want.raw
    printf 'pcm.!default { type file; slave { pcm { type null } } file "%s/cap-%%r-%%c-%%b.raw" format "raw" }\n' \
      "$scratch" >asound.conf
    cp "$applets/video_layer_sound.qza" .
    run env ALSA_CONFIG_PATH="$scratch/asound.conf" timeout -k 5 50 "$player" -DEBUGDEVICE stdout -QUIET \
      -TEMPDIR "$scratch/tmp" video_layer_sound.qza
    [ "$status" = 0 ] && [ "$out" = "ended 1 0 1515 1081" ] ||
      fail "the applet did not play the video to its end ($status: $out)"
    [ -s cap-44100-2-16.raw ] || fail "nothing was played on the device"
    python3 - want.raw cap-44100-2-16.raw <<'PY' || fail "the device did not get the file's sound at half its level"
import array, sys
want, got = (array.array("h", open(name, "rb").read()) for name in sys.argv[1:3])
half = array.array("h", (int(s / 2) for s in want))
sys.exit(0 if got == half else 1)
PY
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
