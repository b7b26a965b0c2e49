# Helpers of the "input" lines of a golden applet (golden_run.sh): the
# applet tells where it is by its window's title (SetTitle), and the script
# waits for that title before it sends keys or moves and clicks the mouse
# with xdotool. Every wait gives up after 30 seconds with exit status 1.

# Prints the id of the window titled TITLE once there is one.
titled() {
  local end=$((SECONDS + 30)) w
  until w=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$w" ]; do
    [ $SECONDS -lt $end ] || { echo "no window titled \"$1\"" >&2; exit 1; }
    sleep 0.05
  done
  echo "$w"
}

# Runs COMMAND... every 0.2 seconds until a window is titled TITLE: input
# that the applet may miss while it is not yet waiting for it is sent again.
until_titled() {
  local title=$1 end=$((SECONDS + 30))
  shift
  until [ -n "$(xdotool search --name "^$title\$" 2>/dev/null)" ]; do
    [ $SECONDS -lt $end ] || { echo "no window titled \"$title\"" >&2; exit 1; }
    "$@"
    sleep 0.2
  done
}

# Gives each KEYSYM a keycode of its own among those the keyboard leaves
# empty, so that "xdotool key KEYSYM" presses it as a keyboard that has the
# key would: "xdotool type" instead maps one spare keycode anew for every
# character, and a client that reads several presses at once sees them
# under the mapping of the last.
bind_keysyms() {
  local free sym i=0
  mapfile -t free < <(xmodmap -pke | awk '$1 == "keycode" && NF == 3 && $2 > 8 {print $2}')
  for sym in "$@"; do
    [ $i -lt ${#free[@]} ] || { echo "no spare keycode for $sym" >&2; exit 1; }
    xmodmap -e "keycode ${free[$i]} = $sym" || exit 1
    i=$((i + 1))
  done
}
