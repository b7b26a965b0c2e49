#!/bin/bash
# The folder requester's console fall-back through the player: with no X
# server (the headless display adapter keeps the display) PathRequest asks
# on standard output and reads the answers from standard input. To save
# into, a new folder is taken and an existing one asks to be overwritten;
# to open, a missing folder is refused; a file is no folder.
# usage: console_path_run.sh PLAYER APPLET KITDIR
set -u
player=$1
applet=$2
kit=$3
case_name=console_path
. "$(dirname "$0")/player_case.sh"

mkdir -p home/Plugins olddir
cp "$player" home/QuazelitePlayer || exit 2
cp "$kit/headless.qzp" home/Plugins/headless.qzp || exit 2
cp "$applet" console_path.qza || exit 2
: >file.txt
printf '%s\n' newdir olddir n file.txt olddir y nodir olddir '' >answers
out=$(env -u DISPLAY LANG=C HOME="$scratch" QZ_NO_REALTIME=1 timeout -k 5 50 home/QuazelitePlayer \
  -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" console_path.qza <answers 2>&1)
status=$?
want="New folder: newdir
Save folder: olddir does already exist. Overwrite? (y/n) Save folder: file.txt is not a directory, try again.
Save folder: olddir does already exist. Overwrite? (y/n) olddir
Open folder: nodir does not exist, try again.
Open folder: olddir
Cancel:  cancelled"
if [ "$status" != 0 ] || [ "$out" != "$want" ]; then
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$out")
  fail "the console's answers differ"
fi
# Asking is all it does: no folder was made.
[ ! -e newdir ] || fail "newdir was made"
exit 0
