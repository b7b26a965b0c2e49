#!/bin/bash
# Display size changes as a user sees them, on an 800 x 600 screen without a
# window manager ("bare") and under openbox ("managed"). "steps":
# ChangeDisplaySize scales the picture (with its layers) to twice, half and
# one and a half times its size, plainly and smoothly, in the table form
# with a position; under the scaling engine it sizes the window alone;
# "scalemode" 0 shows the picture 1:1 again, and "smoothscale" alone
# redraws a scaled window. "early": a display opened and resized at once,
# six times, keeps the size the script gave it. What follows a scaled
# picture: "layers", two layers on the display's own picture and on one the
# script made; "buffer", a double buffer; "fx", an async transition; "move",
# an async move; "user", an async transition through a resize by the user;
# "shared", a picture of the script's that a second display shows too, its
# two layers kept on both displays; "shared_fx", an async transition on
# such a picture's layer; "shared_move", an async move of one;
# "shared_kinds", text, path, box and anim layers (an async play) on such a
# picture; "shared_layers", layers drawn through one display of such a
# picture reaching the other's window; "shared_reopen", the other display's
# window made anew (closed and opened, full screen) at once after such a
# layer; "held", a picture that a transition holds, its layers kept on
# the copy. After each step the whole window is read back from the X server
# and compared with ImageMagick's picture of the pattern at that size:
# exactly where it is scaled to its nearest pixels (nearest_scale.py, every
# size a case needs in one start), between the colours of its neighbours
# where smoothed (smooth_check.py). Pictures are PPM files (window_pictures.sh).
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb -screen 800x600x24 display_size_run.sh PLAYER APPLETDIR CASE WM
set -u
player=$1
applets=$2
case_name=$3
wm=$4
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
. "$e2e_dir/../support/openbox.sh"
. "$e2e_dir/window_pictures.sh"
require_tools xwininfo xprop convert compare cmp python3
left=0 top=0
if [ "$wm" = managed ]; then
  require_tools openbox
  start_openbox "$scratch"
  pids+=("$wm_pid")
  wait_openbox || fail "openbox did not start"
fi

wait_line() { eventually grep -qxF -- "$1" "$scratch/out" || fail "no \"$1\""; }
has_line() { grep -qxF -- "$1" "$scratch/out" || fail "no \"$1\""; }
start_applet() {
  local name=$1
  shift
  cp "$applets/$name.qza" .
  start_player "$name.qza" "$@"
}
# Lets the script go on past its step NAME and waits for the next one.
next() {
  : >"go-$1"
  wait_line "$2"
}
geometry() {
  xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}
at_place() { find_window && [ "$(geometry)" = "$1" ]; }
placed_at() { eventually at_place "$1" || fail "the window is at $(geometry), not $1"; }
frame() {
  [ "$wm" = managed ] || return 0
  eventually bash -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q '='" || fail "no frame extents"
  read -r left _ top _ <<<"$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')"
}
# The whole window smoothed from SOURCE to the size of NEAREST, SOURCE
# scaled to its nearest pixels.
smoothed() {
  find_window && shot shot.ppm || return 1
  check=$(python3 "$e2e_dir/smooth_check.py" "$1" shot.ppm "$2")
}
# usage: window_smoothed SOURCE NEAREST TEXT
window_smoothed() {
  check=
  eventually smoothed "$1" "$2" || fail "$3: ${check:-no window}"
}
no_size_events() {
  [ "$case_name" != user ] || return 0
  if grep -q '^SizeWindow' "$scratch/out"; then fail "the player took its own size for a user's"; fi
}

# The 160 x 120 pattern the applets draw: pattern.ppm; with ARGS, drawn
# further by them as well (the last of them the file it goes to). One
# convert makes both.
make_pattern() {
  local out=(pattern.ppm)
  [ $# -eq 0 ] || out=(-write pattern.ppm "$@")
  convert -size 160x120 xc:'#204060' -fill '#e02020' -draw 'rectangle 20,10 79,49' \
    -fill '#20c040' -draw 'rectangle 100,60 139,99' -fill '#f0f0f0' -draw 'rectangle 40,80 59,109' \
    -depth 8 "${out[@]}" || fail "cannot make the pattern"
}
case $case_name in
  steps)
    make_pattern -fill '#e0e020' -draw 'rectangle 20,30 59,59' layered.ppm
    nearest pattern.ppm near-320x240.ppm 320x240 pattern.ppm near-80x60.ppm 80x60 \
      pattern.ppm near-240x180.ppm 240x180 layered.ppm layered-320x240.ppm 320x240
    start_applet display_size double
    has_line "size 320 240"
    window_shows near-320x240.ppm "ChangeDisplaySize(320, 240)"
    next double half
    has_line "size 80 60"
    window_shows near-80x60.ppm "ChangeDisplaySize(\"50%\", \"50%\")"
    next half oneandhalf
    window_shows near-240x180.ppm "ChangeDisplaySize(240, 180)"
    next oneandhalf double_smooth
    window_smoothed pattern.ppm near-320x240.ppm "ChangeDisplaySize(320, 240, True)"
    next double_smooth half_smooth
    window_smoothed pattern.ppm near-80x60.ppm "ChangeDisplaySize(80, 60, True)"
    next half_smooth placed_smooth
    find_window
    frame
    placed_at "$((30 + left)) $((40 + top)) 240 180"
    window_smoothed pattern.ppm near-240x180.ppm "ChangeDisplaySize(240, 180, {smooth = True, x = 30, y = 40})"
    next placed_smooth layers
    # The layer keeps its ID and name and shows 80 x 60 at (40, 60).
    id=$(sed -n 's/^before 1 \([0-9]*\)$/\1/p' out)
    [ -n "$id" ] || fail "no layer before the resize"
    has_line "after 1 $id dot 40 60 80 60"
    window_shows layered-320x240.ppm "ChangeDisplaySize(320, 240) with a layer"
    next layers scaled
    window_shows near-320x240.ppm "scalemode 1 at 320 x 240"
    next scaled scaled_size
    has_line "scaled 160 120 240 180"
    window_shows near-240x180.ppm "ChangeDisplaySize(240, 180) under the scaling engine"
    next scaled_size unscaled
    has_line "unscaled 160 120"
    window_shows pattern.ppm "scalemode 0"
    next unscaled smoothed
    window_smoothed pattern.ppm near-320x240.ppm "smoothscale 1 alone"
    next smoothed unsmoothed
    window_shows near-320x240.ppm "smoothscale 0 alone"
    touch go-unsmoothed
    no_size_events
    ;;
  early)
    convert -size 200x150 xc:'#204060' -fill '#e02020' -draw 'rectangle 20,10 79,49' \
      -fill '#20c040' -draw 'rectangle 100,60 139,99' -depth 8 early.ppm
    nearest early.ppm near-300x225.ppm 300x225
    window_title=early
    start_applet display_size_early early
    for round in 1 2 3 4 5 6; do has_line "round $round 300 225"; done
    window_shows near-300x225.ppm "the sixth display resized at once"
    no_size_events
    touch go-early
    ;;
  layers)
    # Two layers on the display's own picture and then on a picture the
    # script made: the same window at every size, the layers with their IDs,
    # names and order, placed and sized with the picture.
    make_pattern -fill '#e0e020' -draw 'rectangle 20,30 59,59' -fill '#e020e0' \
      -draw 'rectangle 110,20 129,39' layered.ppm
    nearest layered.ppm near-320x240.ppm 320x240 layered.ppm near-640x480.ppm 640x480
    start_applet display_size_layers own_double
    id1=$(sed -n 's/^own 160 2 \([0-9]*\):yellow:20,30,40x30 [0-9]*:magenta:110,20,20x20$/\1/p' out | head -1)
    id2=$(sed -n 's/^own 160 2 [0-9]*:yellow:20,30,40x30 \([0-9]*\):magenta:110,20,20x20$/\1/p' out | head -1)
    [ -n "$id1" ] && [ -n "$id2" ] || fail "no two layers on the display's own picture"
    for what in own script; do
      if [ $what = script ]; then
        next own_back script_double
        id1=$(sed -n 's/^script 160 2 \([0-9]*\):yellow:20,30,40x30 [0-9]*:magenta:110,20,20x20$/\1/p' out | head -1)
        id2=$(sed -n 's/^script 160 2 [0-9]*:yellow:20,30,40x30 \([0-9]*\):magenta:110,20,20x20$/\1/p' out | head -1)
        [ -n "$id1" ] && [ -n "$id2" ] || fail "no two layers on the script's picture"
      fi
      has_line "$what 320 2 $id1:yellow:40,60,80x60 $id2:magenta:220,40,40x40"
      window_shows near-320x240.ppm "$what picture at 320 x 240"
      next ${what}_double ${what}_quad
      has_line "$what 640 2 $id1:yellow:80,120,160x120 $id2:magenta:440,80,80x80"
      window_shows near-640x480.ppm "$what picture at 640 x 480"
      next ${what}_quad ${what}_back
      [ "$(grep -c "^$what 160 2 $id1:yellow:20,30,40x30 $id2:magenta:110,20,20x20\$" out)" = 2 ] ||
        fail "$what picture: the layers are not as they were at 160 x 120"
      window_shows layered.ppm "$what picture at 160 x 120 again"
    done
    # The script's picture keeps its ID: it has the size it was shown at,
    # and shown again after another one it has its layers, once each.
    touch go-script_back
    wait_line "freed 0"
    has_line "picture 320"
    has_line "other 0"
    has_line "again 2 $id1:yellow:40,60,80x60 $id2:magenta:220,40,40x40"
    ;;
  buffer)
    # A double buffer scaled with the picture: the Flip after the resize
    # adds the one box to the scaled picture, and EndDoubleBuffer keeps it.
    make_pattern
    nearest pattern.ppm near-320x240.ppm 320x240
    convert near-320x240.ppm -fill '#ffffff' -draw 'rectangle 200,40 215,55' -depth 8 boxed.ppm
    start_applet display_size_buffer buffer_resized
    window_shows near-320x240.ppm "the double buffered picture resized"
    next buffer_resized buffer_flipped
    window_shows boxed.ppm "Flip after the resize"
    next buffer_flipped buffer_ended
    window_shows boxed.ppm "EndDoubleBuffer after the resize"
    touch go-buffer_ended
    ;;
  fx)
    # The transition goes on from the same fraction at the new size and ends
    # on the whole brush, twice its size.
    make_pattern -fill '#e0e020' -draw 'rectangle 20,30 79,69' brushed.ppm
    nearest brushed.ppm near-320x240.ppm 320x240
    start_applet display_size_fx fx_done
    has_line "fx resize 0"
    read -r before count < <(sed -n 's/^fx before \([0-9]*\) \([0-9]*\)$/\1 \2/p' out)
    [ -n "$count" ] && [ "$before" -gt 0 ] && [ "$before" -lt "$count" ] || fail "no frame before the resize"
    has_line "fx after $((before * 2)) $((count * 2))"
    has_line "fx done 1"
    window_shows near-320x240.ppm "the transition's end at 320 x 240"
    touch go-fx_done
    ;;
  move)
    # The move goes on at the new size to its end, scaled; the anim plays on
    # in its scaled layer.
    make_pattern -fill '#e0e020' -draw 'rectangle 100,30 159,69' -fill '#20e0e0' \
      -draw 'rectangle 120,0 151,31' moved.ppm
    nearest moved.ppm near-320x240.ppm 320x240
    start_applet display_size_move move_done
    has_line "move resize 0"
    has_line "move done 200 60 120 80"
    has_line "anim 0 2 240 0 64 64"
    window_shows near-320x240.ppm "the move's end at 320 x 240"
    touch go-move_done
    ;;
  user)
    # The user makes the window twice its size three frames into a
    # transition: it goes on from the same fraction to the whole brush at
    # the new size.
    make_pattern -fill '#e0e020' -draw 'rectangle 20,30 79,69' brushed.ppm
    nearest brushed.ppm near-320x240.ppm 320x240
    require_tools xdotool
    start_applet display_size_user ready
    read -r before count < <(sed -n 's/^fx before \([0-9]*\) \([0-9]*\)$/\1 \2/p' out)
    [ -n "$count" ] && [ "$before" -gt 0 ] && [ "$before" -lt "$count" ] || fail "no frame before the resize"
    xdotool windowsize "$window" 320 240
    wait_line "fx done"
    grep -q '^SizeWindow 320 240 320$' out || fail "no size event for 320 x 240"
    has_line "fx after $((before * 2)) $((count * 2))"
    window_shows near-320x240.ppm "the transition's end after the user's resize"
    touch go-done
    ;;
  shared)
    # A picture of the script's that displays 2 ("two") and 3 ("three")
    # show with two layers: display 2 resized shows a scaled copy with the
    # layers, display 3 keeps the picture and its layers; the layer
    # commands of each display change its own window alone.
    make_pattern -fill '#e0e020' -draw 'rectangle 20,30 59,59' -fill '#e020e0' \
      -draw 'rectangle 110,20 129,39' layered.ppm
    nearest layered.ppm layered-320x240.ppm 320x240 pattern.ppm near-320x240.ppm 320x240
    start_applet display_size_shared shown
    id1=$(sed -n 's/^shown two 160 2 \([0-9]*\):yellow:20,30,40x30 [0-9]*:magenta:110,20,20x20$/\1/p' out)
    id2=$(sed -n 's/^shown two 160 2 [0-9]*:yellow:20,30,40x30 \([0-9]*\):magenta:110,20,20x20$/\1/p' out)
    [ -n "$id1" ] && [ -n "$id2" ] || fail "no two layers on display 2"
    small="$id1:yellow:20,30,40x30 $id2:magenta:110,20,20x20"
    has_line "shown three 160 2 $small"
    both_show() {
      window_title=two window_shows "$1" "display 2 $3"
      window_title=three window_shows "$2" "display 3 $3"
    }
    both_show layered.ppm layered.ppm "before the resize"
    next shown double
    has_line "resize 0"
    has_line "double two 320 2 $id1:yellow:40,60,80x60 $id2:magenta:220,40,40x40"
    has_line "double three 160 2 $small"
    both_show layered-320x240.ppm layered.ppm "after ChangeDisplaySize(320, 240) on display 2"
    next double two_hidden
    has_line "hide two 0 0"
    both_show near-320x240.ppm layered.ppm "after HideLayer on display 2"
    next two_hidden three_hidden
    has_line "show two 0 0"
    has_line "hide three 0 0"
    both_show layered-320x240.ppm pattern.ppm "after HideLayer on display 3"
    next three_hidden back
    has_line "show three 0 0"
    has_line "back 0"
    has_line "back two 160 2 $small"
    has_line "back three 160 2 $small"
    both_show layered.ppm layered.ppm "display 2 back at 160 x 120"
    touch go-back
    wait_line "closed"
    has_line "freed 0"
    ;;
  shared_fx)
    # The transition goes on in the layer's copy on display 2 from the same
    # fraction at the new size and ends on the whole brush, twice its size;
    # display 3 keeps its size, its picture and its layer, which shows its
    # own brush.
    make_pattern -fill '#e0e020' -draw 'rectangle 20,30 79,69' brushed.ppm
    nearest brushed.ppm near-320x240.ppm 320x240
    window_title=two
    start_applet display_size_shared_fx "fx done 320 1 160 1"
    has_line "fx resize 0"
    read -r before count < <(sed -n 's/^fx before \([0-9]*\) \([0-9]*\)$/\1 \2/p' out)
    [ -n "$count" ] && [ "$before" -gt 0 ] && [ "$before" -lt "$count" ] || fail "no frame before the resize"
    has_line "fx after $((before * 2)) $((count * 2))"
    window_title=two window_shows near-320x240.ppm "display 2: the transition's end at 320 x 240"
    window_title=three window_shows brushed.ppm "display 3: its layer with its own brush"
    touch go-fx_done
    ;;
  shared_move)
    # The move goes on in the layer's copy on display 2 to its end, scaled;
    # display 3's layer stays where the move had brought it.
    make_pattern -fill '#e0e020' -draw 'rectangle 100,30 159,69' moved.ppm
    nearest moved.ppm near-320x240.ppm 320x240
    window_title=two
    start_applet display_size_shared_move move_done
    has_line "move resize 0"
    read -r x y < <(sed -n 's/^move at \([0-9]*\) \([0-9]*\)$/\1 \2/p' out)
    [ -n "$y" ] && [ "$x" -gt 20 ] && [ "$x" -lt 100 ] || fail "the move had not begun before the resize"
    has_line "move done 200 60 120 80"
    has_line "move kept $x $y 60 40"
    window_shows near-320x240.ppm "display 2: the move's end at 320 x 240"
    touch go-move_done
    ;;
  held)
    # A transition holds the picture: the resized display shows a scaled
    # copy with both layers, their IDs, names and places scaled, and the
    # picture keeps its size.
    convert -size 160x120 xc:'#204060' -fill '#e0e020' -draw 'rectangle 20,30 59,59' \
      -draw 'rectangle 90,30 129,59' -depth 8 held.ppm
    nearest held.ppm near-320x240.ppm 320x240
    start_applet display_size_held held
    id=$(sed -n 's/^held 160 2 \([0-9]*\):left:20,30,40x30 [0-9]*:right:90,30,40x30$/\1/p' out)
    [ -n "$id" ] || fail "no two layers before the resize"
    has_line "resize 0"
    has_line "held 320 2 $id:left:40,60,80x60 $id:right:180,60,80x60"
    has_line "ended 0 0 160"
    window_shows near-320x240.ppm "the copy with its layers at 320 x 240"
    touch go-held
    ;;
  shared_kinds)
    # Text, path, box and anim layers (an async play on display 2) on a
    # picture that displays 2 and 3 show: display 2 resized has copies of
    # them, scaled, display 3 keeps its window; each display hides its own
    # layers, and display 2 back at 160 x 120 shows its first window again.
    convert -size 320x240 xc:'#204060' -depth 8 -write plain-320x240.ppm -crop 160x120+0+0 +repage plain.ppm
    start_applet display_size_shared_kinds shown
    shown="160 4 9:16 14:30 49:24 4:32"
    has_line "shown two $shown"
    has_line "shown three $shown"
    # A window once it shows its layers whole: of the plain picture's size
    # (PLAIN; the PPM header's first two lines) and not that picture, and read back twice alike a moment
    # apart, so that no drawing was on its way.
    layered() {
      find_window && shot "$1" && [ "$(head -n 2 "$1")" = "$(head -n 2 "$2")" ] &&
        ! cmp -s "$1" "$2" && sleep 0.3 && shot settled.ppm && cmp -s "$1" settled.ppm
    }
    window_title=two eventually layered two.ppm plain.ppm || fail "display 2 shows no layers"
    window_title=three window_shows two.ppm "display 3 before the resize"
    cp shot.ppm three.ppm
    next shown double
    has_line "resize 0"
    has_line "played 000"
    # Three frames of two later the copy shows the other frame, the
    # original the one both showed.
    read -r first copy kept < <(sed -n 's/^frames \([12]\) \([12]\) \([12]\)$/\1 \2 \3/p' out)
    [ -n "$kept" ] && [ "$kept" = "$first" ] && [ "$copy" != "$first" ] || fail "the play did not go on in the copy"
    read -r count text box path anim < <(sed -n 's/^double two 320 \([0-9]*\) 9:\([0-9]*\) 14:\([0-9]*\) 49:\([0-9]*\) 4:\([0-9]*\)$/\1 \2 \3 \4 \5/p' out)
    [ "$count" = 4 ] || fail "display 2 has not the four layers at 320 x 240"
    for pair in "$text 16" "$box 30" "$path 24" "$anim 32"; do
      read -r got was <<<"$pair"
      [ $((got - 2 * was)) -le 2 ] && [ $((2 * was - got)) -le 2 ] || fail "a layer $was wide is $got wide at twice the size"
    done
    has_line "double three $shown"
    window_title=three window_shows three.ppm "display 3 after display 2 was resized"
    window_title=two eventually layered two-320.ppm plain-320x240.ppm || fail "display 2 shows no layers at 320 x 240"
    next double two_hidden
    has_line "hide two 0 0 0 0"
    window_title=two window_shows plain-320x240.ppm "display 2 with its layers hidden"
    window_title=three window_shows three.ppm "display 3 while display 2 hides its layers"
    next two_hidden three_hidden
    has_line "show two 0 0 0 0"
    has_line "hide three 0 0 0 0"
    window_title=three window_shows plain.ppm "display 3 with its layers hidden"
    window_title=two window_shows two-320.ppm "display 2 while display 3 hides its layers"
    next three_hidden back
    has_line "show three 0 0 0 0"
    has_line "back 0"
    has_line "back two $shown"
    has_line "back three $shown"
    window_title=two window_shows two.ppm "display 2 back at 160 x 120"
    window_title=three window_shows three.ppm "display 3 at the end"
    touch go-back
    wait_line "closed"
    has_line "freed 0"
    ;;
  shared_layers)
    # Display 3 shows the picture before display 2 draws its layers there
    # (a brush moved, a text, a path, a brush hidden): after the next
    # refresh display 3's window is display 2's. Display 2 resized changes
    # its copy's layers: display 3 keeps its window.
    make_pattern
    nearest pattern.ppm near-320x240.ppm 320x240
    start_applet display_size_shared_layers drawn
    has_line "moved 0 0"
    has_line "drawn 4 4"
    # Display 2's window once it shows its layers whole: of the pattern's
    # size and not the pattern, and read back twice alike a moment apart.
    layered() {
      find_window && shot "$1" && [ "$(head -n 2 "$1")" = "$(head -n 2 "$2")" ] &&
        ! cmp -s "$1" "$2" && sleep 0.3 && shot settled.ppm && cmp -s "$1" settled.ppm
    }
    window_title=two eventually layered two.ppm pattern.ppm || fail "display 2 shows no layers"
    window_title=three window_shows two.ppm "display 3 after display 2 drew the layers"
    next drawn resized
    has_line "resize 0"
    has_line "changed 0 0"
    has_line "resized 4 4"
    window_title=two eventually layered two-320.ppm near-320x240.ppm || fail "display 2 shows no layers at 320 x 240"
    window_title=three window_shows two.ppm "display 3 after display 2 was resized and changed its layers"
    touch go-resized
    wait_line "freed 0 0 0"
    ;;
  shared_reopen)
    # Display 2 adds a brush layer to the picture; display 3 is closed and
    # opened again at once: its new window is display 2's, and its
    # ReadPixel reads the layer. Another layer, and display 3 switched to
    # full screen at once (the picture centred on the black screen, over
    # display 2's window): the same, and back in a window.
    make_pattern -fill '#e0e020' -draw 'rectangle 30,40 69,69' -write reopened.ppm \
      -draw 'rectangle 100,20 139,49' both.ppm
    convert both.ppm -background black -extent 800x600-320-240 -depth 8 full.ppm || fail "no full.ppm"
    layer=$((0xE0E020))
    start_applet display_size_shared_reopen shown
    next shown reopened
    has_line "closed 0"
    has_line "opened 0"
    has_line "read $layer"
    window_title=two window_shows reopened.ppm "display 2 after it added the layer"
    shot two.ppm || fail "display 2 not read back"
    window_title=three window_shows two.ppm "display 3 closed and opened again after the layer"
    next reopened full
    has_line "switched 0"
    has_line "read $layer $layer"
    window_title=three window_shows full.ppm "display 3 switched to full screen after the second layer"
    next full windowed
    has_line "back 0"
    window_title=two window_shows both.ppm "display 2 after the full screen"
    shot two.ppm || fail "display 2 not read back"
    window_title=three window_shows two.ppm "display 3 back in a window"
    touch go-windowed
    wait_line "freed 0 0 0"
    ;;
  *) fail "unknown case" ;;
esac
wait "$player_pid"
status=$?
player_pid=
[ "$status" = 0 ] || fail "exit status $status"
no_size_events
exit 0
