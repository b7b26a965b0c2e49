# A machine busy on every core for the length of a test: one busy loop per
# processor, stopped when the test's shell exits (the caller's EXIT trap
# calls stop_load).
# usage (sourced, after player_case.sh): . shutdown_load.sh; start_load; ...; stop_load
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
