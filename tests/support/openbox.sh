# openbox started for a test, and the wait until it manages windows. It
# announces itself (_NET_SUPPORTING_WM_CHECK) early in its start-up, but a
# window mapped before that start-up is done is never shown by it (openbox
# takes the map request and drops it). Its start-up command runs once it is
# done, so that command marks it ready.
# usage (sourced): . openbox.sh (brings jobs.sh with it)
#   start_openbox DIR [PREFIX...]
#                      starts openbox (after PREFIX, a command that runs it
#                      in its own place, such as taskset) as a background
#                      job of the calling shell and sets wm_pid, the job to
#                      end with end_job; DIR holds its mark of ready
#   wait_openbox       waits until the openbox start_openbox started has run
#                      its start-up command, a minute at most and while it
#                      runs; status 0 when it has
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"
start_openbox() {
  local dir=$1 startup
  shift
  wm_ready=$dir/openbox-ready
  rm -f "$wm_ready"
  printf -v startup 'touch %q' "$wm_ready"
  "$@" openbox --sm-disable --startup "$startup" >/dev/null 2>&1 &
  wm_pid=$!
}

wait_openbox() {
  local deadline=$((SECONDS + 60))
  until [ -e "$wm_ready" ]; do
    [ "$SECONDS" -lt "$deadline" ] && job_running "$wm_pid" || return 1
    sleep 0.05
  done
  rm -f "$wm_ready"
}
