#!/bin/bash
# The line a run-ending error names: errors raised by an instruction at
# every depth of script functions and inside callbacks, a command's error
# inside a function, a source map of two files, and errors that follow one
# an Error or Assert handed back as a value. Each case runs twice: on the
# private X server with -DEBUGDEVICE (the report "file:line: text"), and
# without an X server through the headless display adapter with no debug
# device, where the message requester falls back to the console and prints
# its text (the "current line" and "In function" part).
# usage: qzxvfb error_lines_run.sh PLAYER QZAPPLET HEADLESS_PLUGIN CASE
set -u
player=$1
builder=$2
headless=$3
case_name=$4
. "$(dirname "$0")/player_case.sh"
need_x

# One row per case: name | report | requester line | program, its lines
# separated by " ; ". The program is t.qzl; a source map entry names t.qzl
# for VM lines 1 to 99 unless the row's name says otherwise.
zero='zero = 0'
helper="$zero ; function G(v) ; y = v / zero ; end"
rows=(
  # An instruction's error one, two and three calls deep.
  "depth1|t.qzl:3: Division by zero!|File: t.qzl (current line: 3 - In function: f)|$zero ; function F(x) ; y = x / zero ; end ; F(1)"
  "depth2|t.qzl:2: Table nothere{} not found!|File: t.qzl (current line: 2 - In function: g)|function G() ; y = nothere.x ; end ; function F() ; G() ; end ; F()"
  "depth3|t.qzl:2: Wrong operator!|File: t.qzl (current line: 2 - In function: h)|function H(s) ; y = s * 2 ; end ; function G(s) ; H(s) ; end ; function F() ; G(\"abc\") ; end ; F()"
  # Inside callbacks, one call deeper (G fails on line 3 for the callback
  # on line 6): an event handler, ForEachI, an interval, and a library
  # operation's callback (a protected call).
  "event|t.qzl:3: Division by zero!|File: t.qzl (current line: 3 - In function: g)|$helper ; function Done(msg) ; G(1) ; end ; InstallEventHandler({RunFinished = Done}) ; Run(\"true\") ; while True do ; WaitEvent() ; end"
  "foreachi|t.qzl:3: Division by zero!|File: t.qzl (current line: 3 - In function: g)|$helper ; function Each(i, v) ; G(v) ; end ; ForEachI({1, 2}, Each)"
  "interval|t.qzl:3: Division by zero!|File: t.qzl (current line: 3 - In function: g)|$helper ; function Tick(msg) ; G(1) ; end ; SetInterval(1, Tick, 10) ; while True do ; WaitEvent() ; end"
  "protected|t.qzl:3: Division by zero!|File: t.qzl (current line: 3 - In function: g)|$helper ; function Progress(msg) ; G(1) ; end ; StringToFile(\"x\", \"gone.txt\") ; DeleteFile(\"gone.txt\", Progress)"
  # A command's error inside a function names the command and its line.
  "command|t.qzl:2: Could not find memory block 98!|File: t.qzl (current line: 2 - In function: FreeMem)|function G() ; FreeMem(98) ; end ; function F() ; G() ; end ; F()"
  # Two files: VM lines 1-4 are lib.qzl, 5 on main.qzl.
  "twofiles|lib.qzl:3: Division by zero!|File: lib.qzl (current line: 3 - In function: f)|$zero ; function F() ; y = 1 / zero ; end ; DebugPrint(\"main\") ; F()"
  # After an Error or Assert handed back as a value on line 4, a later
  # failure on line 2 (in F, called on line 6) names its own line and name.
  "error_command|t.qzl:2: Could not find memory block 98!|File: t.qzl (current line: 2 - In function: FreeMem)|function F() ; FreeMem(98) ; end ; c = ?Error(\"first\") ; DebugPrint(c) ; F()"
  "error_instruction|t.qzl:2: Division by zero!|File: t.qzl (current line: 2 - In function: f)|function F() ; y = 1 / zero ; end ; c = ?Error(\"first\") ; zero = 0 ; F()"
  "error_error|t.qzl:2: second|File: t.qzl (current line: 2 - In function: Error)|function F() ; Error(\"second\") ; end ; c = ?Error(\"first\") ; DebugPrint(c) ; F()"
  "assert_command|t.qzl:2: Could not find memory block 98!|File: t.qzl (current line: 2 - In function: FreeMem)|function F() ; FreeMem(98) ; end ; c = ?Assert(False) ; DebugPrint(c) ; F()"
  "assert_instruction|t.qzl:2: Division by zero!|File: t.qzl (current line: 2 - In function: f)|function F() ; y = 1 / zero ; end ; c = ?Assert(False) ; zero = 0 ; F()"
  "assert_error|t.qzl:2: second|File: t.qzl (current line: 2 - In function: Error)|function F() ; Error(\"second\") ; end ; c = ?Assert(False) ; DebugPrint(c) ; F()"
  # The same after a callback's error that ForEachI hands back as a value.
  "callback_command|t.qzl:2: Could not find memory block 98!|File: t.qzl (current line: 2 - In function: FreeMem)|function F() ; FreeMem(98) ; end ; $zero ; function Each(i, v) ; y = v / zero ; end ; c = ?ForEachI({1}, Each) ; DebugPrint(c) ; F()"
)

row=
for r in "${rows[@]}"; do
  [ "${r%%|*}" = "$case_name" ] && row=$r
done
[ -n "$row" ] || { echo "unknown case $case_name"; exit 2; }
IFS='|' read -r _ report requester program <<<"$row"
sed -e 's/ ; /\n/g' <<<"$program" >t.qzl
{
  echo 'version 7 1'
  if [ "$case_name" = twofiles ]; then
    echo 'record 27 u32 2 u32 1 u32 4 u32 0 text "lib.qzl" text "t.qzl" u32 5 u32 99 u32 0 text "main.qzl" text "t.qzl"'
  else
    echo 'sourcemap "t.qzl" 1 99 0'
  fi
  echo 'chunk "t.qzl"'
} >t.applet
"$builder" build t.applet t.qza || fail "builder failed"

play t.qza
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -qxF -- "$report" <<<"$out" || fail "no report \"$report\""

# The same run with no X server and no debug device: the requester's text
# reaches standard output.
mkdir -p home/Plugins
cp "$player" home/QuazelitePlayer || exit 2
cp "$headless" home/Plugins/headless.qzp || exit 2
run env -u DISPLAY home/QuazelitePlayer -QUIET -TEMPDIR "$scratch/tmp" t.qza
[ "$status" -eq 1 ] || fail "headless: exit status $status, expected 1"
grep -qxF -- "$requester" <<<"$out" || fail "headless: no requester line \"$requester\""
exit 0
