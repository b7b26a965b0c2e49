// TCP connections, servers, UDP objects and names through the network
// commands, against loopback peers the tests run themselves.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "event/event_loop.h"
#include "libs/net_peer.h"
#include "libs/network_fixture.h"
#include "libs/network/network_state.h"
#include "support/fake_display_events.h"
#include "runtime/library_module.h"

namespace qz {
namespace {

using test::ConnectLoopback;
using test::Global;
using test::NetNil;
using test::TcpPeer;

std::string RandomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A peer's wait for the test to let it go on; a minute at most, so that a
// test that failed before letting it go does not leave the peer's thread
// (and the test's end, which joins it) waiting for ever.
void AwaitRelease(const std::atomic<bool>& release) {
  const double end = Seconds() + 60;
  while (!release && Seconds() < end) usleep(1000);
}

class NetworkCommandsTest : public test::NetworkTest {};

TEST_F(NetworkCommandsTest, OpenConnectionChecksPortsAndReportsRefusal) {
  TcpPeer peer([](int) {});
  for (double port : {0.0, 65536.0, -1.0, 80.5}) {
    EXPECT_EQ(Call("OpenConnection", {NetNil{}, "127.0.0.1", port}), ERR_WRONGUSAGE) << port;
  }
  EXPECT_EQ(Call("OpenConnection", {NetNil{}, "127.0.0.1", double(test::ClosedLoopbackPort())}), ERR_SOCKET);
  EXPECT_STREQ(GetErrorDetail(), "connection refused");
  EXPECT_NE(ErrorText(ERR_SOCKET).find("connection refused"), std::string::npos);

  // "localhost" comes from the hosts file; a numeric ID gets no result.
  ASSERT_EQ(CallText("OpenConnection", {1.0, "localhost", double(peer.port())}), "");
  EXPECT_EQ(CallText("GetConnectionIP", {1.0}), "'127.0.0.1'");
  EXPECT_EQ(CallText("GetConnectionPort", {1.0}), std::to_string(peer.port()));
  EXPECT_EQ(CallText("CloseConnection", {1.0}), "");
  EXPECT_EQ(Call("CloseConnection", {1.0}), ERR_FINDCLIENT);
  EXPECT_EQ(ErrorText(ERR_FINDCLIENT), "Could not find connection 1!");
  EXPECT_EQ(Call("ReceiveData", {2.0, 0.0}), ERR_FINDCLIENT);
}

TEST_F(NetworkCommandsTest, ReceiveByLinesBytesAndUntilClose) {
  std::atomic<bool> release{false};
  TcpPeer peer([&](int fd) {
    test::WriteAll(fd, "abc\r\nde");
    AwaitRelease(release);
    test::WriteAll(fd, "f\r\ngh");
  });
  // A wait would take the half minute of the time-out: "at once" below is
  // told from it with room for a busy machine.
  ASSERT_EQ(Call("SetNetworkTimeout", {30000.0}), 0);
  ASSERT_EQ(Call("OpenConnection", {NetNil{}, "127.0.0.1", double(peer.port())}), 0);
  void* id = Id();
  EXPECT_EQ(CallText("ReceiveData", {id, double(RECEIVELINE)}), "'abc' 3 1");
  EXPECT_EQ(Call("ReceiveData", {id, double(RECEIVEBYTES), 0.0}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("ReceiveData", {id, 7.0}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallText("ReceiveData", {id, double(RECEIVEBYTES), 1.0}), "'d' 1 1");
  // Nothing beyond the buffered byte: without waiting it ends at once.
  EXPECT_EQ(CallText("ReceiveData", {id, double(RECEIVEALL), 0.0}), "'e' 1 1");
  const double before = Seconds();
  EXPECT_EQ(CallText("ReceiveData", {id, double(RECEIVEALL), 0.0}), "'' 0 1");
  EXPECT_LT(Seconds() - before, 10.0);
  release = true;
  // A line that ends in a bare LF, then everything up to the close.
  EXPECT_EQ(CallText("ReceiveData", {id, double(RECEIVELINE)}), "'f' 1 1");
  EXPECT_EQ(CallText("ReceiveData", {id, double(RECEIVEALL)}), "'gh' 2 1");
}

TEST_F(NetworkCommandsTest, SilentPeerTimesOutWithoutError) {
  std::atomic<bool> release{false};
  TcpPeer peer([&](int) { AwaitRelease(release); });
  EXPECT_EQ(Call("SetNetworkTimeout", {-1.0}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("SetNetworkTimeout", {200.0}), 0);
  ASSERT_EQ(Call("OpenConnection", {3.0, "127.0.0.1", double(peer.port())}), 0);
  const double before = Seconds();
  EXPECT_EQ(CallText("ReceiveData", {3.0, double(RECEIVEBYTES), 10.0}), "'' 0 1");
  const double took = Seconds() - before;
  EXPECT_GE(took, 0.19);
  // Without the set time-out it would wait the fixture's ten seconds: the
  // bound tells that apart, with room for a loaded machine.
  EXPECT_LT(took, 8.0);
  // A time-out of RECEIVEALL is not "done".
  EXPECT_EQ(CallText("ReceiveData", {3.0, double(RECEIVEALL)}), "'' 0 0");
  release = true;
}

// What the receive callback saw, and what it answers.
struct Piece {
  double action, size, total, userdata;
  std::string data;
};
std::vector<Piece> g_pieces;
bool g_stopAfterFirst = false;

int PieceCallback(VmState* vm) {
  Piece p{test::FieldNumber(vm, "action"), test::FieldNumber(vm, "size"), test::FieldNumber(vm, "total"),
          test::FieldNumber(vm, "userdata"), ""};
  VmPushString(vm, "data");
  VmRawGet(vm, 1);
  std::size_t n = 0;
  const char* s = VmToLString(vm, -1, &n);
  p.data.assign(s ? s : "", n);
  VmSetTop(vm, -2);
  g_pieces.push_back(p);
  VmPushBoolean(vm, g_stopAfterFirst);
  return 1;
}

TEST_F(NetworkCommandsTest, CallbackTakesThePiecesAndMayStop) {
  const std::string body = RandomText(100000, 3);
  TcpPeer peer([&](int fd) { test::WriteAll(fd, body); }, 2);
  SetGlobalFunction("cb", PieceCallback);
  g_pieces.clear();
  g_stopAfterFirst = false;
  ASSERT_EQ(Call("OpenConnection", {1.0, "127.0.0.1", double(peer.port())}), 0);
  ASSERT_EQ(Call("ReceiveData", {1.0, double(RECEIVEALL), 1.0, Global{"cb"}, 77.0}), 0);
  EXPECT_EQ(Results(), "'' 100000 1");
  ASSERT_FALSE(g_pieces.empty());
  std::string joined;
  double total = 0;
  for (const Piece& p : g_pieces) {
    EXPECT_EQ(p.action, 0);
    EXPECT_EQ(p.userdata, 77);
    EXPECT_EQ(p.size, static_cast<double>(p.data.size()));
    total += p.size;
    EXPECT_EQ(p.total, total);
    joined += p.data;
  }
  EXPECT_EQ(joined, body);

  g_pieces.clear();
  g_stopAfterFirst = true;
  ASSERT_EQ(Call("OpenConnection", {1.0, "127.0.0.1", double(peer.port())}), 0);
  EXPECT_EQ(Call("ReceiveData", {1.0, double(RECEIVEBYTES), 50000.0, Global{"cb"}}), ERR_USERABORT);
  EXPECT_EQ(g_pieces.size(), 1u);
}

// A callback that closes the connection it is called for.
int ClosingCallback(VmState* vm) {
  VmPushString(vm, "closeconnection");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushNumber(vm, 5);
  VmCall(vm, 1, 0);
  VmPushBoolean(vm, 0);
  return 1;
}

TEST_F(NetworkCommandsTest, ConnectionClosedByItsCallbackEndsTheReceive) {
  TcpPeer peer([](int fd) { test::WriteAll(fd, std::string(30000, 'x')); });
  SetGlobalFunction("closer", ClosingCallback);
  ASSERT_EQ(Call("OpenConnection", {5.0, "127.0.0.1", double(peer.port())}), 0);
  EXPECT_EQ(Call("ReceiveData", {5.0, double(RECEIVEALL), 1.0, Global{"closer"}}), ERR_FINDCLIENT);
  EXPECT_EQ(Call("CloseConnection", {5.0}), ERR_FINDCLIENT);
}

// An interval that counts its runs.
int g_ticks = 0;
int CountingInterval(VmState*) {
  ++g_ticks;
  return 0;
}

// A receive or a send that waits on a silent peer only pumps input: a due
// interval waits for the dispatcher, and the next dispatcher step runs it.
TEST_F(NetworkCommandsTest, IntervalsWaitWhileAReceiveOrSendWaits) {
  struct Case {
    const char* command;
    std::string data;  // SendData: enough to fill the socket's buffers
  };
  for (const Case& c : {Case{"ReceiveData", ""}, Case{"SendData", std::string(64 << 20, 'x')}}) {
    SCOPED_TRACE(c.command);
    std::atomic<bool> release{false};
    TcpPeer peer([&](int) { AwaitRelease(release); });
    ASSERT_EQ(Call("SetNetworkTimeout", {300.0}), 0);
    ASSERT_EQ(Call("OpenConnection", {5.0, "127.0.0.1", double(peer.port())}), 0);
    SetGlobalFunction("ticker", CountingInterval);
    g_ticks = 0;
    ASSERT_EQ(Call("SetInterval", {1.0, Global{"ticker"}, 20.0}), 0);
    const double before = Seconds();
    if (c.data.empty()) {
      EXPECT_EQ(CallText("ReceiveData", {5.0, double(RECEIVEBYTES), 10.0}), "'' 0 1");
    } else {
      EXPECT_EQ(Call("SendData", {5.0, c.data}), 0);
      EXPECT_LT(Num(), static_cast<double>(c.data.size()));
    }
    // The wait ended by its time-out, long after the interval came due.
    EXPECT_GE(Seconds() - before, 0.25);
    EXPECT_EQ(g_ticks, 0);
    DispatchRecord r{};
    EXPECT_EQ(RunDispatchStep(vm, false, &r), 0);
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(g_ticks, 1);
    ASSERT_EQ(Call("ClearInterval", {1.0}), 0);
    ASSERT_EQ(Call("CloseConnection", {5.0}), 0);
    release = true;
  }
}

// A quit while a connect waits on a listener whose backlog is full ends
// the connect at once with the abort, not as a failed connect at its
// time-out.
TEST_F(NetworkCommandsTest, QuitDuringAConnectEndsItWithTheAbort) {
  int port = 0;
  const int listener = test::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  usleep(100000);
  ASSERT_EQ(Call("SetNetworkTimeout", {30000.0}), 0);
  std::thread quitter([] {
    usleep(300000);
    RequestQuit();
  });
  const double before = Seconds();
  const int err = Call("OpenConnection", {NetNil{}, "127.0.0.1", double(port)});
  const double took = Seconds() - before;
  quitter.join();
  EXPECT_EQ(err, ERR_USERABORT);
  EXPECT_GE(took, 0.25);
  EXPECT_LT(took, 10.0);
  for (int f : fillers) close(f);
  close(listener);
}

TEST_F(NetworkCommandsTest, SendDataDeliversEveryByte) {
  const std::string big = RandomText(10 * 1024 * 1024, 5);
  std::string received;
  {
    TcpPeer peer([&](int fd) { received = test::ReadToClose(fd); });
    ASSERT_EQ(Call("OpenConnection", {1.0, "127.0.0.1", double(peer.port())}), 0);
    EXPECT_EQ(CallText("SendData", {1.0, std::string()}), "0");
    EXPECT_EQ(CallText("SendData", {1.0, big}), "10485760");
    ASSERT_EQ(Call("CloseConnection", {1.0}), 0);
  }
  EXPECT_TRUE(received == big) << received.size();
}

// Event handler calls: the action, and the "serverid"/"clientid" fields.
std::vector<std::string> g_events_seen;
void* g_lastClient = nullptr;
void* g_lastServer = nullptr;

int NetHandler(VmState* vm) {
  VmPushString(vm, "action");
  VmRawGet(vm, 1);
  std::string action = VmToString(vm, -1);
  VmSetTop(vm, -2);
  if (action == "OnConnect") {
    VmPushString(vm, "clientid");
    VmRawGet(vm, 1);
    g_lastClient = VmToUserdata(vm, -1);
    VmSetTop(vm, -2);
    VmPushString(vm, "serverid");
    VmRawGet(vm, 1);
    g_lastServer = VmToUserdata(vm, -1);
    VmSetTop(vm, -2);
  }
  g_events_seen.push_back(action);
  return 0;
}

TEST_F(NetworkCommandsTest, ServerClientsRaiseConnectDataAndDisconnect) {
  ASSERT_EQ(Call("CreateServer", {NetNil{}, 0.0, "127.0.0.1"}), 0);
  void* server = Id();
  ASSERT_EQ(Call("GetLocalPort", {server, double(NETWORKSERVER)}), 0);
  const int port = static_cast<int>(Num());
  ASSERT_GT(port, 0);
  EXPECT_EQ(CallText("GetLocalIP", {server, double(NETWORKSERVER)}), "'127.0.0.1'");
  EXPECT_EQ(Call("GetLocalPort", {server, 3.0}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("CreateServer", {NetNil{}, 65536.0}), ERR_WRONGUSAGE);

  VmSetTop(vm, 0);
  VmPushString(vm, "installeventhandler");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmNewTable(vm);
  for (const char* name : {"onconnect", "onreceivedata", "ondisconnect"}) {
    VmPushString(vm, name);
    VmPushCClosure(vm, NetHandler, 0);
    VmSetTable(vm, -3);
  }
  ASSERT_EQ(VmPCall(vm, 1, 0, 0), 0);
  g_events_seen.clear();

  // One dispatcher step; with `wait` it blocks (as WaitEvent does) until a
  // callback ran: the ticker of the network handlers wakes it to poll.
  auto step = [&](bool wait) {
    DispatchRecord r{};
    EXPECT_EQ(RunDispatchStep(vm, wait, &r), 0);
    return r.ran;
  };
  const int client = ConnectLoopback(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(step(true));
  ASSERT_EQ(g_events_seen, std::vector<std::string>{"OnConnect"});
  ASSERT_NE(g_lastClient, nullptr);
  EXPECT_EQ(g_lastServer, server);
  EXPECT_EQ(CallText("GetConnectionIP", {g_lastClient}), "'127.0.0.1'");

  test::WriteAll(client, "hi\n");
  ASSERT_TRUE(step(true));
  EXPECT_EQ(g_events_seen.back(), "OnReceiveData");
  // Raised once until the script reads.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(step(false));
  EXPECT_EQ(CallText("ReceiveData", {g_lastClient, double(RECEIVELINE)}), "'hi' 2 1");

  // Bytes before the close are kept for the script.
  test::WriteAll(client, "bye");
  close(client);
  while (g_events_seen.back() != "OnDisconnect") ASSERT_TRUE(step(true));
  EXPECT_EQ(CallText("ReceiveData", {g_lastClient, double(RECEIVEALL)}), "'bye' 3 1");
  EXPECT_EQ(CallText("CloseServer", {server}), "");
  EXPECT_EQ(Call("CloseServer", {server}), ERR_FINDARRAY);
}

// The connections "OnReceiveData" was raised for, and a receive callback
// that serves the dispatcher with CheckEvents.
std::vector<double> g_dataFor;
int DataHandler(VmState* vm) {
  g_dataFor.push_back(test::FieldNumber(vm, "id"));
  return 0;
}
// Installs DataHandler as the script's "OnReceiveData" handler.
void InstallDataHandler(VmState* vm) {
  VmSetTop(vm, 0);
  VmPushString(vm, "installeventhandler");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmNewTable(vm);
  VmPushString(vm, "onreceivedata");
  VmPushCClosure(vm, DataHandler, 0);
  VmSetTable(vm, -3);
  ASSERT_EQ(VmPCall(vm, 1, 0, 0), 0);
}
int CheckingCallback(VmState* vm) {
  VmPushString(vm, "checkevents");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmCall(vm, 0, 0);
  ++g_ticks;
  VmPushBoolean(vm, 0);
  return 1;
}

// A receive's progress callback may run the dispatcher with CheckEvents:
// other connections' handlers run there, while the bytes of the receiving
// connection raise no "OnReceiveData" until the receive ended.
TEST_F(NetworkCommandsTest, ReceiveCallbackChecksEventsWithoutTakingItsOwnData) {
  std::atomic<bool> release{false};
  TcpPeer own([&](int fd) {
    test::WriteAll(fd, "abc");
    AwaitRelease(release);
  });
  TcpPeer other([&](int fd) {
    test::WriteAll(fd, "x");
    AwaitRelease(release);
  });
  ASSERT_NO_FATAL_FAILURE(InstallDataHandler(vm));
  SetGlobalFunction("checking", CheckingCallback);
  ASSERT_EQ(Call("OpenConnection", {1.0, "127.0.0.1", double(own.port())}), 0);
  ASSERT_EQ(Call("OpenConnection", {2.0, "127.0.0.1", double(other.port())}), 0);
  usleep(100000);  // both peers' bytes have arrived
  g_dataFor.clear();
  g_ticks = 0;
  // The callback runs with "c" still buffered.
  EXPECT_EQ(CallText("ReceiveData", {1.0, double(RECEIVEBYTES), 2.0, Global{"checking"}}), "'' 2 1");
  EXPECT_EQ(g_ticks, 1);
  EXPECT_EQ(g_dataFor, std::vector<double>{2});
  // Once the receive ended, its connection's rest is told.
  DispatchRecord r{};
  EXPECT_EQ(RunDispatchStep(vm, false, &r), 0);
  EXPECT_EQ(g_dataFor, (std::vector<double>{2, 1}));
  release = true;
  ASSERT_EQ(Call("CloseConnection", {1.0}), 0);
  ASSERT_EQ(Call("CloseConnection", {2.0}), 0);
}

// Closes connection 1 and opens it again to the global port "newport";
// `check` then runs the dispatcher, as a callback's CheckEvents does, until
// it has raised "OnReceiveData" (five seconds at most).
void ReopenConnection(VmState* vm, bool check) {
  VmPushString(vm, "closeconnection");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushNumber(vm, 1);
  VmCall(vm, 1, 0);
  VmPushString(vm, "openconnection");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushNumber(vm, 1);
  VmPushString(vm, "127.0.0.1");
  VmPushString(vm, "newport");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmCall(vm, 3, 0);
  const double end = Seconds() + 5;
  while (check && g_dataFor.empty() && Seconds() < end) {
    VmPushString(vm, "checkevents");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmCall(vm, 0, 0);
    usleep(1000);
  }
}
// A receive callback that does so at its third call (counted in g_ticks).
int ReopeningCallback(VmState* vm) {
  if (++g_ticks == 3) ReopenConnection(vm, true);
  VmPushBoolean(vm, 0);
  return 1;
}

// A receive callback that closes its connection and opens another under
// its ID ends the receive with the look-up error: nothing is read from the
// new connection, and its "OnReceiveData", raised by the callback's
// CheckEvents, stays raised (it is not raised again before the script
// reads).
TEST_F(NetworkCommandsTest, ReceiveEndsWhenItsCallbackReopensItsID) {
  std::atomic<bool> release{false};
  TcpPeer old([&](int fd) {
    test::WriteAll(fd, std::string(1 << 20, 'x'));
    AwaitRelease(release);
  });
  TcpPeer fresh([&](int fd) {
    test::WriteAll(fd, "new\n");
    AwaitRelease(release);
  });
  ASSERT_NO_FATAL_FAILURE(InstallDataHandler(vm));
  SetGlobalFunction("reopening", ReopeningCallback);
  VmPushString(vm, "newport");
  VmPushNumber(vm, fresh.port());
  VmSetTable(vm, VM_GLOBALSINDEX);
  ASSERT_EQ(Call("SetNetworkTimeout", {2000.0}), 0);
  ASSERT_EQ(Call("OpenConnection", {1.0, "127.0.0.1", double(old.port())}), 0);
  g_dataFor.clear();
  g_ticks = 0;
  EXPECT_EQ(Call("ReceiveData", {1.0, double(RECEIVEBYTES), double(1 << 20), Global{"reopening"}}),
            ERR_FINDCLIENT);
  EXPECT_EQ(g_ticks, 3);
  EXPECT_EQ(g_dataFor, std::vector<double>{1});
  DispatchRecord r{};
  ASSERT_EQ(RunDispatchStep(vm, false, &r), 0);
  EXPECT_EQ(g_dataFor, std::vector<double>{1});
  EXPECT_EQ(CallText("ReceiveData", {1.0, double(RECEIVELINE)}), "'new' 3 1");
  release = true;
  ASSERT_EQ(Call("CloseConnection", {1.0}), 0);
}

// A pass of the send's event loop that does the same (as a display
// adapter's turn may run code that does): the send ends with the look-up
// error, and none of the rest goes out on the new connection.
int g_sendPasses = 0;
VmState* g_sendVm = nullptr;
int ReopeningPump(VmState*, int*) {
  if (++g_sendPasses == 3) ReopenConnection(g_sendVm, false);
  return 0;
}

TEST_F(NetworkCommandsTest, SendEndsWhenAPassReopensItsID) {
  const std::string data = RandomText(1 << 20, 9);
  std::string toOld, toNew;
  std::atomic<int> served{0};
  {
    TcpPeer old([&](int fd) {
      toOld = test::ReadToClose(fd);
      ++served;
    });
    TcpPeer fresh([&](int fd) {
      toNew = test::ReadToClose(fd);
      ++served;
    });
    VmPushString(vm, "newport");
    VmPushNumber(vm, fresh.port());
    VmSetTable(vm, VM_GLOBALSINDEX);
    ASSERT_EQ(Call("OpenConnection", {1.0, "127.0.0.1", double(old.port())}), 0);
    {
      test::FakeDisplayEvents displays;
      displays.pump = ReopeningPump;
      g_sendVm = vm;
      g_sendPasses = 0;
      EXPECT_EQ(Call("SendData", {1.0, data}), ERR_FINDCLIENT);
    }
    ASSERT_EQ(Call("CloseConnection", {1.0}), 0);
    // Both peers read to the end before their listeners close: a peer
    // thread that a loaded machine starts late would otherwise find its
    // listener shut and never take the connection.
    const double end = Seconds() + 10;
    while (served < 2 && Seconds() < end) usleep(1000);
  }
  EXPECT_GE(g_sendPasses, 3);
  // The two pieces sent before the third pass.
  EXPECT_TRUE(toOld == data.substr(0, 2 * kNetBufferSize)) << toOld.size();
  EXPECT_EQ(toNew.size(), 0u);
}

// The objects' sockets wake the idle wait themselves: network handlers keep
// no interval running (an idle listener sleeps), and a waiting dispatcher
// step sees a client at once.
TEST_F(NetworkCommandsTest, NetworkHandlersSleepUntilTheirSocketsWake) {
  auto install = [&](std::initializer_list<std::pair<const char*, bool>> rows) {
    VmSetTop(vm, 0);
    VmPushString(vm, "installeventhandler");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmNewTable(vm);
    for (auto [name, on] : rows) {
      VmPushString(vm, name);
      if (on) {
        VmPushCClosure(vm, NetHandler, 0);
      } else {
        VmPushNumber(vm, 0);
      }
      VmSetTable(vm, -3);
    }
    return VmPCall(vm, 1, 0, 0);
  };
  ASSERT_EQ(install({{"onconnect", true}, {"onreceivedata", true}, {"ondisconnect", true}}), 0);
  EXPECT_EQ(g_events.intervals, nullptr);
  ASSERT_EQ(Call("CreateServer", {NetNil{}, 0.0, "127.0.0.1"}), 0);
  void* server = Id();
  ASSERT_EQ(Call("GetLocalPort", {server, double(NETWORKSERVER)}), 0);
  const int port = static_cast<int>(Num());
  g_events_seen.clear();

  // A client connects 200 ms into a blocking step; the step ends within a
  // few milliseconds of it.
  std::atomic<double> connectedAt{0};
  std::thread client([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    connectedAt = NetNow();
    const int fd = ConnectLoopback(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (fd >= 0) close(fd);
  });
  DispatchRecord r{};
  EXPECT_EQ(RunDispatchStep(vm, true, &r), 0);
  const double delay = NetNow() - connectedAt.load();
  client.join();
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(g_events_seen, std::vector<std::string>{"OnConnect"});
  EXPECT_LT(delay, 0.1);
  // The peer's close wakes the next step (OnReceiveData is not raised for
  // a connection that only closed).
  r = DispatchRecord{};
  EXPECT_EQ(RunDispatchStep(vm, true, &r), 0);
  EXPECT_EQ(g_events_seen.back(), "OnDisconnect");
  EXPECT_EQ(g_events.intervals, nullptr);
}

TEST_F(NetworkCommandsTest, UdpObjectsExchangeDatagrams) {
  ASSERT_EQ(Call("CreateUDPObject", {1.0, 0.0, "127.0.0.1"}), 0);
  ASSERT_EQ(Call("CreateUDPObject", {2.0, 0.0, "127.0.0.1"}), 0);
  ASSERT_EQ(Call("GetLocalPort", {1.0, double(NETWORKUDP)}), 0);
  const double port1 = Num();
  ASSERT_EQ(Call("GetLocalPort", {2.0, double(NETWORKUDP)}), 0);
  const double port2 = Num();

  const double before = Seconds();
  EXPECT_EQ(CallText("ReceiveUDPData", {2.0}), "'' '' 0");
  // Not a wait of the fixture's ten-second time-out (the bound only tells
  // that apart, with room for a loaded machine).
  EXPECT_LT(Seconds() - before, 8.0);

  EXPECT_EQ(CallText("SendUDPData", {1.0, "hello", "127.0.0.1", port2}), "5");
  std::string got;
  for (int i = 0; i < 6000 && (got = CallText("ReceiveUDPData", {2.0})) == "'' '' 0"; ++i) usleep(5000);
  EXPECT_EQ(got, "'hello' '127.0.0.1' " + std::to_string(static_cast<int>(port1)));
  // A smaller maximum truncates the datagram.
  ASSERT_EQ(Call("SendUDPData", {1.0, "abcdef", "127.0.0.1", port2}), 0);
  for (int i = 0; i < 6000 && (got = CallText("ReceiveUDPData", {2.0, 3.0})) == "'' '' 0"; ++i) usleep(5000);
  EXPECT_EQ(got.substr(0, 5), "'abc'");

  struct Bad {
    const char* data;
    const char* ip;
    double port;
    int code;
  } bad[] = {{"x", "1.2.3", port2, ERR_BADIP},
             {"x", "localhost", port2, ERR_BADIP},
             {"", "127.0.0.1", port2, ERR_WRONGUSAGE},
             {"x", "127.0.0.1", 0, ERR_WRONGUSAGE},
             {"x", "127.0.0.1", 65536, ERR_WRONGUSAGE}};
  for (const Bad& b : bad) EXPECT_EQ(Call("SendUDPData", {1.0, b.data, b.ip, b.port}), b.code) << b.ip;
  EXPECT_EQ(CallText("CloseUDPObject", {1.0}), "");
  EXPECT_EQ(Call("CloseUDPObject", {1.0}), ERR_FINDUDPOBJECT);
}

TEST_F(NetworkCommandsTest, NamesAndTheOnlineProbe) {
  EXPECT_EQ(CallText("ToIP", {"localhost"}), "'127.0.0.1'");
  EXPECT_EQ(CallText("ToIP", {"10.1.2.3"}), "'10.1.2.3'");
  EXPECT_EQ(Call("ToIP", {"no-such-host.invalid"}), ERR_SOCKET);
  EXPECT_EQ(Call("ToHostName", {"1.2.3"}), ERR_BADIP);
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(CallText("GetHostName", {}), "'" + std::string(name) + "'");
  ASSERT_EQ(Call("GetMACAddress", {}), 0);
  EXPECT_FALSE(Str().empty());

  TcpPeer peer([](int) {});
  SetOnlineProbe("127.0.0.1", peer.port());
  EXPECT_EQ(CallText("IsOnline", {}), "1");
  SetOnlineProbe("127.0.0.1", test::ClosedLoopbackPort());
  EXPECT_EQ(CallText("IsOnline", {}), "0");
}

// The time-out and the probed peer are the library's state: a free and a
// second open find the defaults again, and the objects are gone.
TEST_F(NetworkCommandsTest, SecondOpenAfterFreeStartsFromTheDefaults) {
  TcpPeer peer([](int) {});
  ASSERT_EQ(Call("SetNetworkTimeout", {250.0}), 0);
  ASSERT_EQ(Call("OpenConnection", {1.0, "127.0.0.1", static_cast<double>(peer.port())}), 0);
  SetOnlineProbe("127.0.0.1", peer.port());
  FreeLibrary(vm, kNetworkLibrary);
  ASSERT_EQ(OpenLibrary(vm, kNetworkLibrary), 0);
  EXPECT_EQ(NetworkTimeout(), 10000);
  EXPECT_EQ(g_networkLib.probeHost, "example.com");
  EXPECT_EQ(g_networkLib.probePort, 80);
  EXPECT_EQ(*NetListHead(NETWORKCONNECTION), nullptr);
}

TEST(NetworkTimeouts, RemainingTimeout) {
  struct Case {
    double operation, overall, start, now, expected;
  } cases[] = {
      {-1, -1, 0, 5, -1},  // neither set
      {2, -1, 10, 11, 1},  // operation only
      {-1, 3, 10, 11, 2},  // overall only
      {1, 3, 10, 11, 1},   // both: the operation time-out is smaller
      {5, 3, 10, 11, 2},   // both: what is left of the overall one
      {2, -1, 10, 15, 0},  // never below 0
      {-1, 3, 10, 20, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetRemainingTimeout({c.operation, c.overall, c.start}, c.now), c.expected)
        << c.operation << " " << c.overall << " " << c.now;
  }
  EXPECT_STREQ(NetErrorMessage(-2), "closed");
  EXPECT_STREQ(NetErrorMessage(-1), "timeout");
  EXPECT_STREQ(NetErrorMessage(0), "");
  EXPECT_STREQ(NetErrorMessage(-3), "unknown error");
}

}  // namespace
}  // namespace qz
