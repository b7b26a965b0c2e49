#!/bin/bash
# Runs the player as a process on the command line and options-file cases:
# from a scratch folder, with LANG=C, no X display (reports go to the
# console) and standard input from /dev/null.
# usage: player_options.sh PLAYER CASE
set -u
player=$1
case_name=$2
. "$(dirname "$0")/player_case.sh"

run() {
  out=$(env -u DISPLAY LANG=C "$player" "$@" </dev/null 2>&1)
  status=$?
}

expect_error() {  # text, then player arguments
  local text=$1
  shift
  run "$@"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -qxF "$text" <<<"$out" || fail "no line \"$text\""
}

banner="QuazelitePlayer 7.1 [Linux] [32-bit]"

case $case_name in
  wrong_args) expect_error "Wrong arguments specified!" -WINWIDTH -QUIET a.qza ;;
  console_arg) expect_error "Invalid parameter for console argument!" -FULLSCREEN -WINDOW a.qza ;;
  bad_encoding) expect_error "Encoding not recognized!" -ENCODING latin1 a.qza ;;
  backfill) expect_error "Wrong backfill configuration!" -BACKFILL COLOR a.qza ;;
  number_range)
    expect_error "Invalid parameter for console argument!" -WINWIDTH 99999999999 -QUIET a.qza
    expect_error "Invalid parameter for console argument!" -WINWIDTH 1e3 -QUIET a.qza
    # A negative size comes only from the options file; it is no percentage.
    printf 'WinHeight = -50\n' >a.ini
    expect_error "Invalid parameter for console argument!" -QUIET a.qza
    ;;
  monitor) expect_error "Specified monitor is out of range!" -MONITOR 0 -QUIET a.qza ;;
  debug_device) expect_error "Error: Invalid parameter for console argument!" -DEBUGDEVICE stdout -FULLSCREEN -WINDOW a.qza ;;
  ini_syntax)
    printf '# options\nQuiet yes\n' >a.ini
    expect_error "Syntax error in configuration file!" a.qza
    ;;
  banner)
    run a.qza
    [ "$(head -n 1 <<<"$out")" = "$banner" ] || fail "first line is not the banner"
    ;;
  quiet)
    run -QUIET a.qza
    grep -qF "QuazelitePlayer" <<<"$out" && fail "banner printed despite -QUIET"
    ;;
  ini_overrides)
    printf '\xef\xbb\xbf[player]\n  Quiet = no\nWinWidth = "640"\n' >a.ini
    run -QUIET a.qza
    [ "$(head -n 1 <<<"$out")" = "$banner" ] || fail "Quiet = no did not switch -QUIET off"
    ;;
  cancelled_requester)
    run
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    grep -qF "Select Quazelite applet to run: " <<<"$out" || fail "no applet prompt"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
