#!/bin/bash
# Runs the network applet through the player against peers on 127.0.0.1:
# a line peer that answers each line in capitals and a plain file server
# (Python's http.server), plus a port nobody listens on. From a scratch
# folder with LANG=C under the private X server of qzxvfb.
# usage: qzxvfb network_run.sh PLAYER APPLET
set -u
player=$1
applet=$2
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 2
mkdir tmp www
printf 'a page\n' >www/page.txt
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; [ "${CI:-}" = true ] && exit 1; exit 77; }

python3 -u -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    f = c.makefile("rwb")
    for line in f:
        f.write(line.upper()); f.flush()
    c.close()
' >echo.out &
pids+=($!)
python3 -u -c '
import functools, http.server
h = functools.partial(http.server.SimpleHTTPRequestHandler, directory="www")
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), h)
print(s.server_address[1], flush=True)
s.serve_forever()
' >http.out 2>/dev/null &
pids+=($!)
python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1], end=""); s.close()
' >closed.port
for f in echo http; do
  for _ in $(seq 100); do [ -s $f.out ] && break; sleep 0.05; done
  head -1 $f.out | tr -d '\n' >$f.port
done

out=$(env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -NOCHDIR \
  -TEMPDIR "$scratch/tmp" "$applet" </dev/null 2>&1)
status=$?
fail() {
  echo "FAIL: $*"
  printf '%s\n' "--- output ---" "$out" "--- status: $status"
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"
for line in "HELLO 5 1" "a page" "1410"; do
  grep -qF -- "$line" <<<"$out" || fail "no \"$line\""
done
exit 0
