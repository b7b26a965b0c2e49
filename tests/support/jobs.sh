# Signals for a script's own background jobs, and only for them. A process
# of the shell that ended was reaped by the shell then, and its number, free
# again, may by now be another test's X server, window manager or player:
# numbers come round within a minute or two on a busy machine. So a stored
# number is signalled only while it still names a job of the calling shell.
# usage (sourced): . jobs.sh
#   job_running PID    whether PID is a background command of the calling
#                      shell (one process, not a pipeline) that still runs
#   signal_job PID SIG sends SIG to such a command if it still runs; status 0
#                      when it was sent
#   end_job PID [SIG]  stops such a command with SIG (TERM unless given), if
#                      it still runs, and reaps it

# A number counts as running only while it names a child of the calling
# shell (of its subshell, for a function run in the background) that has not
# ended. Read from /proc by builtins alone: a loop that watches a player
# starts no process.
job_running() {
  local stat rest state parent
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  rest=${stat##*) }
  state=${rest%% *}
  rest=${rest#* }
  parent=${rest%% *}
  [ "$parent" = "$BASHPID" ] && [ "$state" != Z ] && [ "$state" != X ]
}
signal_job() {
  job_running "$1" && kill -s "$2" "$1" 2>/dev/null
}
# Ends a background process of this shell and reaps it; only one still
# running is signalled.
end_job() {
  signal_job "$1" "${2:-TERM}"
  wait "$1" 2>/dev/null
}
