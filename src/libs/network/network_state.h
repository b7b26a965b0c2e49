// The network library's object records and the helpers its files share.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object_id.h"
#include "libs/network/network.h"
#include "platform/linux/sockets.h"

namespace qz {

// The socket record of a TCP connection or a UDP object.
struct Connection {
  Socket socket;
  NetTimeouts timeouts;
  std::size_t readPos;
  std::size_t fill;
  unsigned char buffer[kNetBufferSize];
};

// The network library's state: its objects, the time-out of its blocking
// calls and the peer IsOnline probes. Its free puts it back as a fresh open
// finds it (ResetNetworkState).
struct NetObjectNode;
struct NetworkLibraryState {
  NetObjectNode* connections = nullptr;
  NetObjectNode* servers = nullptr;
  NetObjectNode* udpObjects = nullptr;
  int timeoutMs = 10000;
  std::string probeHost = "example.com";
  int probePort = 80;
};
extern NetworkLibraryState g_networkLib;
// The objects must have been freed before.
void ResetNetworkState();

// One connection, server or UDP object.
struct NetObjectNode {
  ObjectHeader header;
  // Unique to this node for the whole run: a node made later under the
  // same ID (a number used again, or an automatic ID at a freed node's
  // address) has another.
  std::uint64_t serial;
  Connection* connection;  // connections and UDP objects
  Socket server;           // servers
  bool signalled;
  bool closed;
  // A zero-wait look found the peer gone (or the socket failed): nothing
  // more will arrive, so the idle wait no longer watches it for data.
  bool peerGone;
};

// The node of an object kind's list (NETWORKCONNECTION, NETWORKSERVER,
// NETWORKUDP) under `id`, or its look-up error.
int FindNetObject(int kind, ObjectID id, NetObjectNode** out);
// What a wait holds of an object across script code (progress callbacks,
// the handlers they run): its ID and the serial of the node it started
// with.
struct NetObjectHold {
  int kind;
  ObjectID id;
  std::uint64_t serial;
};
// Finds the object as FindNetObject does and fills *hold from it.
int HoldNetObject(int kind, ObjectID id, NetObjectHold* hold, NetObjectNode** out);
// The held node, or the look-up error of its ID when the node is gone: closed,
// or replaced by another under the same ID (which is left untouched).
int FindHeldNetObject(const NetObjectHold& hold, NetObjectNode** out);
ObjectHeader** NetListHead(int kind);
// Puts a new zero-filled node with `id` (automatic when empty) at the tail
// of its list, owning `connection` (connections, UDP objects) or `server`;
// a numeric ID in use is closed first. Without memory both are freed. 0 or
// ERR_MEM; *made (when given) receives the node's ID.
int AdoptNetObject(int kind, ObjectID id, Connection* connection, Socket server, ObjectID* made);
int CloseNetObject(int kind, ObjectID id);
void FreeNetObject(int kind, NetObjectNode* node);

Connection* NewConnection();
void FreeConnection(Connection* connection);
struct ConnectionCloser {
  void operator()(Connection* c) const { FreeConnection(c); }
};
// A connection no list owns yet (or a transfer's own): freed on every
// path, a script error that unwinds through a progress callback included.
using OwnedConnection = std::unique_ptr<Connection, ConnectionCloser>;

double NetNow();
// ERR_SOCKET with the socket layer's text for `status` as detail.
int SocketError(int status);
// Reads an IPv4 address (dotted text, "*" for any, or a host name, which is
// looked up) into *out: 0, ERR_SOCKET with the resolver's text, or
// ERR_USERABORT when a quit arrived meanwhile.
int ResolveIPv4(VmState* vm, const char* host, in_addr* out);
// Connects a new stream socket to `address` with the connect time-out,
// running the event loop's input pass meanwhile (no script callback).
int ConnectTcp(VmState* vm, const sockaddr_in& address, Connection** out);
// The socket layer's hook between the short waits of a connect: the input
// pass; non-zero ends the connect (ConnectTcp then returns the pass's
// error, ERR_USERABORT for a quit).
int PumpWhileConnecting(void* vm);

// The receive loop of ReceiveData and the transfer engine: `lookup` finds
// the connection again after every event pass and every piece given to the
// sink, whose progress callback may close it (null: it is gone, with its
// error in *error).
enum class ReceiveEnd { kComplete, kClosed, kTimeout, kNoData };
using ConnectionLookup = std::function<Connection*(int* error)>;
int RunReceive(VmState* vm, const ConnectionLookup& lookup, const ReceiveRequest& request,
               const ReceiveSink& sink, std::uint64_t* total, ReceiveEnd* end);
// Sends all of `data` the way SendData does.
int SendAll(VmState* vm, const ConnectionLookup& lookup, std::string_view data, std::size_t* sent);

// The descriptors the idle wait of WaitEvent watches for the installed
// network handlers (`installed`: bit n for library handler n): servers for
// "OnConnect", UDP objects and connections that have not yet told about
// what waits for "OnReceiveUDPData" and "OnReceiveData", connections whose
// close is not yet known and whose buffer has room for "OnDisconnect".
void WatchNetworkSockets(std::uint32_t installed, std::vector<int>* fds);

}  // namespace qz
