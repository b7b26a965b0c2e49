// TCP servers and UDP objects, the addresses and names of sockets and hosts,
// and the zero-wait polls the dispatcher raises network events from.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "event/event.h"
#include "libs/network/network_state.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// Port 0 passes: the system then picks a free port, which GetLocalEndpoint can report afterwards.
int BindAddress(VmState* vm, int port, const char* iface, sockaddr_in* out) {
  if (port < 0 || port > 65535) return ERR_WRONGUSAGE;
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<std::uint16_t>(port));
  return ResolveIPv4(vm, iface, &out->sin_addr);
}

std::string IpText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// A dotted IPv4 address only (no names, no short forms).
bool ParseDotted(const char* text, in_addr* out) { return inet_pton(AF_INET, text, out) == 1; }

// The result points into the object's own record and is valid only until that object is closed.
// Servers keep their socket in the node, the other two kinds in their connection.
int SocketOf(int kind, ObjectID id, Socket** out) {
  NetObjectNode* node = nullptr;
  if (int err = FindNetObject(kind, id, &node)) return err;
  *out = kind == NETWORKSERVER ? &node->server : &node->connection->socket;
  return 0;
}

}  // namespace

// The address is resolved first, so a bad port or host name ends the call before a socket exists.
// From there until AdoptNetObject takes the socket over, each failing path has to close it.
int CreateServer(VmState* vm, ObjectID id, int port, const char* iface, int backlog, ObjectID* made) {
  sockaddr_in address{};
  if (int err = BindAddress(vm, port, iface, &address)) return err;
  Socket s{-1};
  if (int status = SockCreate(&s, AF_INET, SOCK_STREAM, 0)) return SocketError(status);
  const int on = 1;
  // Has to be set before the bind to have an effect on it: it lets a restarted server bind its
  // port while old connections of that port are still in TIME_WAIT.
  if (setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    CloseSocket(&s);
    return ERR_SOCKOPT;
  }
  int status = SockBind(&s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Listens only after a successful bind, so status keeps the first failure. A backlog of 0 or
  // less becomes 32.
  if (status == 0) status = SockListen(&s, backlog > 0 ? backlog : 32);
  if (status != 0) {
    CloseSocket(&s);
    return SocketError(status);
  }
  return AdoptNetObject(NETWORKSERVER, id, nullptr, s, made);
}

int CloseServer(ObjectID id) { return CloseNetObject(NETWORKSERVER, id); }

// A UDP object borrows the connection record for its socket and for the buffer ReceiveUDPData
// reads into. FreeConnection can clean up after either failure, as the socket starts at -1.
int CreateUDPObject(VmState* vm, ObjectID id, int port, const char* iface, ObjectID* made) {
  sockaddr_in address{};
  if (int err = BindAddress(vm, port, iface, &address)) return err;
  Connection* c = NewConnection();
  if (!c) return ERR_MEM;
  int status = SockCreate(&c->socket, AF_INET, SOCK_DGRAM, 0);
  if (status == 0) status = SockBind(&c->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (status != 0) {
    FreeConnection(c);
    return SocketError(status);
  }
  return AdoptNetObject(NETWORKUDP, id, c, Socket{-1}, made);
}

int CloseUDPObject(ObjectID id) { return CloseNetObject(NETWORKUDP, id); }

int SendUDPData(ObjectID id, std::string_view data, const char* ip, int port, std::size_t* sent) {
  *sent = 0;
  NetObjectNode* node = nullptr;
  if (int err = FindNetObject(NETWORKUDP, id, &node)) return err;
  // Unlike a bind, a destination needs a real port, so 0 is refused here. The look-up came first:
  // an unknown ID is reported before a bad port.
  if (port < 1 || port > 65535 || data.empty()) return ERR_WRONGUSAGE;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  // Host names are refused with ERR_BADIP, so a send does not wait for a name look-up.
  if (!ParseDotted(ip, &to.sin_addr)) return ERR_BADIP;
  const int status = SockSendTo(&node->connection->socket, data.data(), data.size(), sent,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to, 0);
  // A time-out is not an error to the caller, who has to look at *sent.
  return status == 0 || status == SOCK_TIMEOUT ? 0 : SocketError(status);
}

int ReceiveUDPData(ObjectID id, int maximum, Datagram* out) {
  *out = Datagram{};
  NetObjectNode* node = nullptr;
  if (int err = FindNetObject(NETWORKUDP, id, &node)) return err;
  if (maximum < 1) return ERR_WRONGUSAGE;
  // Cleared before the read and whatever its outcome, so that PollUDPData can report the next
  // datagram. Left set, it would silence the object for good.
  node->signalled = false;
  Connection* c = node->connection;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  std::size_t got = 0;
  // The request is cut to the buffer's size, so a huge maximum cannot write past it.
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(maximum), sizeof c->buffer);
  const int status =
      SockRecvFrom(&c->socket, c->buffer, wanted, &got, reinterpret_cast<sockaddr*>(&from), &length, 0);
  // Success with the empty Datagram set at the start: nothing came in time.
  if (status == SOCK_TIMEOUT) return 0;
  if (status != 0) return SocketError(status);
  out->data.assign(reinterpret_cast<const char*>(c->buffer), got);
  out->ip = IpText(from.sin_addr);
  out->port = ntohs(from.sin_port);
  return 0;
}

// ---- addresses and names -------------------------------------------------------------

int GetConnectionPeer(ObjectID id, Endpoint* out) {
  Socket* s = nullptr;
  if (int err = SocketOf(NETWORKCONNECTION, id, &s)) return err;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Asks the system each time; AcceptPendingClient does not store the peer address it gets.
  if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return ERR_PEERNAME;
  out->ip = IpText(address.sin_addr);
  out->port = ntohs(address.sin_port);
  return 0;
}

// For an object created with port 0 this gives the port the system really assigned.
int GetLocalEndpoint(ObjectID id, int kind, Endpoint* out) {
  if (kind != NETWORKCONNECTION && kind != NETWORKSERVER && kind != NETWORKUDP) return ERR_WRONGUSAGE;
  Socket* s = nullptr;
  if (int err = SocketOf(kind, id, &s)) return err;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return ERR_SOCKNAME;
  out->ip = IpText(address.sin_addr);
  out->port = ntohs(address.sin_port);
  return 0;
}

int GetHostName(std::string* out) {
  char name[256] = "";
  // The last byte is held back and stays zero, because a name that is cut short need not be
  // terminated.
  if (gethostname(name, sizeof name - 1) != 0) return ERR_HOSTNAME;
  *out = name;
  return 0;
}

int ToIP(VmState* vm, const char* host, std::string* out) {
  in_addr address{};
  if (int err = ResolveIPv4(vm, host, &address)) return err;
  *out = IpText(address);
  return 0;
}

// The reverse of ToIP, but stricter: the input must be a dotted address, not a name.
int ToHostName(const char* ip, std::string* out) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (!ParseDotted(ip, &address.sin_addr)) return ERR_BADIP;
  hostent* entry = nullptr;
  const int status = ResolveAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address, &entry);
  if (status != 0 || !entry || !entry->h_name) {
    // A look-up may succeed without a name; SOCK_HOSTLOOKUP then serves as the reason, since
    // status 0 would explain nothing.
    SetErrorDetail(HostErrorText(status != 0 ? status : SOCK_HOSTLOOKUP));
    return ERR_SOCKET;
  }
  *out = entry->h_name;
  return 0;
}

std::string GetMACAddress() {
  char text[18] = "";
  return QueryMacAddress(text) ? std::string(text) : std::string("Unknown");
}

void SetOnlineProbe(const char* host, int port) {
  g_networkLib.probeHost = host;
  g_networkLib.probePort = port;
}

// Opens a connection to the probe peer and drops it at once without sending. Any failure counts as
// offline, a failed name look-up and a quit included, and the call can last as long as the look-up
// and connect do.
bool IsOnline(VmState* vm) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(g_networkLib.probePort));
  if (ResolveIPv4(vm, g_networkLib.probeHost.c_str(), &address.sin_addr) != 0) return false;
  Connection* c = nullptr;
  if (ConnectTcp(vm, address, &c) != 0) return false;
  FreeConnection(c);
  return true;
}

// ---- polls ------------------------------------------------------------------------------

bool AcceptPendingClient(ObjectID server, ObjectID* client) {
  NetObjectNode* node = nullptr;
  if (FindNetObject(NETWORKSERVER, server, &node) != 0) return false;
  int fd = -1;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  if (SockAccept(&node->server, &fd, reinterpret_cast<sockaddr*>(&from), &length, 0) != 0) return false;
  Connection* c = NewConnection();
  if (!c) {
    // No record owns the descriptor yet, so it is closed by hand. Once it is in c->socket,
    // AdoptNetObject takes care of it, on failure too.
    close(fd);
    return false;
  }
  c->socket.fd = fd;
  // The empty ID asks for an automatic one, so a new client cannot push out an object the script
  // numbered itself.
  return AdoptNetObject(NETWORKCONNECTION, ObjectID{0, nullptr}, c, Socket{-1}, client) == 0;
}

// Answers true once and then false until signalled is cleared, so data that waits unread does not
// raise the event again and again.
bool PollConnectionData(ObjectID id) {
  NetObjectNode* node = nullptr;
  if (FindNetObject(NETWORKCONNECTION, id, &node) != 0 || node->signalled || node->closed) return false;
  Connection* c = node->connection;
  // Unread bytes count as data without a look at the socket: with readPos 40 and fill 100 there
  // are 60. Only an empty buffer needs the zero-wait look.
  if (c->readPos >= c->fill) {
    const int status = SockWaitData(&c->socket, 0, false);
    if (status != 0) {
      // A readable socket that holds no byte: the peer closed or the
      // connection failed; only "OnDisconnect" can tell of it now.
      if (status != SOCK_TIMEOUT) node->peerGone = true;
      return false;
    }
  }
  node->signalled = true;
  return true;
}

// A close shows only when a read hits the end of the stream, so this poll really receives. It
// reports a close once, as closed then blocks further polls.
bool PollConnectionClosed(ObjectID id) {
  NetObjectNode* node = nullptr;
  if (FindNetObject(NETWORKCONNECTION, id, &node) != 0 || node->closed) return false;
  Connection* c = node->connection;
  // Read into the connection's own buffer, so that bytes that came before
  // the close stay there for the script.
  if (c->readPos > 0) {
    // With readPos 40 and fill 100 the 60 unread bytes move to the front, leaving fill 60 and
    // readPos 0. The two ranges can overlap, hence memmove.
    std::memmove(c->buffer, c->buffer + c->readPos, c->fill - c->readPos);
    c->fill -= c->readPos;
    c->readPos = 0;
  }
  // Without room there is nothing to read into; the close is looked for again after the script has
  // taken some bytes.
  if (c->fill == sizeof c->buffer) return false;
  std::size_t got = 0;
  const int status = SockRecv(&c->socket, c->buffer + c->fill, sizeof c->buffer - c->fill, &got, 0);
  // Bytes arrived, so the end is not reached yet; a close behind them is found by a later poll.
  if (status == 0) {
    c->fill += got;
    return false;
  }
  if (status == SOCK_TIMEOUT) return false;
  // Whatever is neither data nor a time-out ends here, so a failed connection is reported like an
  // orderly close.
  node->closed = true;
  return true;
}

void WatchNetworkSockets(std::uint32_t installed, std::vector<int>* fds) {
  // Handler 3, for example, is tested with the mask 8.
  auto wants = [installed](int handler) { return (installed & (1u << handler)) != 0; };
  auto each = [](int kind, auto visit) {
    for (ObjectHeader* h = *NetListHead(kind); h; h = h->next) visit(reinterpret_cast<NetObjectNode*>(h));
  };
  if (wants(LH_ONCONNECT)) {
    each(NETWORKSERVER, [fds](NetObjectNode* n) {
      if (n->server.fd >= 0) fds->push_back(n->server.fd);
    });
  }
  if (wants(LH_ONRECEIVEUDPDATA)) {
    // An object already signalled still has its datagram waiting; its descriptor would stay
    // readable and end the idle wait at once, every time.
    each(NETWORKUDP, [fds](NetObjectNode* n) {
      if (!n->signalled && n->connection->socket.fd >= 0) fds->push_back(n->connection->socket.fd);
    });
  }
  const bool data = wants(LH_ONRECEIVEDATA), closed = wants(LH_ONDISCONNECT);
  if (data || closed) {
    each(NETWORKCONNECTION, [=](NetObjectNode* n) {
      const Connection* c = n->connection;
      // A socket whose close is known remains readable and would keep waking the wait.
      if (n->closed || c->socket.fd < 0) return;
      // Bytes already buffered are found without waking; the close poll
      // reads into the buffer, so a full one waits for the script.
      const bool forData = data && !n->signalled && !n->peerGone;
      // Counts unread bytes rather than fill, because PollConnectionClosed moves them to the front
      // first: a buffer filled to the end with readPos 10 still has 10 bytes of room.
      const bool forClose = closed && c->fill - c->readPos < sizeof c->buffer;
      // One push for both reasons, so a connection is listed no more than once.
      if (forData || forClose) fds->push_back(c->socket.fd);
    });
  }
}

bool PollUDPData(ObjectID id) {
  NetObjectNode* node = nullptr;
  if (FindNetObject(NETWORKUDP, id, &node) != 0 || node->signalled) return false;
  // Only looks and takes nothing: the datagram stays queued in the socket until ReceiveUDPData
  // fetches it.
  if (SocketWait(&node->connection->socket, SOCKWAIT_READ, 0) != 0) return false;
  node->signalled = true;
  return true;
}

}  // namespace qz
