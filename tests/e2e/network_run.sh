#!/bin/bash
# Runs a network applet through the player against peers on 127.0.0.1:
# a line peer that answers each line in capitals and an HTTP peer (Python's
# http.server for files; a POST is answered with its path, type and body, a
# multipart one with each part's name, file name, type and bytes as Python's
# email parser sees them), plus a port nobody listens on. From a scratch
# folder with LANG=C under the private X server of qzxvfb.
# usage: qzxvfb network_run.sh PLAYER APPLET [EXPECTED]
# With EXPECTED the applet's output is compared by golden_run.sh (the peers'
# ports are in QZ_NET_ECHO_PORT, QZ_NET_HTTP_PORT and QZ_NET_CLOSED_PORT for
# its setup lines; IsOnline probes the line peer).
set -u
player=$1
applet=$2
expected=${3:-}
case_name=network
. "$(dirname "$0")/player_case.sh"
mkdir www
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
import email.parser, functools, http.server
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        kind = self.headers.get("Content-Type", "")
        if kind.startswith("multipart/form-data"):
            form = email.parser.BytesParser().parsebytes(b"Content-Type: " + kind.encode() + b"\r\n\r\n" + body)
            reply = " ".join("%s/%s/%s/%s" % (p.get_param("name", header="content-disposition"), p.get_filename(),
                                              p.get_content_type(), p.get_payload(decode=True).decode())
                             for p in form.get_payload())
        else:
            reply = "%s %s %s" % (self.path, kind, body.decode())
        data = reply.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
h = functools.partial(Handler, directory="www")
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), h)
print(s.server_address[1], flush=True)
s.serve_forever()
' >http.out 2>/dev/null &
pids+=($!)
python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1], end=""); s.close()
' >closed.port
peers="echo http"
# With QZ_NET_FTP=1 an FTP peer too (pyftpdlib, as the network unit tests
# use it); its port is in QZ_NET_FTP_PORT.
if [ "${QZ_NET_FTP:-}" = 1 ]; then
  /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
    { echo "SKIP: pyftpdlib missing"; [ "${CI:-}" = true ] && exit 1; exit 77; }
  mkdir ftproot
  /usr/bin/python3 -u "$e2e_dir/../libs/ftp_peer.py" ftproot ftp.log >ftp.out 2>/dev/null &
  pids+=($!)
  peers+=" ftp"
fi
for f in $peers; do
  for _ in $(seq 100); do [ -s $f.out ] && break; sleep 0.05; done
  head -1 $f.out | tr -d '\n' >$f.port
done

if [ -n "$expected" ]; then
  export QZ_NET_ECHO_PORT=$(cat echo.port) QZ_NET_HTTP_PORT=$(cat http.port) QZ_NET_CLOSED_PORT=$(cat closed.port)
  [ -s ftp.port ] && export QZ_NET_FTP_PORT=$(cat ftp.port)
  export QZ_ONLINE_PROBE=127.0.0.1:$QZ_NET_ECHO_PORT
  bash "$e2e_dir/golden_run.sh" "$player" "$applet" "$expected"
  exit $?
fi

play -NOCHDIR "$applet"
[ "$status" -eq 0 ] || fail "exit status $status"
for line in "HELLO 5 1" "a page" "1410"; do
  grep -qF -- "$line" <<<"$out" || fail "no \"$line\""
done
exit 0
