"""Watches an idle listener sleep and wake, from the kernel's view of it.

usage: network_idle_probe.py PID PORT

The player PID runs net_idle: a server on 127.0.0.1:PORT whose "OnConnect"
handler greets each client and closes it, waiting in WaitEvent in between.
Everything judged here is what the player did, counted by the kernel
(/proc), so a busy machine, which only delays it, changes none of it:

- idle for three seconds, its threads slept on (voluntary context
  switches: a 50 Hz poll makes 150 and more) and it spent no processor
  time to speak of;
- the script thread's idle wait is one poll (poll or ppoll) with no time
  limit over a set that holds the listening socket, read from the blocked
  call's arguments and the process's memory;
- each of ten clients is greeted, and a connection costs the script
  thread one sleep: the poll returns on the socket, the handler answers,
  and the thread is back in its idle wait.

The delay from a connect to its greeting is printed, not judged: on the
wall clock it measures the machine's scheduler as much as the player.
Prints what it found; on a fault its last line says which and it exits 1.
"""

import os
import socket
import struct
import sys
import time

pid, port = int(sys.argv[1]), int(sys.argv[2])
# The script runs on the process's first thread.
task = f"/proc/{pid}/task/{pid}"
# The system calls of a descriptor wait, by machine.
POLL, PPOLL = {"x86_64": (7, 271), "aarch64": (None, 73)}.get(os.uname().machine, (None, None))


def fault(text):
    print(text)
    sys.exit(1)


def read_proc(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        fault("the player ended")


def sleeps():
    """Voluntary context switches of all the player's threads: each is one
    sleep, and so one wake-up."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def script_sleeps():
    status = read_proc(task + "/status")
    return next(int(l.split()[1]) for l in status.splitlines() if l.startswith("voluntary_ctxt_switches"))


def cpu_ticks():
    # utime and stime, after the command name (which may hold spaces).
    fields = read_proc(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def listening_fd():
    inode = None
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if cols[3] == "0A" and int(cols[1].split(":")[1], 16) == port:
                inode = cols[9]
    if inode is None:
        fault(f"nothing listens on port {port}")
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{name}") == f"socket:[{inode}]":
                return int(name)
        except FileNotFoundError:
            pass
    fault(f"the player holds no socket listening on port {port}")


def blocked_wait():
    """(descriptors polled for input, time limit in ms or None) of the poll
    the script thread is blocked in; None while it runs or waits elsewhere."""
    line = read_proc(task + "/syscall").split()
    if line[0] == "running" or len(line) < 4:
        return None
    call, args = int(line[0]), [int(a, 16) for a in line[1:4]]
    if call not in (POLL, PPOLL):
        return None
    with open(f"/proc/{pid}/mem", "rb") as mem:
        mem.seek(args[0])
        polled = mem.read(8 * args[1])
        if call == POLL:
            limit = struct.unpack("i", struct.pack("I", args[2] & 0xFFFFFFFF))[0]
            limit = None if limit < 0 else limit
        elif args[2] == 0:
            limit = None
        else:
            mem.seek(args[2])
            seconds, nanoseconds = struct.unpack("qq", mem.read(16))
            limit = seconds * 1000 + nanoseconds // 1000000
    # Read while the call stayed the same: a wait left meanwhile says nothing.
    if read_proc(task + "/syscall").split() != line:
        return None
    pairs = (struct.unpack_from("ihh", polled, 8 * i) for i in range(args[1]))
    return [fd for fd, events, _ in pairs if events & 1], limit


def asleep(deadline_s=60):
    """The wait the script thread sleeps in: blocked in a poll, and still
    in it, without a wake-up, a tenth of a second later."""
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        before, count = blocked_wait(), script_sleeps()
        if before is not None:
            time.sleep(0.1)
            if blocked_wait() == before and script_sleeps() == count:
                return before
        time.sleep(0.01)
    fault(f"the script thread did not sleep in a poll within {deadline_s} s")


def idle_wait_watching(fd, deadline_s=60):
    """Waits until the script thread is back in a poll that watches fd."""
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        state = blocked_wait()
        if state is not None and fd in state[0]:
            return
        time.sleep(0.001)
    fault(f"the script thread did not come back to its idle wait within {deadline_s} s")


if POLL is None and PPOLL is None:
    fault(f"no system call numbers for {os.uname().machine}")
listener = listening_fd()

# The start-up is over once the script thread first blocks in a poll.
deadline = time.monotonic() + 60
while blocked_wait() is None:
    if time.monotonic() > deadline:
        fault("the script thread did not wait in a poll within 60 s")
    time.sleep(0.01)
s0, c0 = sleeps(), cpu_ticks()
time.sleep(3)
s1, c1 = sleeps(), cpu_ticks()
hz = os.sysconf("SC_CLK_TCK")
print(f"idle for 3 s: {s1 - s0} wake-ups of the player's threads, {c1 - c0} CPU ticks of {hz} a second")
if s1 - s0 >= 30:
    fault(f"the idle listener woke {s1 - s0} times in 3 s")
# 0.3 s of CPU in 3 s would be 10 % of a core.
if c1 - c0 > hz * 3 // 10:
    fault(f"the idle listener used {c1 - c0} CPU ticks in 3 s")

polled, limit = asleep()
print(f"idle wait: a poll over descriptors {polled} with {'no time limit' if limit is None else f'a limit of {limit} ms'};"
      f" the listening socket is {listener}")
if listener not in polled:
    fault(f"the idle wait does not watch the listening socket {listener} (it polls {polled})")
if limit is not None:
    fault(f"the idle wait wakes after {limit} ms though nothing is due")

delays, costs = [], []
for n in range(10):
    idle_wait_watching(listener)
    before = script_sleeps()
    c = socket.socket()
    c.settimeout(30)
    start = time.monotonic()
    try:
        c.connect(("127.0.0.1", port))
        got = b""
        while not got.endswith(b"\n"):
            piece = c.recv(16)
            if not piece:
                break
            got += piece
    except socket.timeout:
        fault(f"client {n + 1} was not greeted within 30 s")
    delays.append((time.monotonic() - start) * 1000)
    c.close()
    if got != b"hi\n":
        fault(f"client {n + 1} got {got!r}")
    # The tenth connection ends the applet.
    if n < 9:
        idle_wait_watching(listener)
        costs.append(script_sleeps() - before)
delays.sort()
print(f"sleeps of the script thread per connection: {costs}")
print(f"connect to greeting (the machine's load included): median {delays[len(delays) // 2]:.1f} ms,"
      f" longest {delays[-1]:.1f} ms")
if any(cost != 1 for cost in costs):
    fault(f"a connection did not cost the script thread one sleep: {costs}")
