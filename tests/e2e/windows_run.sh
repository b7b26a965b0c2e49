#!/bin/bash
# Windows as a desktop user meets them, on an 800 x 600 screen without a
# window manager ("bare") and under openbox ("managed"): windows made anew
# show their picture, a covered double-buffered display comes back with the
# frame flipped last, positions survive full screen, the window manager's
# minimise and a user's resize (at once or step by step) reach the display
# as they should, HideDisplay and ShowDisplay in any rhythm leave the state
# and the window as the script asked (also on a window made anew by a
# switch to full screen and back, the script's or the user's), and a
# Latin-1 title is WM_NAME's text. The windows are driven with xdotool and
# read back whole from the X server.
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb -screen 800x600x24 windows_run.sh PLAYER APPLETDIR CASE WM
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
require_tools xwininfo xprop xdotool convert compare cmp
left=0 top=0
if [ "$wm" = managed ]; then
  require_tools openbox
  start_openbox "$scratch"
  pids+=("$wm_pid")
  wait_openbox || fail "openbox did not start"
fi

# Waits for an output line of the player.
wait_line() { eventually grep -qxF -- "$1" "$scratch/out" || fail "no \"$1\""; }
# Runs a copy of the applet here: its steps wait for files beside it.
start_applet() {
  local name=$1
  shift
  cp "$applets/$name.qza" .
  start_player "$name.qza" "$@"
}
# Lets the script go on past its step NAME.
go() { : >"go-$1"; }
# The player's window now (a window made anew has another id): find_window
# (window_pictures.sh).
# The window's place: "X Y WIDTH HEIGHT".
geometry() {
  xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}
at_place() { find_window && [ "$(geometry)" = "$1" ]; }
# The window's map state: IsViewable, IsUnMapped or IsUnviewable.
map_state() { xwininfo -id "$window" | awk '/Map State:/ {print $3}'; }
# The script's state and the window agree: "1" shown, "2" hidden.
window_state() {
  local want=IsViewable
  [ "$1" = 2 ] && want=IsUnMapped
  eventually bash -c "xwininfo -id $window | grep -q 'Map State: $want'" || fail "the window is $(map_state), not $want"
}
# Waits for an output line printed after the first LINES lines.
wait_line_after() { eventually bash -c "tail -n +$(($1 + 1)) '$scratch/out' | grep -qxF -- '$2'" || fail "no \"$2\""; }
placed_at() { eventually at_place "$1" || fail "the window is at $(geometry), not $1"; }
# The user minimises the window and restores it (without a window manager,
# a client unmaps and maps it): the script hears both and the state follows.
user_minimise_restore() {
  local lines
  lines=$(wc -l <out)
  if [ "$wm" = managed ]; then xdotool windowminimize "$window"; else xdotool windowunmap "$window"; fi
  wait_line_after "$lines" "HideWindow 2"
  window_state 2
  lines=$(wc -l <out)
  if [ "$wm" = managed ]; then xdotool windowactivate "$window"; else xdotool windowmap "$window"; fi
  wait_line_after "$lines" "ShowWindow 1"
  window_state 1
}
# The applet's HideDisplay and ShowDisplay at the test's word ("user", then
# "hidden"), each answered with its code and the state that follows.
script_hide_show() {
  go user
  wait_line "hidden 0 2"
  window_state 2
  go hidden
  wait_line "shown 0 1"
  window_state 1
}
# The whole window against a picture once the drawing has reached it:
# window_shows (window_pictures.sh).
# The frame openbox puts around a window: its left and top.
frame() {
  [ "$wm" = managed ] || return 0
  eventually bash -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q '='" || fail "no frame extents"
  read -r left _ top _ <<<"$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')"
}

case $case_name in
  remade)
    # The picture with its brush layer, windowed (640 x 480) and full screen
    # (centred on the black 800 x 600 monitor).
    convert -size 640x480 xc:'#204060' -fill '#e02020' -draw 'rectangle 40,30 239,129' \
      -fill '#20c040' -draw 'rectangle 400,300 479,359' -depth 8 -write want.ppm \
      -background black -extent 800x600-80-60 full.ppm
    start_applet windows_remade shown
    window_shows want.ppm "the first window"
    go shown
    wait_line full
    window_shows full.ppm "ChangeDisplayMode(2)"
    go full
    wait_line window
    window_shows want.ppm "ChangeDisplayMode(1)"
    go window
    wait_line toggle
    # Alt+Return by the key's code: xdotool's search for the keysym Alt_L
    # can find a key that gives it only with Shift.
    xdotool keydown 64 key Return keyup 64
    window_shows full.ppm "Alt+Return to full screen"
    xdotool keydown 64 key Return keyup 64
    window_shows want.ppm "Alt+Return to a window"
    go toggle
    wait_line sizeable
    grep -qxF "layers 1" out || fail "the reopening option switched layers off"
    window_shows want.ppm "SetDisplayAttributes({sizeable = 1})"
    go sizeable
    ;;
  double)
    # The frame flipped last; the one drawn after it is never shown.
    convert -size 640x480 xc:'#204060' -fill '#e02020' -draw 'rectangle 40,30 239,129' -depth 8 -write want.ppm \
      -background black -extent 800x600-80-60 full.ppm
    start_applet windows_double flipped
    window_shows want.ppm "the flipped frame"
    # Another program's window over it, then gone.
    read -r wx wy _ <<<"$(geometry)"
    xmessage -geometry 300x200+$((wx + 100))+$((wy + 100)) "covering" &
    cover=$!
    pids+=($cover)
    eventually bash -c "xwininfo -root -tree | grep -q xmessage" || fail "no covering window"
    sleep 0.5
    end_job "$cover"
    window_shows want.ppm "uncovered"
    go flipped
    wait_line full
    grep -qxF "0 1244" out || fail "double buffering did not end with the switch"
    window_shows full.ppm "full screen after double buffering"
    go full
    ;;
  place)
    # A window at 100, 80 (its frame's corner) comes back there from full
    # screen; moved to 50, 40 while full screen it comes back there.
    start_applet windows_place placed
    frame
    placed_at "$((100 + left)) $((80 + top)) 400 300"
    go placed
    wait_line full
    grep -qxF "full 100 80" out || fail "full screen lost the window's position"
    placed_at "0 0 800 600"
    go full
    wait_line back
    grep -qxF "back 100 80" out || fail "the window did not come back at 100, 80"
    placed_at "$((100 + left)) $((80 + top)) 400 300"
    go back
    wait_line moved
    grep -qxF "moved 50 40" out || fail "MoveDisplay in full screen was not kept"
    placed_at "0 0 800 600"
    go moved
    wait_line window
    grep -qxF "window 50 40" out || fail "the window did not come back at 50, 40"
    placed_at "$((50 + left)) $((40 + top)) 400 300"
    go window
    wait_line user
    if [ "$wm" = managed ]; then
      # Minimised by the window manager and shown again.
      xdotool windowminimize "$window"
      wait_line "HideWindow 2"
      xdotool windowactivate "$window"
      wait_line "ShowWindow 1"
      # openbox animates the restore, moving the frame from the task bar's
      # corner back to its place: a user resizes the window once it is there.
      placed_at "$((50 + left)) $((40 + top)) 400 300"
    fi
    # Resized by the user: the frame stays where it is.
    lines=$(wc -l <out)
    xdotool windowsize "$window" 300 200
    wait_line "SizeWindow 300 200 300"
    wait_line "sized 50 40"
    placed_at "$((50 + left)) $((40 + top)) 300 200"
    sleep 0.5
    if tail -n +$((lines + 1)) out | grep -q MoveWindow; then fail "the resize posted a move"; fi
    placed_at "$((50 + left)) $((40 + top)) 300 200"
    go user
    ;;
  resize_scaled | resize_plain)
    # Resized by the user to 480 x 240: the picture fills the window twice
    # its size, each of its pixels a 2 x 2 block. The scaled display keeps
    # its width of 240; the plain one takes the new one.
    convert -size 240x120 xc:'#204060' -fill '#e02020' -draw 'rectangle 20,10 119,59' \
      -fill '#20c040' -draw 'rectangle 200,100 239,119' -scale 200% -depth 8 want.ppm
    width=480
    [ "$case_name" = resize_scaled ] && width=240
    start_applet "windows_$case_name" shown
    xdotool windowsize "$window" 480 240
    eventually grep -qx "SizeWindow [0-9]* [0-9]* $width" out || fail "no size event with the width $width"
    window_shows want.ppm "after the resize"
    go done
    ;;
  resize_steps)
    # Resized by the user step by step, growing and shrinking as a dragged
    # corner does: after each step the window shows the picture of the step
    # before scaled to its nearest pixels at the new size, whole (a window
    # keeps its shared image across the steps, and an exposure that came
    # with the new size is shown by the resize's own refresh).
    require_tools python3
    convert -size 240x120 xc:'#204060' -fill '#e02020' -draw 'rectangle 20,10 119,59' \
      -fill '#20c040' -draw 'rectangle 200,100 239,119' -depth 8 step-240x120.ppm
    sizes=(264x132 300x150 330x165 282x141 250x125 316x158)
    # Each step's picture from the one before, all in one start.
    steps=() before=240x120
    for size in "${sizes[@]}"; do
      steps+=("step-$before.ppm" "step-$size.ppm" "$size")
      before=$size
    done
    nearest "${steps[@]}"
    start_applet windows_resize_plain shown
    for size in "${sizes[@]}"; do
      w=${size%x*} h=${size#*x}
      xdotool windowsize "$window" "$w" "$h"
      eventually grep -qx "SizeWindow $w $h $w" out || fail "no size event for $size"
      window_shows "step-$size.ppm" "at $size"
    done
    go done
    ;;
  showhide_script)
    # The display opened, hidden and shown by the script between its steps:
    # every command succeeds and the state is the one the script asked
    # for, whatever notifications of the window come late. Then hidden and
    # shown with no event pass between: a window manager that took the
    # minimise only after the show would minimise the window shown last.
    touch mode-script
    start_applet windows_showhide hidden
    want=$(printf '%s\n' "hide 0 0 0 0 0 0 0 0 0 0 0 0 0 2" "show 0 1" "steps 1")
    for _ in $(seq 20); do want+=$(printf '\n%s\n%s' "pair 0 2 0 1" "after 1"); done
    want+=$(printf '\n%s\n%s' "hidden 0 2" hidden)
    [ "$(cat out)" = "$want" ] || fail "the script's states differ"
    window_state 2
    go hidden
    wait_line shown
    grep -qxF "shown 0 1" out || fail "ShowDisplay after the last hide"
    window_state 1
    go shown
    ;;
  showhide_steps)
    # 400 steps 8 ms apart that hide and show the display in turn; then the
    # window manager's (without one, a client's) minimise and restore still
    # reach the display. A window shown again shows its picture.
    convert -size 320x200 xc:'#204060' -depth 8 want.ppm
    start_applet windows_showhide user
    grep -qxF "steps 0 1" out || fail "the steps failed or left the state wrong"
    window_state 1
    window_shows want.ppm "after the steps"
    user_minimise_restore
    lines=$(wc -l <out)
    script_hide_show
    window_shows want.ppm "ShowDisplay"
    # The script's own requests post what they did before: the window
    # manager's minimise and restore that answer them; without one, nothing.
    if [ "$wm" = managed ]; then
      wait_line_after "$lines" "HideWindow 2"
      wait_line_after "$lines" "ShowWindow 1"
    else
      sleep 0.5
      if tail -n +$((lines + 1)) out | grep -q Window; then fail "HideDisplay or ShowDisplay posted a window event"; fi
    fi
    go shown
    ;;
  modehide_script)
    # Every window the display is given anew (full screen and back, an
    # option that reopens it, CloseDisplay and OpenDisplay), hidden by the
    # script before the event pass that brings the new window's map, and
    # shown: every command succeeds and the state is the script's last
    # request after each pass. Full screen keeps its window on the monitor.
    convert -size 320x200 xc:'#204060' -depth 8 want.ppm
    touch mode-script
    start_applet windows_modehide hidden
    shown=$(printf '%s\n' "show 0 1" "passes 1 1 1 1 1")
    hidden="passes 2 2 2 2 2"
    want=$(printf '%s\n' "full 0 0 2" "$hidden" "$shown" "window 0 0 2" "$hidden" "$shown" \
      "pair 0 0 0 1" "passes 1 1 1 1 1" "pair 0 0 0 1" "passes 1 1 1 1 1" "reopened 0 0 2" "$hidden" "$shown" \
      "opened 0 0 0 2" "$hidden" "$shown" "hidden 0 2" hidden)
    [ "$(cat out)" = "$want" ] || fail "the script's states differ"
    # The window made last.
    find_window || fail "no window"
    window_state 2
    go hidden
    wait_line shown
    grep -qxF "shown 0 1" out || fail "ShowDisplay after the last hide"
    window_state 1
    window_shows want.ppm "the window shown at the end"
    go shown
    ;;
  modehide_user)
    # The user's Alt+Return to full screen and back, the display hidden by
    # the script in the dispatch of each switch's event: the state is the
    # script's after each pass. Then the window manager's (without one, a
    # client's) minimise and restore of the window still reach the display.
    convert -size 320x200 xc:'#204060' -depth 8 want.ppm
    start_applet windows_modehide toggle
    # Alt+Return by the key's code once the script waits for it (its
    # "toggle" line): xdotool's search for the keysym Alt_L can find a key
    # that gives it only with Shift.
    switched() {
      local lines
      lines=$(wc -l <out)
      xdotool keydown 64 key Return keyup 64
      wait_line_after "$lines" "switched $1 0 2"
    }
    switched 2
    eventually bash -c "[ \$(grep -cxF toggle out) = 2 ]" || fail "no second toggle"
    switched 1
    wait_line user
    shown=$(printf '%s\n' "show 0 1" "passes 1 1 1 1 1")
    want=$(printf '%s\n' toggle "switched 2 0 2" "passes 2 2 2 2 2" "$shown" toggle "switched 1 0 2" \
      "passes 2 2 2 2 2" "$shown" user)
    [ "$(cat out)" = "$want" ] || fail "the script's states differ"
    # The window made last.
    find_window || fail "no window"
    window_state 1
    window_shows want.ppm "the window after the switches"
    user_minimise_restore
    script_hide_show
    window_shows want.ppm "ShowDisplay at the end"
    go shown
    ;;
  latin1)
    # WM_NAME holds the Latin-1 bytes whole; there is no UTF-8 name.
    cp "$applets/windows_latin1.qza" .
    env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
      windows_latin1.qza </dev/null >"$scratch/out" 2>&1 &
    player_pid=$!
    wait_line titled
    window=$(xdotool search --name '^Caf' | head -1)
    [ -n "$window" ] || fail "no window titled Caf..."
    name=$(xprop -id "$window" -f WM_NAME 8x WM_NAME _NET_WM_NAME)
    want=$(printf '%s\n' 'WM_NAME(STRING) = 0x43, 0x61, 0x66, 0xe9, 0x20, 0xc0' '_NET_WM_NAME:  not found.')
    [ "$name" = "$want" ] || fail "name properties: $name"
    go done
    ;;
  *) fail "unknown case" ;;
esac
wait "$player_pid"
status=$?
player_pid=
[ "$status" = 0 ] || fail "exit status $status"
exit 0
