# A machine busy on every core for the length of a test: one busy loop per
# processor, stopped when the test's shell exits (the caller's EXIT trap
# calls stop_load).
# The polls of such a test start no process: every fork and exec is work
# the machine the players must end on does beside them. The clock is
# $EPOCHREALTIME/$EPOCHSECONDS, a file is read with read, and a poll's pause
# is a read with a time-out on a pipe nobody writes to.
# usage (sourced, after player_case.sh): . shutdown_load.sh; start_load; ...; stop_load
#   nap SECONDS          waits SECONDS (a fraction) without starting a process
#   now_us               sets $now to the time in microseconds
#   has_line LINE FILE   whether FILE has LINE as a whole line (grep -qxF)
#   longer_than N FILE   whether FILE holds more than N bytes
load_pids=()
start_load() {
  local i
  for ((i = 0; i < $(nproc); i++)); do
    bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
}
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do end_job "$pid"; done
  load_pids=()
}

mkfifo "$scratch/nap.pipe"
exec {nap_fd}<>"$scratch/nap.pipe"
rm -f "$scratch/nap.pipe"
nap() {
  local _
  read -r -t "$1" -u "$nap_fd" _
  return 0
}
# The separator of $EPOCHREALTIME follows the locale; it has six decimals.
now_us() { now=${EPOCHREALTIME/[.,]/}; }
has_line() {
  local text=
  { IFS= read -r -d '' text <"$2"; } 2>/dev/null
  [[ $'\n'$text$'\n' == *$'\n'"$1"$'\n'* ]]
}
# The bytes are counted in the C locale (one character each). read drops
# the NUL bytes, which WAV data is full of, so each NUL ends a read and is
# counted on its own.
longer_than() {
  local LC_ALL=C need=$(($1 + 1)) chunk
  {
    while ((need > 0)); do
      IFS= read -r -d '' -n "$need" chunk || return 1
      if ((${#chunk} < need)); then need=$((need - ${#chunk} - 1)); else need=0; fi
    done
  } 2>/dev/null <"$2"
}
