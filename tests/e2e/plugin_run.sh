#!/bin/bash
# Runs a golden applet (golden_run.sh) through a copy of the player whose
# "Plugins" folder holds test plug-ins: each line "KIT FILE" of the plug-in list
# copies build/test_plugins/KIT.qzp there as FILE, and the indented lines
# below it become the copy's side file ("FILE.cfg").
# usage: qzxvfb plugin_run.sh PLAYER APPLET EXPECTED LIST KITDIR
set -u
player=$1
applet=$2
expected=$3
list=$4
kit=$5
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir "$home/Plugins"
cp "$player" "$home/QuazelitePlayer" || exit 2
current=
while IFS= read -r line || [ -n "$line" ]; do
  if [[ -z $line || $line == "#"* ]]; then
    continue
  elif [[ $line == " "* ]]; then
    [ -n "$current" ] || { echo "FAIL: side-file line before a plug-in in $list"; exit 1; }
    echo "${line#"${line%%[! ]*}"}" >>"$current.cfg"
  else
    read -r name file <<<"$line"
    current="$home/Plugins/$file"
    cp "$kit/$name.qzp" "$current" || exit 2
    : >"$current.cfg"
  fi
done <"$list"
/bin/bash "$(dirname "$0")/golden_run.sh" "$home/QuazelitePlayer" "$applet" "$expected"
