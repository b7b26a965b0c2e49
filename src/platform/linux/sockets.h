// The thin socket layer under the network library: BSD socket calls wrapped
// so that every operation returns one status, retries after signals, waits
// for readiness with a time-out in seconds and keeps descriptors
// non-blocking between calls.
//
// Status: 0 done; -1 time-out; -2 closed (descriptor -1, peer closed, or a
// write hit EPIPE); -3 host look-up failed without a system code; a
// positive value is errno (or h_errno for host look-ups).
//
// Time-outs are the remaining seconds that the network library computed:
// 0 means do not wait, a negative value means wait without limit.
#pragma once

#include <cstddef>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>

namespace qz {

enum SocketStatus : int { SOCK_DONE = 0, SOCK_TIMEOUT = -1, SOCK_CLOSED = -2, SOCK_HOSTLOOKUP = -3 };
enum SocketWaitFlags : int { SOCKWAIT_READ = 1, SOCKWAIT_WRITE = 2 };

// The network library's connection, server and UDP records begin with this.
struct Socket {
  int fd;  // -1 when closed
};

int SocketWait(Socket* s, int what, double timeout);
int SocketSelect(int n, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, double timeout);
int IgnoreSigPipe();  // 1
int NetInitStub();    // 1

int SockCreate(Socket* s, int domain, int type, int protocol);
int SockConnectWait(Socket* s, const sockaddr* address, socklen_t length, double timeout);

// While SockConnect waits, the event loop is pumped every 10 ms through this
// hook; a non-zero result means the running wait must end (the connect then
// gives -1). The event loop installs it; without one nothing is pumped.
using EventPumpHook = int (*)(void* vm);
void SetSocketPumpHook(EventPumpHook hook);
int SockConnect(void* vm, Socket* s, const sockaddr* address, socklen_t length, int timeoutMs);

int SockAccept(Socket* s, int* newFd, sockaddr* address, socklen_t* length, double timeout);
int SockSend(Socket* s, const void* data, std::size_t n, std::size_t* sent, double timeout);
int SockSendTo(Socket* s, const void* data, std::size_t n, std::size_t* sent, const sockaddr* address,
               socklen_t length, double timeout);
// A zero-byte read of a stream socket is -2 (peer closed); an empty datagram
// is status 0 with a count of 0.
int SockRecv(Socket* s, void* buffer, std::size_t n, std::size_t* received, double timeout);
int SockRecvFrom(Socket* s, void* buffer, std::size_t n, std::size_t* received, sockaddr* address,
                 socklen_t* length, double timeout);
int SockWaitData(Socket* s, double timeout, bool datagram);

int SockSetBlocking(Socket* s);
int SockSetNonBlocking(Socket* s);
void CloseSocket(Socket* s);
int SockBind(Socket* s, const sockaddr* address, socklen_t length);
int SockListen(Socket* s, int backlog);
int SockShutdown(Socket* s, int how);

int ResolveAddress(const sockaddr* address, socklen_t length, hostent** host);
int ResolveHostName(const char* name, hostent** host);
// Texts for codes above 0; the network library's own texts for 0 and below
// come through `ownText` (may be none: then "unknown error").
using NetErrorTextFn = const char* (*)(int code);
void SetNetErrorText(NetErrorTextFn fn);
const char* HostErrorText(int code);
const char* SocketErrorText(int code);
const char* SocketErrorTextFor(void* unused, int code);

// "%02X:%02X:%02X:%02X:%02X:%02X" of the first non-loopback interface whose
// hardware address can be read; the buffer (18 bytes) stays untouched when
// none qualifies. Returns true when it wrote an address.
bool QueryMacAddress(char* buffer);

}  // namespace qz
