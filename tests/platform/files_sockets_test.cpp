#include "platform/linux/sockets.h"
#include "support/ref_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qz {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening TCP socket on 127.0.0.1 with a port chosen by the system.
struct Listener {
  Socket s{-1};
  sockaddr_in addr{};
  explicit Listener(int backlog = 8) {
    EXPECT_EQ(SockCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
    addr = Loopback(0);
    EXPECT_EQ(SockBind(&s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    EXPECT_EQ(SockListen(&s, backlog), 0);
  }
  ~Listener() { CloseSocket(&s); }
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// A connected pair over loopback: client side and accepted server side.
struct Pair {
  Listener l;
  Socket client{-1};
  Socket server{-1};
  Pair() {
    EXPECT_EQ(SockCreate(&client, AF_INET, SOCK_STREAM, 0), 0);
    EXPECT_EQ(SockConnectWait(&client, l.sa(), sizeof l.addr, 2.0), 0);
    EXPECT_EQ(SockAccept(&l.s, &server.fd, nullptr, nullptr, 2.0), 0);
  }
  ~Pair() {
    CloseSocket(&client);
    CloseSocket(&server);
  }
};

TEST(Sockets, ClosedDescriptorIsClosedWithoutASystemCall) {
  Socket s{-1};
  char buf[4];
  std::size_t n = 99;
  errno = 0;
  EXPECT_EQ(SockRecv(&s, buf, sizeof buf, &n, 1.0), SOCK_CLOSED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SockSend(&s, buf, sizeof buf, &n, 1.0), SOCK_CLOSED);
  EXPECT_EQ(SocketWait(&s, SOCKWAIT_READ, 1.0), SOCK_CLOSED);
  EXPECT_EQ(SockWaitData(&s, 1.0, false), SOCK_CLOSED);
  EXPECT_EQ(errno, 0);
  CloseSocket(&s);
  EXPECT_EQ(s.fd, -1);
}

TEST(Sockets, ZeroTimeoutWithoutDataReturnsAtOnce) {
  Pair p;
  char buf[16];
  std::size_t n = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(SockRecv(&p.client, buf, sizeof buf, &n, 0), SOCK_TIMEOUT);
  EXPECT_EQ(SockWaitData(&p.client, 0, false), SOCK_TIMEOUT);
  EXPECT_EQ(SocketWait(&p.client, SOCKWAIT_READ, 0), SOCK_TIMEOUT);
  int fd = -1;
  EXPECT_EQ(SockAccept(&p.l.s, &fd, nullptr, nullptr, 0), SOCK_TIMEOUT);
  // Four calls that wait for nothing: the bound catches a zero taken as a
  // long or endless wait, not a slow machine.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(15000));

  // A short wait runs out after its time, not much later (a time-out read
  // in the wrong unit would be a hundred seconds).
  t0 = Clock::now();
  EXPECT_EQ(SockRecv(&p.client, buf, sizeof buf, &n, 0.1), SOCK_TIMEOUT);
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(95));
  EXPECT_LT(waited, std::chrono::milliseconds(20000));  // not a hundred seconds
}

TEST(Sockets, DataTravelsAndAClosingPeerIsClosedNotADeadProcess) {
  Pair p;
  std::size_t n = 0;
  ASSERT_EQ(SockSend(&p.client, "hello", 5, &n, 1.0), 0);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(SockWaitData(&p.server, 1.0, false), 0);
  char buf[16] = {};
  ASSERT_EQ(SockRecv(&p.server, buf, sizeof buf, &n, 1.0), 0);
  EXPECT_EQ(std::string(buf, n), "hello");

  CloseSocket(&p.server);
  EXPECT_EQ(SockWaitData(&p.client, 1.0, false), SOCK_CLOSED);
  EXPECT_EQ(SockRecv(&p.client, buf, sizeof buf, &n, 1.0), SOCK_CLOSED);
  // The first write after the peer's close may still be accepted by the
  // system; the peer's reset then makes writes fail as closed, and the
  // process is not killed by SIGPIPE (it is not ignored here).
  int status = 0;
  for (int i = 0; i < 50 && status == 0; ++i) {
    status = SockSend(&p.client, "x", 1, &n, 1.0);
    if (status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, SOCK_CLOSED);
  EXPECT_EQ(SockSend(&p.client, "x", 1, &n, 1.0), SOCK_CLOSED);
}

TEST(Sockets, SelectWaitsForTheRemainingTime) {
  Pair p;
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(p.server.fd, &readSet);
  auto t0 = Clock::now();
  EXPECT_EQ(SocketSelect(p.server.fd + 1, &readSet, nullptr, nullptr, 0.05), 0);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(45));
  std::size_t n = 0;
  ASSERT_EQ(SockSend(&p.client, "!", 1, &n, 1.0), 0);
  FD_ZERO(&readSet);
  FD_SET(p.server.fd, &readSet);
  EXPECT_EQ(SocketSelect(p.server.fd + 1, &readSet, nullptr, nullptr, -1), 1);
  EXPECT_TRUE(FD_ISSET(p.server.fd, &readSet));
  // Asking for both directions of a socket that has data reads as closed.
  EXPECT_EQ(SocketWait(&p.server, SOCKWAIT_READ | SOCKWAIT_WRITE, 1.0), SOCK_CLOSED);
  EXPECT_EQ(SocketWait(&p.server, SOCKWAIT_WRITE, 1.0), 0);
}

TEST(Sockets, RefusedConnectGivesTheSystemCode) {
  int port;
  {
    Listener l;
    port = ntohs(l.addr.sin_port);
  }
  sockaddr_in a = Loopback(static_cast<std::uint16_t>(port));
  Socket s{-1};
  ASSERT_EQ(SockCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
  EXPECT_EQ(SockConnectWait(&s, reinterpret_cast<sockaddr*>(&a), sizeof a, 2.0), ECONNREFUSED);
  CloseSocket(&s);
  ASSERT_EQ(SockCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
  EXPECT_EQ(SockConnect(nullptr, &s, reinterpret_cast<sockaddr*>(&a), sizeof a, 1000), ECONNREFUSED);
  CloseSocket(&s);
  EXPECT_STREQ(SocketErrorText(ECONNREFUSED), std::strerror(ECONNREFUSED));
  EXPECT_STREQ(SocketErrorText(-2), "unknown error");
}

TEST(Sockets, EmptyDatagramIsDataNotAClose) {
  Socket a{-1}, b{-1};
  ASSERT_EQ(SockCreate(&a, AF_INET, SOCK_DGRAM, 0), 0);
  ASSERT_EQ(SockCreate(&b, AF_INET, SOCK_DGRAM, 0), 0);
  sockaddr_in addr = Loopback(0);
  ASSERT_EQ(SockBind(&b, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(b.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::size_t n = 99;
  ASSERT_EQ(SockSendTo(&a, "", 0, &n, reinterpret_cast<sockaddr*>(&addr), sizeof addr, 1.0), 0);
  ASSERT_EQ(SockSendTo(&a, "dg", 2, &n, reinterpret_cast<sockaddr*>(&addr), sizeof addr, 1.0), 0);
  EXPECT_EQ(SockWaitData(&b, 1.0, true), 0);
  char buf[8];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  n = 99;
  EXPECT_EQ(SockRecvFrom(&b, buf, sizeof buf, &n, reinterpret_cast<sockaddr*>(&from), &fromLen, 1.0), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SockRecvFrom(&b, buf, sizeof buf, &n, nullptr, nullptr, 1.0), 0);
  EXPECT_EQ(std::string(buf, n), "dg");
  CloseSocket(&a);
  CloseSocket(&b);
}

std::atomic<int> g_pumps{0};
std::vector<Clock::time_point> g_pumpTimes;
int CountPump(void*) {
  ++g_pumps;
  if (g_pumpTimes.size() < 1000) g_pumpTimes.push_back(Clock::now());
  return 0;
}
int StopPump(void*) {
  ++g_pumps;
  return 1;
}

// Connects until one attempt hangs: a listener that never accepts fills its
// queue and then lets further handshakes go unanswered.
TEST(Sockets, ConnectTimeoutPumpsTheEventLoop) {
  Listener l(0);
  std::vector<Socket> fillers;
  Socket s{-1};
  bool hanging = false;
  for (int i = 0; i < 16 && !hanging; ++i) {
    Socket f{-1};
    ASSERT_EQ(SockCreate(&f, AF_INET, SOCK_STREAM, 0), 0);
    int rc = SockConnectWait(&f, l.sa(), sizeof l.addr, 0.2);
    if (rc == SOCK_TIMEOUT) {
      hanging = true;
      CloseSocket(&f);
    } else {
      fillers.push_back(f);
    }
  }
  if (!hanging) {
    for (Socket& f : fillers) CloseSocket(&f);
    GTEST_SKIP() << "the loopback listener never stopped answering";
  }
  ASSERT_EQ(SockCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
  g_pumps = 0;
  g_pumpTimes.clear();
  SetSocketPumpHook(CountPump);
  auto t0 = Clock::now();
  int rc = SockConnect(nullptr, &s, l.sa(), sizeof l.addr, 1000);
  auto waited = Clock::now() - t0;
  SetSocketPumpHook(nullptr);
  EXPECT_EQ(rc, SOCK_TIMEOUT);
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(10000));
  // About one pump per 10 ms (with room for a loaded machine, where each
  // poll may return late), spread over the wait, not bunched at one end.
  EXPECT_GE(g_pumps.load(), 20);
  EXPECT_LE(g_pumps.load(), 110);
  auto longest = std::chrono::steady_clock::duration::zero();
  for (std::size_t i = 1; i < g_pumpTimes.size(); ++i)
    longest = std::max(longest, g_pumpTimes[i] - g_pumpTimes[i - 1]);
  EXPECT_LT(longest, waited / 2);
  CloseSocket(&s);

  // A pump that asks the wait to end ends the connect at once: the first
  // pump's answer is the last one asked for, not one of the half minute's.
  ASSERT_EQ(SockCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
  g_pumps = 0;
  SetSocketPumpHook(StopPump);
  EXPECT_EQ(SockConnect(nullptr, &s, l.sa(), sizeof l.addr, 30000), SOCK_TIMEOUT);
  EXPECT_EQ(g_pumps.load(), 1);
  SetSocketPumpHook(nullptr);
  CloseSocket(&s);
  for (Socket& f : fillers) CloseSocket(&f);
}

// The hardware address of a dummy interface (a veth link where the dummy
// driver is missing) inside a network namespace of this test's own; skipped
// where namespaces or such links are not allowed.
TEST(Sockets, MacAddressOfTheFirstNonLoopbackInterface) {
  QZ_REQUIRE_TOOLS("ip");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    const bool linked =
        (test::RunTool({"ip", "link", "add", "qzdummy0", "type", "dummy"}) == 0 ||
         test::RunTool({"ip", "link", "add", "qzdummy0", "type", "veth", "peer", "name", "qzpeer0"}) == 0) &&
        test::RunTool({"ip", "link", "set", "qzdummy0", "address", "02:00:00:00:00:01"}) == 0 &&
        test::RunTool({"ip", "addr", "add", "10.77.0.1/24", "dev", "qzdummy0"}) == 0 &&
        test::RunTool({"ip", "link", "set", "qzdummy0", "up"}) == 0 &&
        test::RunTool({"ip", "link", "set", "lo", "up"}) == 0;
    if (!linked) _exit(77);
    char mac[18] = "untouched";
    QueryMacAddress(mac);
    ssize_t w = write(fds[1], mac, sizeof mac);
    _exit(w == static_cast<ssize_t>(sizeof mac) ? 0 : 1);
  }
  close(fds[1]);
  char mac[18] = {};
  ssize_t got = read(fds[0], mac, sizeof mac);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "network namespaces or dummy links not permitted";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof mac));
  EXPECT_STREQ(mac, "02:00:00:00:00:01");
}

}  // namespace
}  // namespace qz
