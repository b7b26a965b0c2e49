#!/bin/bash
# Runs the player as a process on built applets: exit status and output of
# End, DebugPrint and Error, container and body errors, "QZZ" twins and
# linked players. From a scratch folder with LANG=C, HOME in the scratch
# folder, the private Xvfb server of qzxvfb for the windows and standard
# input from /dev/null.
# usage: qzxvfb applet_run.sh PLAYER QZAPPLET APPLETDIR CASE
set -u
player=$1
builder=$2
applets=$3
case_name=$4
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
. "$e2e_dir/../support/openbox.sh"
require_tools xwininfo

expect() {  # status, line (or "")
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
  [ -z "$2" ] || grep -qxF -- "$2" <<<"$out" || fail "no line \"$2\""
}

no_temp_left() {
  [ -z "$(ls -A "$scratch/tmp")" ] || fail "temporary files left: $(ls -A "$scratch/tmp")"
}

body() {  # description lines -> b.qza
  printf '%s\n' "$@" >b.applet
  "$builder" build b.applet b.qza || fail "builder failed"
}

case $case_name in
  end5) play "$applets/end5.qza"; expect 5 "" ;;
  end300) play "$applets/end300.qza"; expect 44 "" ;;
  return) play "$applets/return.qza"; expect 0 ""; [ -z "$out" ] || fail "unexpected output" ;;
  debugprint) play "$applets/debugprint.qza"; expect 0 "hi 1" ;;
  error) play "$applets/error.qza"; expect 1 "error.qzs:3: boom" ;;
  numeric_loop) play "$applets/modmix.qza"; expect 0 "37142859" ;;
  argerr) play "$applets/argerr.qza"; expect 1 "argerr.qzs:7: Too many arguments for this function!" ;;
  string_math)
    # String and math commands with their results printed; two failing
    # calls hand back their error codes as values and the run goes on.
    play "$applets/strmath.qza"; expect 0 ""
    [ "$out" = $'world hello 1\n 1.41|ffffffff\n14 2 7 $FFFFFFFF 5\n1186 1089 0 3\nNil' ] || fail "wrong output"
    ;;
  qzz_twins)
    for a in end5:5 end300:44 return:0 debugprint:0 error:1; do
      name=${a%%:*}
      play "$applets/$name.qza"; plain_out=$out; plain_status=$status
      play "$applets/$name-z.qza"
      [ "$status" -eq "$plain_status" ] || fail "$name-z: status $status, plain $plain_status"
      [ "$out" = "$plain_out" ] || fail "$name-z: output differs from the plain applet"
      no_temp_left
    done
    ;;
  qzz_oversize)
    # A compressed applet whose stream inflates past the plain size it
    # declares is refused, and its temporary copy goes at shutdown.
    cp "$applets/debugprint-z.qza" z.qza
    printf '\000\000\000\010' | dd of=z.qza bs=1 seek=4 conv=notrunc status=none
    play z.qza; expect 1 "Error: Unknown compression format!"
    no_temp_left
    ;;
  bad_magic)
    printf 'QZA\001xxxxxxxx' >bad.qza
    play bad.qza; expect 1 "Error: bad.qza is no Quazelite applet!"
    ;;
  short_file)
    printf 'QZA' >short.qza
    play short.qza; expect 1 "Error: Could not read all characters from file!"
    ;;
  missing_file)
    play missing.qza; expect 1 "Error: File $scratch/missing.qza does not exist!"
    ;;
  loading_line)
    cp "$applets/return.qza" r.qza
    run "$player" -DEBUGDEVICE stdout r.qza
    expect 0 "Loading applet r.qza... done"
    ;;
  startup_progress)
    # Without QUIET: the applet line, the display line and "And Action!",
    # in this order, after the banner; with QUIET none of them.
    cp "$applets/return.qza" r.qza
    run "$player" -DEBUGDEVICE stdout r.qza
    expect 0 "Preparing display... done"
    progress=$(grep -xF -e "Loading applet r.qza... done" -e "Preparing display... done" -e "And Action!" <<<"$out")
    [ "$progress" = "$(printf 'Loading applet r.qza... done\nPreparing display... done\nAnd Action!')" ] \
      || fail "progress lines out of order: $progress"
    [ "$(tail -n 1 <<<"$out")" = "And Action!" ] || fail "output after \"And Action!\""
    run "$player" -DEBUGDEVICE stdout -QUIET r.qza
    expect 0 ""
    [ -z "$out" ] || fail "a quiet run printed something"
    # A display that cannot open (no X server of that name) ends the open
    # line with "failed"; the error follows on a line of its own.
    run "$player" -DEBUGDEVICE stdout -XSERVER unix:59999 r.qza
    expect 1 "Preparing display... failed"
    grep -q "^Error: " <<<"$out" || fail "no error line"
    ;;
  remember_position)
    # A display with "rememberposition" saves where it was when it closed
    # (here at the end of the run) into the applet's preferences; the next
    # run opens it there.
    play "$applets/remember.qza"; expect 0 "0 0"
    prefs="$scratch/.quazelite-kit/preferences/com.example.remember"
    [ "$(head -c 4 "$prefs" 2>/dev/null)" = "PRFS" ] || fail "no preferences file"
    play "$applets/remember.qza"; expect 0 "123 77"
    # OVERRIDEPLACEMENT, on the command line or in the options file: the
    # display opens as declared, and still saves where it was.
    play -OVERRIDEPLACEMENT "$applets/remember.qza"; expect 0 "0 0"
    cp "$applets/remember.qza" r.qza
    printf 'OverridePlacement = yes\n' >r.ini
    play r.qza; expect 0 "0 0"
    rm r.ini
    play r.qza; expect 0 "123 77"
    # A broken preferences file is left alone: the display opens as declared.
    printf 'JUNK' >"$prefs"
    play "$applets/remember.qza"; expect 0 "0 0"
    [ "$(cat "$prefs")" = "JUNK" ] || fail "a broken preferences file was overwritten"
    ;;
  debug_output)
    # DEBUGOUTPUT traces every command call with its arguments, given on the
    # command line or in the options file; without it nothing is traced.
    cp "$applets/displaysize.qza" d.qza
    trace='Now calling getattribute() with arguments #1=(NUMBER)21 #2=(NUMBER)0 #3=(NUMBER)0 '
    play d.qza; expect 65 ""
    grep -qF "Now calling" <<<"$out" && fail "traced without DEBUGOUTPUT"
    play -DEBUGOUTPUT d.qza; expect 65 "$trace"
    grep -qxF "Now calling end() with arguments #1=(NUMBER)65 " <<<"$out" || fail "End not traced"
    printf 'DebugOutput = true\n' >d.ini
    play d.qza; expect 65 "$trace"
    ;;
  no_mouse_hook)
    # An applet that handles pointer motion has a pointer-watch thread on
    # its X connection; with NOMOUSEHOOK, on the command line or in the
    # options file, none starts (it would have by the time the applet says
    # it watches).
    watching() { grep -qx qz-pointer /proc/"$player_pid"/task/*/comm 2>/dev/null; }
    cp "$applets/pointerwatch.qza" p.qza
    start_player p.qza watching
    eventually watching || fail "no pointer-watch thread without NOMOUSEHOOK"
    stop_player
    start_player p.qza watching -NOMOUSEHOOK
    watching && fail "a pointer-watch thread with NOMOUSEHOOK"
    stop_player
    printf 'NoMouseHook = yes\n' >p.ini
    start_player p.qza watching
    watching && fail "a pointer-watch thread with NoMouseHook in the options file"
    stop_player
    ;;
  window_percent)
    # WINWIDTH and WINHEIGHT in percent are shares of the declared size
    # (the default display's 640 x 480), on the command line and in the
    # options file; SCALEWIDTH and SCALEHEIGHT in percent shares of the
    # display's size.
    cp "$applets/winsize.qza" w.qza
    play -WINWIDTH 50% -WINHEIGHT 25% w.qza; expect 0 "320 120 320 120"
    printf 'WinWidth = 50%%\nWinHeight = 200%%\n' >w.ini
    play w.qza; expect 0 "320 960 320 960"
    rm w.ini
    play -AUTOSCALE -SCALEWIDTH 50% -SCALEHEIGHT 150% w.qza; expect 0 "640 480 320 720"
    ;;
  fullscreen_state)
    # A full-screen display tells the window manager (openbox here) so:
    # -FULLSCREEN, with -ALWAYSONTOP also above the others, FullScreen in
    # the options file, and a display opened with {mode = "fullscreen"}.
    require_tools openbox xprop
    start_openbox "$scratch"
    pids+=("$wm_pid")
    wait_openbox || fail "openbox did not start"
    full="_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN"
    state_is() {
      local state
      state=$(xprop -id "$window" _NET_WM_STATE)
      [ "$state" = "$1" ] || fail "state \"$state\", expected \"$1\""
    }
    cp "$applets/waitmouse.qza" w.qza
    start_player w.qza "" -FULLSCREEN
    state_is "$full"
    stop_player
    start_player w.qza "" -FULLSCREEN -ALWAYSONTOP
    state_is "$full, _NET_WM_STATE_ABOVE"
    stop_player
    printf 'FullScreen = yes\n' >w.ini
    start_player w.qza
    state_is "$full"
    stop_player
    window_title=Full start_player "$applets/fullstate.qza" open
    state_is "$full, _NET_WM_STATE_ABOVE"
    stop_player
    ;;
  fullscreenscale_window)
    # -FULLSCREENSCALE (or FullScreenScale in the options file): the
    # default 640 x 480 display scaled to a borderless window that covers
    # the 1024 x 768 screen, in the full-screen state.
    require_tools xprop
    cp "$applets/waitmouse.qza" w.qza
    covers() {
      local info
      info=$(xwininfo -id "$window")
      for want in "Absolute upper-left X:  0" "Absolute upper-left Y:  0" "Width: 1024" "Height: 768"; do
        grep -qF "$want" <<<"$info" || fail "window is not \"$want\": $info"
      done
      [ "$(xprop -id "$window" _NET_WM_STATE)" = "_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN" ] \
        || fail "not in the full-screen state"
    }
    start_player w.qza "" -FULLSCREENSCALE
    covers
    stop_player
    printf 'FullScreenScale = yes\n' >w.ini
    start_player w.qza
    covers
    stop_player
    ;;
  body_errors)
    body 'version 7 1' 'title "x"'
    play b.qza; expect 1 "Error: Unexpected end of file!"
    body 'version 7 1' 'bytes 24'
    play b.qza; expect 1 "Error: Unknown section in applet!"
    body 'version 7 2' "chunk \"$applets/../../tests/applets/return.qzs\""
    # The message text comes from the catalog's entry for the code.
    play b.qza; expect 1 ""
    grep -q "^Error: This applet requires " <<<"$out" || fail "no version message"
    ;;
  setconstants)
    # The constants exist before the main chunk loads: redefining one fails.
    play -SETCONSTANTS 'a=1|b=[x]]y]|a=2' "$applets/return.qza"
    expect 1 ""
    grep -qF "a" <<<"$out" || fail "no detail"
    play -SETCONSTANTS 'a=1|b=[x]]y]' "$applets/return.qza"; expect 0 ""
    play -SETCONSTANTS 'a|' "$applets/return.qza"; expect 1 ""
    ;;
  linked)
    "$builder" link "$player" "$applets/error.qza" linked || fail "link failed"
    printf 'DebugDevice = stdout\nTempDir = "%s"\n' "$scratch/tmp" >linked.ini
    run ./linked
    expect 1 "error.qzs:3: boom"
    grep -qF "QuazelitePlayer" <<<"$out" && fail "banner printed by a linked player"
    "$builder" link "$player" "$applets/end5.qza" linked5 --empty-block || fail "link failed"
    run ./linked5; expect 5 ""
    # Started through PATH from another folder, the player still finds itself.
    mkdir elsewhere
    out=$(cd elsewhere && env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 PATH="$scratch:$PATH" linked5 \
          </dev/null 2>&1)
    status=$?
    expect 5 ""
    ;;
  linked_plugins)
    printf 'plug-in bytes' >plug.bin
    "$builder" link "$player" "$applets/end5.qza" linked --plugin one=plug.bin --plugin two=plug.bin --compressed \
      || fail "link failed"
    printf 'TempDir = "%s"\n' "$scratch/tmp" >linked.ini
    run ./linked; expect 5 ""
    no_temp_left
    "$builder" link "$player" "$applets/end5.qza" evil --plugin ../x=plug.bin || fail "link failed"
    printf 'DebugDevice = stdout\nTempDir = "%s"\n' "$scratch/tmp" >evil.ini
    run ./evil; expect 1 ""
    [ -e "$scratch/x.qzp" ] && fail "member escaped the folder"
    no_temp_left
    ;;
  platform_layer)
    # The start-up initialises the platform layer: a timer that fires runs
    # its callback (End(7)) instead of killing the player with its signal,
    # and the optional X libraries are bound, so XRandR lists the one mode of
    # the server.
    play "$applets/timeout.qza"; expect 7 ""
    play "$applets/displaymodes.qza"; expect 0 "1024 768"
    ;;
  command_codes)
    # Failing monitor and menu commands hand back their error codes: as the
    # first result of a call that asks for it, to GetLastError with
    # ExitOnError off and to a RaiseOnError handler (the applet ends with
    # End(3) after printing them).
    play "$applets/cmdcodes.qza"; expect 3 ""
    [ "$out" = $'1557\n1237\n1545\n1537\n1344\n1544\n1537\n1537 FreeMenu' ] || fail "wrong codes"
    ;;
  event_commands)
    # Label events, input queries and window commands of the event and
    # display libraries as the player registers them: three refused calls
    # hand back their codes, the queries answer on the default window, and
    # the run ends with End(4).
    play "$applets/eventcmds.qza"; expect 4 ""
    [ "$out" = $'1055\n1055\n1055\nfalse false 0' ] || fail "wrong output"
    ;;
  instruction_errors)
    # An error raised by an instruction of the main chunk is reported at the
    # instruction's line (2 here), as a failing command's error would be.
    # Each row: the message, then the constants, the instructions of line 1
    # and those of line 2, separated by "|".
    rows=(
      'Division by zero!|.const 1 .const 0|LOADK 0 k0|DIV 0 0 k1'
      'Wrong operator!|.const 1|NEWTABLE 0 0 0|ADD 1 0 k0'
      'Cannot concatenate these values!|.const "a"|NEWTABLE 0 0 0 ; LOADK 1 k0|CONCAT 2 0 1'
      'Cannot compare a number with a string!|.const "a" .const 1|LOADK 0 k0|LT 0 k0 k1 ; JMP 0'
      'Table nothere{} not found!|.const "nothere" .const 1|GETGLOBAL 0 k0|GETTABLE 1 0 k1'
      'Function nofunc() not found!|.const "nofunc"|GETGLOBAL 0 k0|CALL 0 1 1'
      'Value expected!|.const 1 .const "x"|LOADK 0 k0 ; LOADK 1 k1 ; LOADK 2 k0|FORLOOP 0 0'
      'Return without Gosub!|.const 1|LOADK 0 k0|RETURN 0 1 1'
    )
    for row in "${rows[@]}"; do
      IFS='|' read -r message consts line1 line2 <<<"$row"
      {
        printf '.function\n.source "test.qzs"\n.registers 4\n'
        sed -e 's/ \.const/\n.const/g' <<<"$consts"
        printf '.line 1\n'
        sed -e 's/ ; /\n/g' <<<"$line1"
        printf '.line 2\n'
        sed -e 's/ ; /\n/g' <<<"$line2"
        printf '.line 3\nRETURN 0 1 0\n.end\n'
      } >test.qzs
      body 'version 7 1' 'sourcemap "test.qzs" 1 10 0' 'chunk "test.qzs"'
      play b.qza; expect 1 "test.qzs:2: $message"
    done
    ;;
  host_attributes)
    # Colour depth and resolution come from the platform, for the first
    # display and for one the script creates; NATIVE sizes the display to
    # its monitor (the 1024 x 768 server).
    play "$applets/hostattrs.qza"; expect 0 ""
    [ "$out" = $'32 72 72\n72 72\n1024 768' ] || fail "wrong answers"
    ;;
  latin1_output)
    # An applet of version 6.5 has ISO-8859-1 texts: its DebugPrint and its
    # error report reach standard output as UTF-8.
    play "$applets/latin1.qza"; expect 1 ""
    [ "$out" = $'caf\xc3\xa9\nlatin1.qzs:2: caf\xc3\xa9' ] || fail "not UTF-8: $(od -c <<<"$out")"
    ;;
  no_x_server)
    # Without a server the error names the one that was tried: the -XSERVER
    # option, else DISPLAY, else that DISPLAY is not set.
    cp "$applets/return.qza" r.qza
    play -XSERVER unix:59999 r.qza; expect 1 "Error: Cannot open X display unix:59999!"
    run env DISPLAY=:59998 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" r.qza
    expect 1 "Error: Cannot open X display :59998!"
    run env -u DISPLAY "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" r.qza
    expect 1 "Error: Cannot open X display (DISPLAY is not set)!"
    ;;
  display_size)
    # The default display is 640 x 480: 640 / 10 + 480 / 480.
    play "$applets/displaysize.qza"; expect 65 ""
    ;;
  default_window)
    # With no display declared the player opens one 640 x 480 window titled
    # "Quazelite"; the applet then waits for a click and is stopped here.
    env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
      "$applets/waitmouse.qza" </dev/null >"$scratch/out" 2>&1 &
    player_pid=$!
    window=
    for _ in $(seq 1 600); do
      window=$(xwininfo -root -tree 2>/dev/null | grep -F '"Quazelite": (')
      [ -n "$window" ] && break
      kill -0 "$player_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$player_pid" 2>/dev/null; alive=$?
    end_job "$player_pid"
    status=$?
    player_pid=
    out=$(cat "$scratch/out")
    [ "$alive" -eq 0 ] || fail "the player did not wait for the click"
    [ -n "$window" ] || fail "no window titled \"Quazelite\""
    [ "$(grep -c . <<<"$window")" -eq 1 ] || fail "more than one window: $window"
    grep -qE ' 640x480[+-]' <<<"$window" || fail "window is not 640x480: $window"
    ;;
  window_title)
    require_tools xprop
    # The name properties of the default window: a plain title is STRING
    # text in WM_NAME and WM_ICON_NAME and UTF-8 in _NET_WM_NAME, with the
    # machine and the locale beside them and no class.
    start_player "$applets/waitmouse.qza"
    props=$(xprop -id "$window" WM_NAME WM_ICON_NAME WM_CLASS _NET_WM_NAME _NET_WM_ICON_NAME WM_LOCALE_NAME \
      WM_CLIENT_MACHINE)
    expected=$(printf '%s\n' 'WM_NAME(STRING) = "Quazelite"' 'WM_ICON_NAME(STRING) = "Quazelite"' \
      'WM_CLASS:  not found.' '_NET_WM_NAME(UTF8_STRING) = "Quazelite"' \
      '_NET_WM_ICON_NAME(UTF8_STRING) = "Quazelite"' 'WM_LOCALE_NAME(STRING) = "C"' \
      "WM_CLIENT_MACHINE(STRING) = \"$(uname -n)\"")
    [ "$props" = "$expected" ] || fail "plain title properties: $props"
    end_job "$player_pid"
    player_pid=
    # A title beyond Latin-1 ("Café €"): its UTF-8 bytes in _NET_WM_NAME,
    # compound text in WM_NAME for window managers that read only that.
    env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
      "$applets/wintitle.qza" </dev/null >"$scratch/out" 2>&1 &
    player_pid=$!
    window=
    for _ in $(seq 1 2400); do
      if grep -qxF titled "$scratch/out"; then
        window=$(xwininfo -root -children 2>/dev/null | grep -E ' 640x480[+-]' | awk '{print $1}')
        [ -n "$window" ] && break
      fi
      kill -0 "$player_pid" 2>/dev/null || break
      sleep 0.05
    done
    [ -n "$window" ] || fail "no window after the title was set"
    utf8=$(xprop -id "$window" -notype -f _NET_WM_NAME 8x _NET_WM_NAME)
    [ "$utf8" = "_NET_WM_NAME = 0x43, 0x61, 0x66, 0xc3, 0xa9, 0x20, 0xe2, 0x82, 0xac" ] || fail "UTF-8 name: $utf8"
    types=$(xprop -id "$window" _NET_WM_NAME _NET_WM_ICON_NAME WM_NAME WM_ICON_NAME | sed 's/ = .*//')
    [ "$types" = $'_NET_WM_NAME(UTF8_STRING)\n_NET_WM_ICON_NAME(UTF8_STRING)\nWM_NAME(COMPOUND_TEXT)\nWM_ICON_NAME(COMPOUND_TEXT)' ] \
      || fail "name types: $types"
    ;;
  drop_files)
    # An Xdnd drop of two file URIs onto the player's window: refused while
    # the applet has no drop handler, handed to its "ondropfile" handler once
    # it has one (the handler prints the count and both names and ends).
    dropper=$(dirname "$player")/qzxdnd
    uris=("file:///tmp/My%20Notes.txt" "file:///tmp/second.png")
    start_player "$applets/waitmouse.qza"
    drop=$("$dropper" "$window" "${uris[@]}"); drop_status=$?
    end_job "$player_pid"
    player_pid=
    out=$(cat "$scratch/out"); status=0
    [ "$drop_status" -eq 3 ] && [ "$drop" = refused ] || fail "drop without a handler: $drop_status \"$drop\""

    start_player "$applets/dropfiles.qza"
    # The applet installs its handler right after its window opened: until
    # then the drop is refused, so it is offered again for a while.
    for _ in $(seq 1 50); do
      drop=$("$dropper" "$window" "${uris[@]}"); drop_status=$?
      [ "$drop_status" -eq 3 ] || break
      sleep 0.1
    done
    for _ in $(seq 1 100); do
      kill -0 "$player_pid" 2>/dev/null || break
      sleep 0.05
    done
    end_job "$player_pid"
    status=$?
    player_pid=
    out=$(cat "$scratch/out")
    [ "$drop_status" -eq 0 ] && [ "$drop" = dropped ] || fail "drop with a handler: $drop_status \"$drop\""
    expect 7 ""
    [ "$out" = $'2\n/tmp/My Notes.txt\n/tmp/second.png' ] || fail "wrong names"
    ;;
  window_icon)
    require_tools convert xprop
    # The applet's icons: a PNG of a slot's size takes the place of the
    # built-in icon of that size in "_NET_WM_ICON"; an icon of the wrong size
    # or not a picture ends the start-up with its error.
    convert -size 16x16 xc:'#FF0000' PNG32:red16.png && convert -size 48x48 xc:'#0000FF' PNG24:blue48.png \
      && convert -size 16x16 xc:'#00FF00' BMP3:green16.bmp || fail "convert failed"
    chunk="chunk \"$applets/../../tests/applets/waitmouse.qzs\""
    # Plays b.qza until its window shows and reads its "_NET_WM_ICON" into
    # the array words.
    icon_words() {
      start_player b.qza
      icon=$(xprop -id "$window" -len 1000000 -notype -f _NET_WM_ICON 32c _NET_WM_ICON)
      end_job "$player_pid"
      player_pid=
      out=$(cat "$scratch/out")
      status=0
      read -r -a words <<<"$(sed -e 's/^[^=]*= //' -e 's/,//g' <<<"$icon")"
      [ "${#words[@]}" -eq 69706 ] || fail "_NET_WM_ICON has ${#words[@]} words"
    }
    body 'version 7 1' "$chunk" 'icons' 'iconfile 16 16 0 "red16.png"' 'iconfile 48 48 0 "blue48.png"' 'iconsend'
    icon_words
    # 16 x 16 opaque red, then the 24 x 24 image; the 48 x 48 image of an
    # RGB file is opaque blue.
    [ "${words[0]} ${words[1]} ${words[2]} ${words[257]} ${words[258]}" = "16 16 4294901760 4294901760 24" ] \
      || fail "16x16 icon: ${words[*]:0:3} ... ${words[257]} ${words[258]}"
    [ "${words[1862]} ${words[1863]} ${words[1864]} ${words[4167]}" = "48 48 4278190335 4278190335" ] \
      || fail "48x48 icon: ${words[*]:1862:3}"
    # A BMP icon is read as well: opaque green.
    body 'version 7 1' "$chunk" 'icons' 'iconfile 16 16 1 "green16.bmp"' 'iconsend'
    icon_words
    [ "${words[0]} ${words[1]} ${words[2]} ${words[257]}" = "16 16 4278255360 4278255360" ] \
      || fail "16x16 BMP icon: ${words[*]:0:3} ... ${words[257]}"
    # Each icon is announced when messages are on.
    body 'version 7 1' "chunk \"$applets/../../tests/applets/return.qzs\"" 'icons' 'iconfile 16 16 0 "red16.png"' \
      'iconfile 48 48 0 "blue48.png"' 'iconsend'
    run "$player" -DEBUGDEVICE stdout -TEMPDIR "$scratch/tmp" b.qza
    expect 0 "Loading icon 16x16... done"
    expect 0 "Loading icon 48x48... done"
    body 'version 7 1' "$chunk" 'icons' 'iconfile 16 16 0 "blue48.png"' 'iconsend'
    play b.qza; expect 1 "Error: Icon dimensions are invalid!"
    printf 'not a picture' >text16.png
    body 'version 7 1' "$chunk" 'icons' 'iconfile 16 16 1 "text16.png"' 'iconsend'
    play b.qza; expect 1 'Error: Image file "16x16" is in an unknown/unsupported format!'
    ;;
  dos_files)
    # A file written, read back and a missing one giving its error as a value.
    # -NOCHDIR keeps the applet's relative names in the scratch folder.
    play -NOCHDIR "$applets/dosfiles.qza"; expect 0 "hello"; expect 0 "1045"
    [ "$(cat t.txt)" = "hello" ] || fail "t.txt holds \"$(cat t.txt)\""
    ;;
  plugins)
    # Plug-ins load at start-up from the "Plugins" folder beside the program
    # (a copy of the player here), each announced; one that fails is reported
    # and skipped; every loaded one is closed after the engine.
    kit="$applets/../test_plugins/probe.qzp"
    mkdir -p bin/Plugins || fail "mkdir failed"
    cp "$player" bin/QuazelitePlayer || fail "copy failed"
    cp "$kit" bin/Plugins/alpha.qzp && cp "$kit" bin/Plugins/_beta.qzp && cp "$kit" bin/Plugins/wrong.qzp \
      || fail "copy failed"
    printf 'name alpha\ncaps 4\n' >bin/Plugins/alpha.qzp.cfg
    printf 'name beta\ncaps 4\n' >bin/Plugins/_beta.qzp.cfg
    printf 'name other\ncaps 4\n' >bin/Plugins/wrong.qzp.cfg
    run bin/QuazelitePlayer -DEBUGDEVICE stdout -TEMPDIR "$scratch/tmp" "$applets/end5.qza"
    expect 5 "Loading plugin alpha.qzp...done"
    expect 5 "Loading plugin wrong.qzp...failed"
    expect 5 '(Reason: Error loading plugin "wrong.qzp"!)'
    grep -qF "_beta.qzp" <<<"$out" && fail "the registered plug-in was loaded"
    [ "$(cat bin/Plugins/alpha.qzp.log)" = $'InitPlugin host 7.1\nClosePlugin' ] \
      || fail "alpha's calls: $(cat bin/Plugins/alpha.qzp.log)"
    [ -e bin/Plugins/_beta.qzp.log ] && fail "beta was called"
    # Quiet: nothing printed; SKIPPLUGINS: registered, not loaded.
    rm bin/Plugins/*.log
    run bin/QuazelitePlayer -DEBUGDEVICE stdout -QUIET -SKIPPLUGINS alpha -TEMPDIR "$scratch/tmp" \
      "$applets/end5.qza"
    expect 5 ""
    [ -z "$out" ] || fail "output while quiet"
    [ -e bin/Plugins/alpha.qzp.log ] && fail "a skipped plug-in was loaded"
    ;;
  memory_blocks)
    # Values poked and peeked in both byte orders, a fill, a dump, a range
    # error as a value; a freed block's look-up ends the run.
    play "$applets/memblock.qza"; expect 1 "memblock.qzs:9: Could not find memory block 1!"
    dump="00000000: 11 22 33 44 41 41 41 00 $(printf '%24s').\"3DAAA."
    want=$(printf '%s\n' "17 1144201745" "$dump" "1146" "AAA")
    [ "${out%$'\n'*}" = "$want" ] || fail "wrong output"
    ;;
  fonts)
    # The built-in font before any SetFont, a font that does not exist as an
    # error value, then the built-in sans face's name and metrics.
    play "$applets/fonts.qza"; expect 0 ""
    [ "$out" = $'topaz 40 639\n1064\nBitstream Vera Sans 16 4 20' ] || fail "wrong output"
    ;;
  string_commands)
    # Patterns (iterator, first match, replacement by text and by function),
    # Eval, FormatStr, conversions, UTF-8 against byte counts, ToString and
    # DebugPrint texts, error codes handed back as values, and a pattern
    # error raised with its line.
    play "$applets/strings.qza"
    expect 1 'strings.qzs:17: Malformed pattern! (missing "]")'
    want=$'one two\n0 6 key val\n(a(b)c) x\nW (W) W 3\nworld hello -a-b-c- 4\nHÉLLO WÖRLD 2'
    want+=$'\n512 -3 5 255 6\n 3.14|42   |0xff|1.234568e+04|1e-05|"a\\"b\\\\\\\n"'
    want+=$'\n255 31 $FFFFFFFF 00000101 1.99 007\naGVsbG8= hello 900150983cd24fb0d6963f7d28e17f72 3421780262 1'
    want+=$'\n5 6 2 3 4\nhél HÉLLO 233 ü a;;b\nNil 1 0.1 Table: 0xX 1'
    [ "$(head -n 14 <<<"$out")" = "$want" ] || fail "wrong output"
    [[ "$(sed -n 15p <<<"$out")" =~ ^Nil\ 1\ Table:\ 0x[0-9a-f]+$ ]] || fail "wrong values line"
    [ "$(sed -n 16p <<<"$out")" = "1186 1187 1055 1055 1055 1055" ] || fail "wrong codes"
    ;;
  math_commands)
    # Bit, rounding and other math commands, random numbers within their
    # ranges, error codes handed back as values, and a raised argument error.
    play "$applets/mathrnd.qza"; expect 1 "mathrnd.qzs:7: Not enough arguments!"
    want=$'4294967295 -56 1 -1 2147483644 32769 0 2018915346\n2147483648 4294967294 1 6 2147483648'
    want+=$'\n15 2 -2 0.5 -1 5 2\n-2 -3 -2 0.25 -1 10 2'
    [ "$(head -n 4 <<<"$out")" = "$want" ] || fail "wrong output"
    read -r r1 r2 rf rs sl <<<"$(sed -n 5p <<<"$out")"
    [[ $r1 =~ ^[0-5]$ && $r2 =~ ^[0-5]$ && $rs =~ ^[0-5]$ && $sl = 12 ]] || fail "random values out of range"
    [[ $rf =~ ^(0|0\.[0-9]+|[1-9](\.[0-9]+)?e-[0-9]+)$ ]] || fail "RndF gave $rf"
    [ "$(sed -n 6p <<<"$out")" = "1055 1089 1000 1055" ] || fail "wrong codes"
    ;;
  string_latin1)
    # An applet of version 6.5 counts, cases, matches and classifies
    # ISO-8859-1 bytes; an encoding argument of 1 reads UTF-8, and text that
    # is not UTF-8 there is an error naming the argument.
    play "$applets/strlatin1.qza"; expect 1 "strlatin1.qzs:5: Invalid UTF-8 string in argument 1!"
    want=$'5 6 5 5\nHÉLLO héllo 2 3\né 233 1 4 2048 8192\n2 é|    é| éba'
    [ "$(head -n 4 <<<"$out")" = "$want" ] || fail "wrong output: $(od -c <<<"$out")"
    ;;
  toolkit_deferred)
    # A player with its window open has not loaded the GTK toolkit, ALSA,
    # the video-mode extension, Xcursor, the screen saver extension or
    # XFixes: a requester dialog, sound output, a screen mode change, a
    # pointer image, a display that keeps the screen on and a shaped window
    # or a clipboard watch bind them.
    start_player "$applets/waitmouse.qza"
    out=$(cat "$scratch/out"); status=-1
    maps=$(cat "/proc/$player_pid/maps") || fail "no memory map of the player"
    grep -q 'libX11' <<<"$maps" || fail "the map does not show the player's libraries"
    ! grep -q 'libXfixes' <<<"$maps" || fail "XFixes loaded at start-up"
    ! grep -qE 'libgtk-x11|libpango-1' <<<"$maps" || fail "GTK or Pango loaded at start-up"
    ! grep -qE 'libasound|libXxf86vm' <<<"$maps" || fail "ALSA or Xxf86vm loaded at start-up"
    ! grep -qE 'libXcursor|libXss' <<<"$maps" || fail "Xcursor or Xss loaded at start-up"
    end_job "$player_pid"; player_pid=
    # Nor does the report that there is no X server (no dialog can open, so
    # no -DEBUGDEVICE here): the loader's trace names no GTK.
    cp "$applets/return.qza" r.qza
    run env -u DISPLAY LD_DEBUG=files "$player" -QUIET -TEMPDIR "$scratch/tmp" r.qza
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    grep -q 'file=libX11' <<<"$out" || fail "no loader trace"
    ! grep -q 'file=libgtk-x11' <<<"$out" || fail "GTK loaded to report that there is no X server"
    ;;
  dos_more)
    # Packed files, a table file, a directory listed, copied, moved out of
    # and deleted, virtual files, a program waited for that sees the
    # script's environment, a bad command line as an error value, and a
    # program in the background whose end arrives as "RunFinished" with the
    # user data given to Run; the temporary file goes at the end.
    play -NOCHDIR "$applets/dosmore.qza"; expect 0 ""
    [ "$out" = $'packed data packed data packed data 35\nquaz 3\n2 1\na.txt b.txt e\nay 2\n1\n0 0 bee 3\nvirtual text 12\ndata 4\nfrom the applet\n1055\nstarted\nRunFinished sleep 0.2 7\n'"1 $scratch/tmp/" ] \
      || fail "wrong output"
    no_temp_left
    ;;
  system_commands)
    # Dates, a wait of 50 ticks (one second), a missing timer's error as a
    # value, a sort and an automatic timer's object type.
    start=$(date +%s%N)
    play "$applets/system.qza"; expect 0 ""
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    [ "$out" = $'1 59\n2\n1181\n1,2,3\n53' ] || fail "wrong output"
    [ "$elapsed" -ge 1000 ] || fail "the run took $elapsed ms, less than the wait"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
