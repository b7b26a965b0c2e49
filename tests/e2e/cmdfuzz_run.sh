#!/bin/bash
# The command fuzzer's own cases, run under qzxvfb with the stand-in build
# (cmdfuzz_standins.cpp):
#   clean   a harmless stand-in and a few plain commands: status 0, no finding
#   crash   the crashing stand-in: status 1, the crash reported with the call,
#           and the run goes on with the next command after it
#   hang    the hanging stand-in (it sleeps): status 1, a time-out reported
#           with the call after four times the limit on the clock
#   spin    the spinning stand-in (it works): status 1, a time-out reported
#           with the call after the limit in processor time
# usage: cmdfuzz_run.sh FUZZER CASE
set -u
fuzzer=$1
case_name=$2
fail() {
  echo "FAIL [cmdfuzz_$case_name]: $*"
  echo "--- output ---"
  printf '%s\n' "$out"
  exit 1
}
run() {
  out=$("$fuzzer" --seed 7 "$@" 2>&1)
  status=$?
}
case $case_name in
  clean)
    run --seconds 4 --only CmdFuzzTestSafe,Abs,StrLen,Sin
    [ "$status" = 0 ] || fail "status $status, wanted 0"
    grep -q '^qzcmdfuzz: 0 finding(s) at 0 place(s)$' <<<"$out" || fail "no clean summary"
    grep -Eq '^qzcmdfuzz: seed 7, 4 commands, [0-9]{3,} calls' <<<"$out" || fail "too few calls"
    ;;
  crash)
    run --seconds 8 --only CmdFuzzTestCrash,StrLen
    [ "$status" = 1 ] || fail "status $status, wanted 1"
    grep -q '^FINDING: crash (.*) in CmdFuzzTestCrash(Nil' <<<"$out" || fail "the crash was not reported"
    grep -q 'reproduce: --seed 7 --only CmdFuzzTestCrash --round 1\]' <<<"$out" || fail "no way to reproduce"
    grep -q '^qzcmdfuzz: 1 finding(s) at 1 place(s)$' <<<"$out" || fail "wanted exactly one finding"
    grep -Eq '^qzcmdfuzz: seed 7, 2 commands, [0-9]{3,} calls, 2 player runs' <<<"$out" ||
      fail "the run did not go on after the crash"
    ;;
  hang)
    run --seconds 30 --timeout 1 --only CmdFuzzTestHang
    [ "$status" = 1 ] || fail "status $status, wanted 1"
    grep -q '^FINDING: time-out (over 1.00 s of processor time, or 4.00 s on the clock) in CmdFuzzTestHang({}' \
      <<<"$out" || fail "the hang was not reported"
    ;;
  spin)
    run --seconds 30 --timeout 1 --only CmdFuzzTestSpin
    [ "$status" = 1 ] || fail "status $status, wanted 1"
    grep -q '^FINDING: time-out (over 1.00 s of processor time, or 4.00 s on the clock) in CmdFuzzTestSpin({}' \
      <<<"$out" || fail "the spin was not reported"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "cmdfuzz_$case_name: ok"
