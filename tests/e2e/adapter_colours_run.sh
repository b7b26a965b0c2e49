#!/bin/bash
# The colours a display adapter's window operations get, for every pixel
# format an adapter may install with: the headless adapter, installed with
# the format and without video bitmaps (so the player's double buffer is
# the adapter's and Cls, Box and Line draw on its window), says what it was
# handed; each colour must be the pixel of that format. No X server.
# usage: adapter_colours_run.sh PLAYER APPLET KITDIR
set -u
player=$1
applet=$2
kit=$3
case_name=adapter_colours
. "$(dirname "$0")/player_case.sh"

mkdir -p home/Plugins
cp "$player" home/QuazelitePlayer || exit 2
cp "$kit/headless.qzp" home/Plugins/headless.qzp || exit 2

# format: the Cls colour 0x778899, the Box colour 0x112233, the Line colour
# 0x445566 as pixels of the format.
table="
0 0x3a33 0x886 0x214c
1 0x4e2e 0x1882 0x3148
2 0x333a 0x8608 0x4c21
3 0x2e4e 0x8218 0x4831
4 0x7453 0x1106 0x42ac
5 0x9c4e 0x3102 0x62a8
6 0x5374 0x611 0xac42
7 0x4e9c 0x231 0xa862
8 0x778899 0x112233 0x445566
9 0x998877 0x332211 0x665544
10 0x778899 0x112233 0x445566
11 0x99887700 0x33221100 0x66554400
12 0x77889900 0x11223300 0x44556600
13 0x998877 0x332211 0x665544"

failed=0
while read -r format cls box line; do
  [ -n "$format" ] || continue
  printf 'format %s\nflags 0x20\ntrace 1\n' "$format" >home/Plugins/headless.qzp.cfg
  run env -u DISPLAY timeout -k 5 30 home/QuazelitePlayer -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
    "$applet"
  want="headless: Cls $cls
headless: RectFill 1 1 4 4 $box flags 0
headless: Line 0 0 5 5 $line
drawn
headless: CloseDisplay 1"
  if [ "$status" != 0 ] || [ "$out" != "$want" ]; then
    echo "FAIL [$case_name]: pixel format $format"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$out")
    echo "--- status: $status"
    failed=1
  fi
done <<<"$table"
exit $failed
