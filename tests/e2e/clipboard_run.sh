#!/bin/bash
# Clipboard texts larger than one X request, offered by the player
# (clipboard_large.qzl) and read by another program: xclip gets each byte
# for byte within a few seconds, through the incremental transfer; the
# script's own read-back of each is printed by the applet.
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb clipboard_run.sh PLAYER APPLETDIR
set -u
player=$1
applets=$2
case_name=clipboard_large
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo xclip timeout

cp "$applets/clipboard_large.qza" .
start_player clipboard_large.qza "offered 1"
sizes=(0 262141 3136003)
for i in 1 2; do
  eventually grep -qxF -- "offered $i" "$scratch/out" || fail "no \"offered $i\""
  grep -qxF -- "1 ${sizes[$i]} 1" "$scratch/out" || fail "the script did not read text $i back whole"
  [ "$(stat -c %s "offered$i.txt")" = "${sizes[$i]}" ] || fail "offered$i.txt is not ${sizes[$i]} bytes"
  start=$SECONDS
  timeout 10 xclip -o -selection clipboard >"got$i.txt"
  xclip_status=$?
  [ "$xclip_status" = 0 ] || fail "xclip -o of text $i: status $xclip_status (124: no answer in 10 s)"
  [ $((SECONDS - start)) -le 5 ] || fail "xclip needed $((SECONDS - start)) s for text $i"
  cmp -s "offered$i.txt" "got$i.txt" ||
    fail "xclip read $(stat -c %s "got$i.txt") bytes of text $i, not the ${sizes[$i]} offered"
  touch "go$i"
done
wait "$player_pid"
status=$?
player_pid=
[ "$status" = 0 ] || fail "exit status $status"
exit 0
