// The three object lists of the network library, their look-ups, the
// time-out arithmetic, the library's own error texts and address parsing.
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "event/event.h"
#include "libs/network/network_state.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// Installed by tests that step time themselves; kept across the library's
// free like every test seam.
double (*g_clock)() = nullptr;

// The serial of the last node made; never reset, so that no two nodes of a
// run share one.
std::uint64_t g_lastSerial = 0;

// Seconds as a double: 2 s and 500000000 ns give 2.5. The monotonic clock does not jump when the
// wall clock is set, so differences between two readings stay usable as elapsed time.
double SystemClock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The cast holds only because the header is the first member of NetObjectNode, which gives node
// and header the same address.
ObjectHeader** Head(NetObjectNode** list) { return reinterpret_cast<ObjectHeader**>(list); }

std::uint32_t TypeOf(int kind) {
  switch (kind) {
    case NETWORKSERVER: return OBJ_SERVER;
    case NETWORKUDP: return OBJ_UDPOBJECT;
    default: return OBJ_CLIENT;
  }
}

// The default stands for NETWORKCONNECTION, as in TypeOf; FindNetObject turns unknown kinds away
// before it asks for a code.
int NotFoundCode(int kind) {
  switch (kind) {
    case NETWORKSERVER: return ERR_FINDSERVER;
    case NETWORKUDP: return ERR_FINDUDPOBJECT;
    default: return ERR_FINDCLIENT;
  }
}

// Frees what the node owns, then the node. It must be out of its list by now, or the list would
// keep a dangling pointer.
void Destroy(NetObjectNode* node) {
  if (node->connection) FreeConnection(node->connection);
  CloseSocket(&node->server);
  MemFree(node);
}

}  // namespace

NetworkLibraryState g_networkLib;

void ResetNetworkState() { g_networkLib = NetworkLibraryState{}; }

// Hands out the address of the head pointer, not its value, so that appending and unlinking can
// change the head itself. An unknown kind gives null, which AdoptNetObject and FreeNetObject do
// not test for.
ObjectHeader** NetListHead(int kind) {
  switch (kind) {
    case NETWORKCONNECTION: return Head(&g_networkLib.connections);
    case NETWORKSERVER: return Head(&g_networkLib.servers);
    case NETWORKUDP: return Head(&g_networkLib.udpObjects);
    default: return nullptr;
  }
}

int FindNetObject(int kind, ObjectID id, NetObjectNode** out) {
  ObjectHeader** head = NetListHead(kind);
  // On a wrong kind *out is left as it was; on a failed look-up it is null.
  if (!head) return ERR_WRONGUSAGE;
  *out = reinterpret_cast<NetObjectNode*>(FindInObjectList(*head, id));
  return *out ? 0 : ObjectNotFound(id, NotFoundCode(kind));
}

int HoldNetObject(int kind, ObjectID id, NetObjectHold* hold, NetObjectNode** out) {
  if (int err = FindNetObject(kind, id, out)) return err;
  *hold = NetObjectHold{kind, id, (*out)->serial};
  return 0;
}

int FindHeldNetObject(const NetObjectHold& hold, NetObjectNode** out) {
  if (int err = FindNetObject(hold.kind, hold.id, out)) return err;
  // A hold of ID 5 with serial 7 fails here once ID 5 belongs to a node with serial 9. *out is
  // then cleared, so that the caller cannot work on the replacement.
  if ((*out)->serial == hold.serial) return 0;
  *out = nullptr;
  return ObjectNotFound(hold.id, NotFoundCode(hold.kind));
}

// Ownership of both sockets passes with the call, so callers return its result directly and clean
// up nothing themselves, even on ERR_MEM.
int AdoptNetObject(int kind, ObjectID id, Connection* connection, Socket server, ObjectID* made) {
  const bool automatic = id.number == 0 && id.pointer == nullptr;
  // Only a plain number can replace an object: {7, null} closes an existing 7, {0, null} asks for
  // an automatic ID. The old object goes before the allocation, so it is lost even if that fails.
  if (!automatic && id.pointer == nullptr) {
    NetObjectNode* old = nullptr;
    if (FindNetObject(kind, id, &old) == 0) FreeNetObject(kind, old);
  }
  auto* node = static_cast<NetObjectNode*>(MemAlloc(sizeof(NetObjectNode), 1));
  if (!node) {
    FreeConnection(connection);
    CloseSocket(&server);
    return ERR_MEM;
  }
  // No constructor runs on this memory; the zeros are what make signalled, closed and peerGone
  // start as false.
  std::memset(node, 0, sizeof *node);
  node->header.type = TypeOf(kind);
  // Counts up before use, so the first node gets 1 and no node has serial 0.
  node->serial = ++g_lastSerial;
  node->header.idNumber = id.number;
  node->header.idPointer = automatic ? node : id.pointer;
  node->connection = connection;
  node->server = server;
  AppendToObjectList(NetListHead(kind), &node->header);
  if (made) *made = ObjectIdOf(&node->header);
  return 0;
}

int CloseNetObject(int kind, ObjectID id) {
  NetObjectNode* node = nullptr;
  if (int err = FindNetObject(kind, id, &node)) return err;
  FreeNetObject(kind, node);
  return 0;
}

void FreeNetObject(int kind, NetObjectNode* node) {
  // Unlinking comes first because Destroy frees the memory that holds the list links.
  UnlinkFromObjectList(NetListHead(kind), &node->header);
  Destroy(node);
}

Connection* NewConnection() {
  auto* c = static_cast<Connection*>(MemAlloc(sizeof(Connection), 1));
  if (!c) return nullptr;
  // 0 is a valid descriptor, so "no socket yet" has to be -1. Equal readPos and fill mark the
  // buffer as empty.
  c->socket.fd = -1;
  c->timeouts = NetTimeouts{};
  c->readPos = 0;
  c->fill = 0;
  return c;
}

void FreeConnection(Connection* connection) {
  // Servers carry no connection, so AdoptNetObject may pass null here.
  if (!connection) return;
  CloseSocket(&connection->socket);
  MemFree(connection);
}

// The IDs are copied, so objects may be closed while the result is walked; an ID in it can
// therefore be stale and needs a fresh look-up.
std::vector<ObjectID> NetworkObjects(int kind) {
  std::vector<ObjectID> ids;
  if (ObjectHeader** head = NetListHead(kind)) {
    for (ObjectHeader* h = *head; h; h = h->next) ids.push_back(ObjectIdOf(h));
  }
  return ids;
}

void FreeNetworkObjects() {
  for (int kind : {NETWORKCONNECTION, NETWORKUDP, NETWORKSERVER}) {
    // The head is read again each round, since FreeNetObject unlinks the first node and so moves
    // the head on.
    ObjectHeader** head = NetListHead(kind);
    while (*head) FreeNetObject(kind, reinterpret_cast<NetObjectNode*>(*head));
  }
}

// ---- time ---------------------------------------------------------------------------

double NetNow() { return g_clock ? g_clock() : SystemClock(); }
void SetNetworkClock(double (*clock)()) { g_clock = clock; }

int SetNetworkTimeout(int ms) {
  // 0 is accepted; a negative value leaves the old time-out in place.
  if (ms < 0) return ERR_WRONGUSAGE;
  g_networkLib.timeoutMs = ms;
  return 0;
}
int NetworkTimeout() { return g_networkLib.timeoutMs; }

// A negative limit means "none", and -1 is returned when neither is set. With start 100, now 107,
// operation 5 and overall 10 the result is min(5, 3) = 3: beside an overall limit the operation
// limit is not reduced by the elapsed time.
double GetRemainingTimeout(const NetTimeouts& t, double now) {
  const double elapsed = now - t.start;
  double left;
  if (t.operation < 0 && t.overall < 0) return -1;
  if (t.overall < 0) {
    left = t.operation - elapsed;
  } else if (t.operation < 0) {
    left = t.overall - elapsed;
  } else {
    left = std::min(t.operation, t.overall - elapsed);
  }
  // An expired limit must come out as 0, because a negative result would read as "no limit".
  return std::max(left, 0.0);
}

// ---- errors and addresses -------------------------------------------------------------

const char* NetErrorMessage(int code) {
  switch (code) {
    case SOCK_CLOSED: return "closed";
    case SOCK_TIMEOUT: return "timeout";
    case 0: return "";
    default: return "unknown error";
  }
}

int SocketError(int status) {
  SetErrorDetail(status == ECONNREFUSED ? "connection refused" : SocketErrorText(status));
  return ERR_SOCKET;
}

int ResolveIPv4(VmState* vm, const char* host, in_addr* out) {
  if (std::strcmp(host, "*") == 0) {
    out->s_addr = htonl(INADDR_ANY);
    return 0;
  }
  if (inet_pton(AF_INET, host, out) == 1) return 0;
  hostent* entry = nullptr;
  const int status = ResolveHostName(host, &entry);
  // Asked before the status, so a quit wins over whatever the look-up returned.
  if (QuitRequested()) return ERR_USERABORT;
  (void)vm;
  // A look-up can succeed and still bring no IPv4 address; there is no status to explain then,
  // hence the fixed text.
  if (status != 0 || !entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) {
    SetErrorDetail(status != 0 ? HostErrorText(status) : "no IPv4 address");
    return ERR_SOCKET;
  }
  // The entry is a pointer to the raw four bytes, already in network order like s_addr.
  std::memcpy(out, entry->h_addr_list[0], sizeof *out);
  return 0;
}

}  // namespace qz
