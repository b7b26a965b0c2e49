#!/bin/bash
# The player's window read back whole and matched against pictures, for the
# e2e scripts that check a window step by step. The pictures are binary PPM
# files (ppm.py writes them, ImageMagick's convert makes them from a drawing
# or another file with "-depth 8 NAME.ppm"): a read-back window is the same
# picture when its file is the same byte for byte, so one `cmp` compares
# size and pixels, and only a failure starts ImageMagick's compare to count
# the pixels that differ.
# usage (sourced after player_case.sh): . window_pictures.sh
#   find_window        sets $window to the window titled $window_title
#                      ("Quazelite" unless set); status 1 when there is none
#   shot FILE          the window read back as FILE (PPM)
#   shows PICTURE      the window is PICTURE now (reads it back as shot.ppm)
#   window_shows PICTURE TEXT
#                      waits until the window shows PICTURE; fails the case
#                      with TEXT and the count of pixels that differ
#   nearest SOURCE OUT WxH [SOURCE OUT WxH]...
#                      each SOURCE scaled to its nearest pixels at WxH as the
#                      player's raster does (nearest_scale.py), one start
find_window() {
  local line title="\"${window_title:-Quazelite}\": ("
  window=
  # The first line that names the window; read here, not by a pipeline of
  # grep, awk and head at every look.
  while IFS= read -r line; do
    [[ $line == *"$title"* ]] || continue
    read -r window _ <<<"$line"
    break
  done < <(xwininfo -root -tree 2>/dev/null)
  [ -n "$window" ]
}
shot() { convert "x:$window" -depth 8 "ppm:$1" 2>/dev/null; }
shows() {
  shot_taken=
  find_window && shot shot.ppm && shot_taken=1 && cmp -s shot.ppm "$1"
}
window_shows() {
  eventually shows "$1" && return 0
  [ -n "$shot_taken" ] || fail "$2: no window"
  fail "$2: $(compare -metric AE shot.ppm "$1" null: 2>&1) pixels differ from $1"
}
nearest() { python3 "$e2e_dir/nearest_scale.py" "$@" || fail "no nearest pictures ($*)"; }
