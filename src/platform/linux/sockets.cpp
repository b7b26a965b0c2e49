/*
 * Wraps BSD socket calls so that a transfer or accept is tried at once and waits only when the
 * kernel has nothing ready. The loops share one pattern: retry after EINTR, return hard errors as
 * errno, and otherwise go through SocketWait before trying again. This relies on non-blocking
 * descriptors, which SockCreate and SockAccept set up; bind, listen and shutdown lift that mode
 * for one call and then restore it. The event pump and the error texts come from process-wide
 * atomic hooks that may be empty.
 */
#include "platform/linux/sockets.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qz {

namespace {

std::atomic<EventPumpHook> g_pumpHook{nullptr};
std::atomic<NetErrorTextFn> g_netText{nullptr};

double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Returns 0 or errno. The present flags are read first so that the other ones survive, and F_SETFL
// is skipped when the bit already stands as wanted.
int SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return errno;
  int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0) return errno;
  return 0;
}

// A failed query counts as "not a datagram", so a zero-byte result on such a descriptor is then
// taken as closed.
bool IsDatagram(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

// The pending error of a socket whose connect has finished: 0 connected.
int ConnectResult(int fd) {
  // Reading SO_ERROR also clears it, so the result can be fetched only once per failure.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

bool PeerGone(int err) { return err == EPIPE || err == ECONNRESET; }

}  // namespace

int SocketWait(Socket* s, int what, double timeout) {
  if (s->fd < 0) return SOCK_CLOSED;
  pollfd p{};
  p.fd = s->fd;
  if (what & SOCKWAIT_READ) p.events |= POLLIN;
  if (what & SOCKWAIT_WRITE) p.events |= POLLOUT;
  // Fixed once before the loop, so that a wait restarted after a signal lasts only for what is
  // left.
  const double deadline = timeout > 0 ? MonotonicSeconds() + timeout : 0;
  for (;;) {
    int ms;
    if (timeout < 0)
      ms = -1;
    else if (timeout == 0)
      ms = 0;
    else {
      double left = deadline - MonotonicSeconds();
      // Rounded up to whole milliseconds: with 0.0004 s left, 0.4 + 0.999 is cut to 1, where plain
      // truncation would give 0 and end the wait early.
      ms = left <= 0 ? 0 : static_cast<int>(left * 1000.0 + 0.999);
    }
    p.revents = 0;
    int n = poll(&p, 1, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return SOCK_TIMEOUT;
    // When both directions are asked for, input, a hang-up or an error counts as closed; only
    // plain writability gives SOCK_DONE.
    if ((what & SOCKWAIT_READ) && (what & SOCKWAIT_WRITE) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
      return SOCK_CLOSED;
    // For a single direction an error or hang-up also ends as done; the socket call that follows
    // finds out what happened.
    return SOCK_DONE;
  }
}

int SocketSelect(int n, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, double timeout) {
  fd_set r, w, e;
  // select overwrites the caller's sets, so copies are kept to restore them before a retry after a
  // signal.
  if (readSet) r = *readSet;
  if (writeSet) w = *writeSet;
  if (exceptSet) e = *exceptSet;
  const double deadline = MonotonicSeconds() + (timeout > 0 ? timeout : 0);
  for (;;) {
    timeval tv{};
    timeval* tvp = nullptr;
    // With 2.25 s left, tv_sec is 2 and tv_usec 250000. A negative time-out leaves tvp null, which
    // makes select wait without limit.
    if (timeout >= 0) {
      double left = timeout == 0 ? 0 : deadline - MonotonicSeconds();
      if (left < 0) left = 0;
      tv.tv_sec = static_cast<time_t>(left);
      tv.tv_usec = static_cast<suseconds_t>((left - static_cast<double>(tv.tv_sec)) * 1e6);
      tvp = &tv;
    }
    int count = select(n, readSet, writeSet, exceptSet, tvp);
    if (count < 0 && errno == EINTR) {
      if (readSet) *readSet = r;
      if (writeSet) *writeSet = w;
      if (exceptSet) *exceptSet = e;
      continue;
    }
    return count;
  }
}

int IgnoreSigPipe() {
  // This holds for the whole process, and an ignored signal stays ignored across exec; Spawn in
  // process.cpp therefore sets SIGPIPE back to default in the child.
  std::signal(SIGPIPE, SIG_IGN);
  return 1;
}

int NetInitStub() { return 1; }

int SockCreate(Socket* s, int domain, int type, int protocol) {
  // Close-on-exec keeps the descriptor out of programs that the process starts.
  int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return errno;
  // The record receives the descriptor only after this succeeds; on failure s->fd keeps its old
  // value.
  if (int err = SetNonBlocking(fd, true)) {
    close(fd);
    return err;
  }
  s->fd = fd;
  return 0;
}

int SockConnectWait(Socket* s, const sockaddr* address, socklen_t length, double timeout) {
  if (s->fd < 0) return SOCK_CLOSED;
  for (;;) {
    if (connect(s->fd, address, length) == 0) return 0;
    if (errno == EINTR) continue;
    break;
  }
  if (errno != EAGAIN && errno != EINPROGRESS) return errno;
  if (timeout == 0) return SOCK_TIMEOUT;
  // A pending connect makes the socket writable when it ends, whether it succeeded or failed, so
  // SO_ERROR must be read afterwards to tell which.
  int rc = SocketWait(s, SOCKWAIT_WRITE, timeout);
  if (rc != 0) return rc;
  return ConnectResult(s->fd);
}

void SetSocketPumpHook(EventPumpHook hook) { g_pumpHook.store(hook); }

int SockConnect(void* vm, Socket* s, const sockaddr* address, socklen_t length, int timeoutMs) {
  if (s->fd < 0) return SOCK_CLOSED;
  for (;;) {
    if (connect(s->fd, address, length) == 0) return 0;
    if (errno == EINTR) continue;
    break;
  }
  if (errno != EAGAIN && errno != EINPROGRESS) return errno;
  // Keep the program alive while the connection is made: serve the event
  // loop every 10 ms. The time-out runs on the monotonic clock so that a
  // change of the wall clock neither ends nor stretches it.
  const double start = MonotonicSeconds();
  for (;;) {
    // The hook runs before the first poll, so the event loop is served at least once even when the
    // connection completes right away.
    if (EventPumpHook hook = g_pumpHook.load()) {
      if (hook(vm)) return SOCK_TIMEOUT;
    }
    pollfd p{};
    p.fd = s->fd;
    p.events = POLLIN | POLLOUT;
    int n = poll(&p, 1, 10);
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) return ConnectResult(s->fd);
    // Tested after the poll, so the limit is met in steps of about 10 ms: with timeoutMs 25 the
    // rounds end near 10, 20 and 30 ms, and the third one gives the time-out.
    if ((MonotonicSeconds() - start) * 1000.0 > timeoutMs) return SOCK_TIMEOUT;
  }
}

int SockAccept(Socket* s, int* newFd, sockaddr* address, socklen_t* length, double timeout) {
  if (s->fd < 0) return SOCK_CLOSED;
  for (;;) {
    // accept4 sets both flags as the descriptor is made; on Linux an accepted socket does not
    // inherit O_NONBLOCK from the listener.
    int fd = accept4(s->fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      *newFd = fd;
      return 0;
    }
    if (errno == EINTR) continue;
    // ECONNABORTED means that a client left before it was accepted, so the listener goes on to the
    // next one.
    if (errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (timeout == 0) return SOCK_TIMEOUT;
    int rc = SocketWait(s, SOCKWAIT_READ, timeout);
    if (rc != 0) return rc;
  }
}

namespace {

// Success may cover only part of the data: the first send that takes any bytes ends the call, and
// the caller must continue from *sent.
int SendCommon(Socket* s, const void* data, std::size_t n, std::size_t* sent, const sockaddr* address,
               socklen_t length, double timeout) {
  *sent = 0;
  if (s->fd < 0) return SOCK_CLOSED;
  for (;;) {
    // MSG_NOSIGNAL: a vanished peer is a status, never a SIGPIPE.
    ssize_t r =
        address ? sendto(s->fd, data, n, MSG_NOSIGNAL, address, length) : send(s->fd, data, n, MSG_NOSIGNAL);
    if (r > 0) {
      *sent = static_cast<std::size_t>(r);
      return 0;
    }
    // Sending nothing is success for an empty request.
    if (r == 0) return (n == 0 || IsDatagram(s->fd)) ? 0 : SOCK_CLOSED;
    if (errno == EINTR) continue;
    if (PeerGone(errno)) return SOCK_CLOSED;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (timeout == 0) return SOCK_TIMEOUT;
    int rc = SocketWait(s, SOCKWAIT_WRITE, timeout);
    if (rc != 0) return rc;
  }
}

int RecvCommon(Socket* s, void* buffer, std::size_t n, std::size_t* received, sockaddr* address,
               socklen_t* length, double timeout) {
  *received = 0;
  if (s->fd < 0) return SOCK_CLOSED;
  for (;;) {
    // The kernel reads *length as the room in the address buffer and writes back the size used, so
    // the caller must set it before each call.
    ssize_t r = address ? recvfrom(s->fd, buffer, n, 0, address, length) : recv(s->fd, buffer, n, 0);
    if (r > 0) {
      *received = static_cast<std::size_t>(r);
      return 0;
    }
    // An empty datagram is data of length 0; only a stream ends this way.
    if (r == 0) return IsDatagram(s->fd) ? 0 : SOCK_CLOSED;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return SOCK_CLOSED;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (timeout == 0) return SOCK_TIMEOUT;
    int rc = SocketWait(s, SOCKWAIT_READ, timeout);
    if (rc != 0) return rc;
  }
}

}  // namespace

int SockSend(Socket* s, const void* data, std::size_t n, std::size_t* sent, double timeout) {
  return SendCommon(s, data, n, sent, nullptr, 0, timeout);
}

int SockSendTo(Socket* s, const void* data, std::size_t n, std::size_t* sent, const sockaddr* address,
               socklen_t length, double timeout) {
  return SendCommon(s, data, n, sent, address, length, timeout);
}

int SockRecv(Socket* s, void* buffer, std::size_t n, std::size_t* received, double timeout) {
  return RecvCommon(s, buffer, n, received, nullptr, nullptr, timeout);
}

int SockRecvFrom(Socket* s, void* buffer, std::size_t n, std::size_t* received, sockaddr* address,
                 socklen_t* length, double timeout) {
  return RecvCommon(s, buffer, n, received, address, length, timeout);
}

int SockWaitData(Socket* s, double timeout, bool datagram) {
  if (s->fd < 0) return SOCK_CLOSED;
  for (;;) {
    char byte;
    // MSG_PEEK leaves the data queued, so a later receive still gets all of it, even a datagram
    // longer than this one byte.
    ssize_t r =
        datagram ? recvfrom(s->fd, &byte, 1, MSG_PEEK, nullptr, nullptr) : recv(s->fd, &byte, 1, MSG_PEEK);
    if (r > 0) return 0;
    if (r == 0) return datagram ? 0 : SOCK_CLOSED;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return SOCK_CLOSED;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (timeout == 0) return SOCK_TIMEOUT;
    int rc = SocketWait(s, SOCKWAIT_READ, timeout);
    if (rc != 0) return rc;
  }
}

int SockSetBlocking(Socket* s) { return s->fd < 0 ? SOCK_CLOSED : SetNonBlocking(s->fd, false); }
int SockSetNonBlocking(Socket* s) { return s->fd < 0 ? SOCK_CLOSED : SetNonBlocking(s->fd, true); }

void CloseSocket(Socket* s) {
  if (s->fd < 0) return;
  SetNonBlocking(s->fd, false);
  close(s->fd);
  // With -1 stored, a second close does nothing and later operations return SOCK_CLOSED instead of
  // reaching a descriptor number that has since been reused.
  s->fd = -1;
}

int SockBind(Socket* s, const sockaddr* address, socklen_t length) {
  if (s->fd < 0) return SOCK_CLOSED;
  SetNonBlocking(s->fd, false);
  // errno is saved here because the fcntl calls that restore non-blocking mode could overwrite it.
  int rc = bind(s->fd, address, length) == 0 ? 0 : errno;
  SetNonBlocking(s->fd, true);
  return rc;
}

int SockListen(Socket* s, int backlog) {
  if (s->fd < 0) return SOCK_CLOSED;
  SetNonBlocking(s->fd, false);
  int rc = listen(s->fd, backlog) == 0 ? 0 : errno;
  SetNonBlocking(s->fd, true);
  return rc;
}

int SockShutdown(Socket* s, int how) {
  if (s->fd < 0) return SOCK_CLOSED;
  SetNonBlocking(s->fd, false);
  // The result is not passed on: a socket that was never connected still gives 0.
  shutdown(s->fd, how);
  SetNonBlocking(s->fd, true);
  return 0;
}

int ResolveAddress(const sockaddr* address, socklen_t length, hostent** host) {
  *host = nullptr;
  // Only IPv4 is accepted, and the length is checked before the cast reads the address as
  // sockaddr_in.
  if (address->sa_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return EINVAL;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  errno = 0;
  // Both codes are cleared so that a value left by an earlier call is not taken for the cause of
  // this failure. The hostent lies in the C library's static storage: callers must not free it,
  // and a later look-up may overwrite it.
  h_errno = 0;
  *host = gethostbyaddr(&in->sin_addr, sizeof in->sin_addr, AF_INET);
  if (*host) return 0;
  if (h_errno) return h_errno;
  if (errno) return errno;
  return SOCK_HOSTLOOKUP;
}

int ResolveHostName(const char* name, hostent** host) {
  errno = 0;
  h_errno = 0;
  *host = gethostbyname(name);
  if (*host) return 0;
  if (h_errno) return h_errno;
  if (errno) return errno;
  return SOCK_HOSTLOOKUP;
}

void SetNetErrorText(NetErrorTextFn fn) { g_netText.store(fn); }

namespace {
const char* OwnText(int code) {
  if (NetErrorTextFn fn = g_netText.load()) return fn(code);
  return "unknown error";
}
}  // namespace

// The same positive number means different things here and in SocketErrorText: 1 is read as an
// h_errno value here and as an errno value there, so the caller must choose by where the code came
// from.
const char* HostErrorText(int code) { return code > 0 ? hstrerror(code) : OwnText(code); }
const char* SocketErrorText(int code) { return code > 0 ? std::strerror(code) : OwnText(code); }
const char* SocketErrorTextFor(void*, int code) { return SocketErrorText(code); }

bool QueryMacAddress(char* buffer) {
  // The socket serves only as a handle for the interface ioctls; nothing is sent through it.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  alignas(ifreq) char records[1024];
  ifconf conf{};
  conf.ifc_len = sizeof records;
  conf.ifc_buf = records;
  bool found = false;
  if (ioctl(fd, SIOCGIFCONF, &conf) == 0) {
    // The kernel sets ifc_len to the bytes it filled, so this counts the records that fitted.
    int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count && !found; ++i) {
      ifreq req{};
      std::memcpy(req.ifr_name, conf.ifc_req[i].ifr_name, IFNAMSIZ);
      // The flags must be tested before the next ioctl, because the hardware address shares a
      // union with them in ifreq and overwrites them.
      if (ioctl(fd, SIOCGIFFLAGS, &req) != 0 || (req.ifr_flags & IFF_LOOPBACK)) continue;
      if (ioctl(fd, SIOCGIFHWADDR, &req) != 0) continue;
      const auto* m = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
      // Six pairs of digits and five colons make 17 characters, and the terminator makes 18.
      std::snprintf(buffer, 18, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
      found = true;
    }
  }
  close(fd);
  return found;
}

}  // namespace qz
