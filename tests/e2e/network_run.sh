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
# its setup lines, those of the late peers below in QZ_NET_LATE_HTTP_PORT,
# QZ_NET_LATE_LINE_PORT, QZ_NET_LATE_FTP_PORT, QZ_NET_FULL_PORT and
# QZ_NET_SLOW_HTTP_PORT, the stream peer's in QZ_NET_STREAM_PORT;
# IsOnline probes the line peer).
set -u
player=$1
applet=$2
expected=${3:-}
case_name=network
. "$(dirname "$0")/player_case.sh"
mkdir www
printf 'a page\n' >www/page.txt
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; [ "${CI:-}" = true ] && exit 1; exit 77; }

# The peers, all in one Python process: each interpreter start costs
# (seconds on a loaded machine), and the case needs them all before the
# player runs. It prints their ports on one line once all listen: the line
# peer, the HTTP peer, the closed port, the late peers and the stream peer.
#
# The line peer serves one client at a time. The closed port is one bound
# and closed again. The late peers answer a second late, for the waits: an
# HTTP peer (any request, its body read, answered with "late!"), a line peer
# (answers a line with "late\n", or with "late" and a close when the line is
# "close"), an FTP peer (greets late and refuses the user), a listener whose
# backlog is full, so that a connect to it waits, and an HTTP peer that
# trickles a body of 1000000 bytes, 1000 every 20 ms. The stream peer greets
# its Nth client with "hello N", and answers the line "stream" with 3000000
# bytes "x", a LF and its close.
python3 -u -c '
import email.parser, functools, http.server, socket, threading, time
def echo_loop(s):
    while True:
        c, _ = s.accept()
        f = c.makefile("rwb")
        try:
            for line in f:
                f.write(line.upper()); f.flush()
        except OSError:
            pass
        c.close()
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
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
def late_http(c, f):
    length = 0
    for line in f:
        if line in (b"\r\n", b"\n"): break
        if line.lower().startswith(b"content-length:"): length = int(line.split(b":")[1])
    f.read(length)
    time.sleep(1)
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nlate!")
def late_line(c, f):
    while True:
        got = f.readline()
        if not got: return
        time.sleep(1)
        if got.strip() == b"close":
            c.sendall(b"late"); return
        c.sendall(b"late\n")
def late_ftp(c, f):
    time.sleep(1)
    c.sendall(b"220 late\r\n"); f.readline()
    c.sendall(b"530 no\r\n"); f.readline()
def slow(c, f):
    for line in f:
        if line in (b"\r\n", b"\n"): break
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n")
    for _ in range(1000):
        c.sendall(b"x" * 1000)
        time.sleep(0.02)
clients = 0
def stream(c, f):
    global clients
    with lock:
        clients += 1
        n = clients
    c.sendall(b"hello %d\n" % n)
    if f.readline().strip() == b"stream":
        for _ in range(300):
            c.sendall(b"x" * 10000)
        c.sendall(b"\n")
lock = threading.Lock()
def serve(kind, c):
    try:
        kind(c, c.makefile("rb"))
    except OSError:
        pass
    finally:
        c.close()
def listen(kind):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
    def loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=serve, args=(kind, c), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return s.getsockname()[1]
def start(target, *args):
    threading.Thread(target=target, args=args, daemon=True).start()
line_peer = socket.socket(); line_peer.bind(("127.0.0.1", 0)); line_peer.listen(4)
start(echo_loop, line_peer)
web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory="www"))
start(web.serve_forever)
closed = socket.socket(); closed.bind(("127.0.0.1", 0)); closed_port = closed.getsockname()[1]; closed.close()
full = socket.socket(); full.bind(("127.0.0.1", 0)); full.listen(0)
fillers = []
for _ in range(2):
    f = socket.socket(); f.setblocking(False)
    try: f.connect(full.getsockname())
    except BlockingIOError: pass
    fillers.append(f)
time.sleep(0.2)
print(line_peer.getsockname()[1], web.server_address[1], closed_port, listen(late_http), listen(late_line),
      listen(late_ftp), full.getsockname()[1], listen(slow), listen(stream), flush=True)
while True: time.sleep(60)
' >peers.out &
pids+=($!)
peers_pid=$!
# With QZ_NET_FTP=1 an FTP peer too (pyftpdlib, as the network unit tests
# use it); its port is in QZ_NET_FTP_PORT.
ftp_pid=
if [ "${QZ_NET_FTP:-}" = 1 ]; then
  /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
    { echo "SKIP: pyftpdlib missing"; [ "${CI:-}" = true ] && exit 1; exit 77; }
  mkdir ftproot
  /usr/bin/python3 -u "$e2e_dir/../libs/ftp_peer.py" ftproot ftp.log >ftp.out 2>/dev/null &
  pids+=($!)
  ftp_pid=$!
fi
# Each peer prints its ports once it listens; a loaded machine can take
# seconds to start an interpreter, so the wait lasts while the peer runs.
await_peer() {
  until [ -s "$2" ]; do
    kill -0 "$1" 2>/dev/null || { unset out status; fail "the peer writing $2 ended before it listened"; }
    sleep 0.05
  done
}
await_peer "$peers_pid" peers.out
read -r echo_port http_port closed_port late_ports <peers.out
printf %s "$echo_port" >echo.port
printf %s "$http_port" >http.port
printf %s "$closed_port" >closed.port
[ -z "$ftp_pid" ] || { await_peer "$ftp_pid" ftp.out && head -1 ftp.out | tr -d '\n' >ftp.port; }

if [ -n "$expected" ]; then
  export QZ_NET_ECHO_PORT=$(cat echo.port) QZ_NET_HTTP_PORT=$(cat http.port) QZ_NET_CLOSED_PORT=$(cat closed.port)
  [ -s ftp.port ] && export QZ_NET_FTP_PORT=$(cat ftp.port)
  export QZ_ONLINE_PROBE=127.0.0.1:$QZ_NET_ECHO_PORT
  read -r QZ_NET_LATE_HTTP_PORT QZ_NET_LATE_LINE_PORT QZ_NET_LATE_FTP_PORT QZ_NET_FULL_PORT QZ_NET_SLOW_HTTP_PORT \
    QZ_NET_STREAM_PORT <<<"$late_ports"
  export QZ_NET_LATE_HTTP_PORT QZ_NET_LATE_LINE_PORT QZ_NET_LATE_FTP_PORT QZ_NET_FULL_PORT QZ_NET_SLOW_HTTP_PORT \
    QZ_NET_STREAM_PORT
  bash "$e2e_dir/golden_run.sh" "$player" "$applet" "$expected"
  exit $?
fi

play -NOCHDIR "$applet"
[ "$status" -eq 0 ] || fail "exit status $status"
for line in "HELLO 5 1" "a page" "1410"; do
  grep -qF -- "$line" <<<"$out" || fail "no \"$line\""
done
exit 0
