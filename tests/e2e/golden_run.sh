#!/bin/bash
# Runs one applet through the player and compares its exit status and output
# with a golden file (tools/README.md describes the file). From a scratch
# folder with LANG=C, HOME in the scratch folder, the private Xvfb server of
# qzxvfb and standard input from /dev/null.
# usage: qzxvfb golden_run.sh PLAYER APPLET EXPECTED
set -u
player=$1
applet=$2
expected=$3
case_name=$(basename "$expected" .expected)
. "$(dirname "$0")/player_case.sh"
need_x
[ -r "$applet" ] || fail "no applet $applet"

# Head: "status N", then any "args ...", "arg ONE", "env NAME=VALUE", "setup ..."
# (a shell command run in the scratch folder, with $support the folder of the
# shared test helpers), "wm openbox" and "input ..." lines; the rest is the
# output, line by line.
want_status=
args=()
envs=()
input=
want=()
in_head=1
while IFS= read -r line || [ -n "$line" ]; do
  if [ -z "$want_status" ]; then
    [[ $line =~ ^status\ ([0-9]+)$ ]] || fail "the first line of $expected must be \"status N\""
    want_status=${BASH_REMATCH[1]}
  elif [ $in_head = 1 ] && [[ $line == "args "* ]]; then
    read -ra more <<<"${line#args }"
    args+=("${more[@]}")
  elif [ $in_head = 1 ] && [[ $line == "arg "* ]]; then
    args+=("${line#arg }")
  elif [ $in_head = 1 ] && [[ $line == "env "* ]]; then
    envs+=("${line#env }")
    envs[-1]=${envs[-1]//\$SCRATCH/$scratch}
  elif [ $in_head = 1 ] && [[ $line == "setup "* ]]; then
    (cd "$scratch" && HOME="$scratch" LANG=C support="$e2e_dir/../support" bash -c "${line#setup }") ||
      fail "setup failed: ${line#setup }"
  elif [ $in_head = 1 ] && [[ $line == "wm "* ]]; then
    # A job of this shell, which ends it with the case (a setup command's
    # shell would leave it behind, running until the server goes), with the
    # scratch folder for its home as the player has.
    [ "${line#wm }" = openbox ] || fail "unknown window manager: ${line#wm }"
    . "$e2e_dir/../support/ref_tools.sh"
    require_tools openbox
    . "$e2e_dir/../support/openbox.sh"
    start_openbox "$scratch" env HOME="$scratch" LANG=C
    pids+=("$wm_pid")
    wait_openbox || fail "openbox did not start"
  elif [ $in_head = 1 ] && [[ $line == "input "* ]]; then
    input+="${line#input }"$'\n'
  else
    in_head=0
    want+=("${line//\$SCRATCH/$scratch}")
  fi
done <"$expected"
[ -n "$want_status" ] || fail "$expected is empty"
# QZ_PLAYER_PRELOAD: a library preloaded into the player alone (a stand-in
# for what the server offers), not into the tools that drive it.
[ -z "${QZ_PLAYER_PRELOAD:-}" ] || envs+=("LD_PRELOAD=$QZ_PLAYER_PRELOAD")

# Variables of "env" lines go before the program, as env(1) takes them.
play_within() { run "${envs[@]}" timeout -k 5 50 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" "$@"; }
# "input" lines are one script that feeds the player keys and the mouse
# while it runs (input_driver.sh has its helpers); it is stopped when the
# player ends. Its shell is the job itself, not a subshell around it, so the
# signal that stops the job reaches the script.
driver_pid=
if [ -n "$input" ]; then
  . "$e2e_dir/../support/ref_tools.sh"
  require_tools xdotool xmodmap
  bash -c ". '$e2e_dir/input_driver.sh'"$'\n'"$input" >"$scratch/input.log" 2>&1 &
  driver_pid=$!
  pids+=("$driver_pid")
fi
play_within "${args[@]}" "$applet"
driver_said=
if [ -n "$driver_pid" ]; then
  end_job "$driver_pid"
  driver_said=$(cat "$scratch/input.log")
fi
got=()
[ -z "$out" ] || mapfile -t got <<<"$out"

# Lines written "~ regex" match by regex; in the diff they show as the line
# they matched, so only real differences stand out.
ok=1
shown=()
for i in "${!want[@]}"; do
  w=${want[$i]}
  if [[ $w == "~ "* ]] && [ "$i" -lt "${#got[@]}" ] && [[ ${got[$i]} =~ ${w:2} ]]; then
    shown+=("${got[$i]}")
  else
    shown+=("$w")
    [ "$i" -lt "${#got[@]}" ] && [ "$w" = "${got[$i]}" ] || ok=0
  fi
done
[ "${#want[@]}" -eq "${#got[@]}" ] || ok=0
if [ "$status" -ne "$want_status" ] || [ $ok = 0 ]; then
  echo "FAIL [$case_name]: exit status $status (expected $want_status)"
  lines() { [ $# -eq 0 ] || printf '%s\n' "$@"; }
  diff -u --label expected --label output <(lines "${shown[@]}") <(lines "${got[@]}")
  [ -z "$driver_said" ] || printf -- '--- the input script said:\n%s\n' "$driver_said"
  exit 1
fi
echo "ok [$case_name]: ${#got[@]} lines, status $status"
