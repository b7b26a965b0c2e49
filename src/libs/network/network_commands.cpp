// The "network" library's command handlers, constants, event source and
// descriptor.
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/error_codes.h"
#include "base/event_types.h"
#include "event/event.h"
#include "libs/network/network.h"
#include "libs/network/network_commands.h"
#include "libs/network/network_state.h"
#include "platform/linux/sockets.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// An argument the script left out counts as Nil too; the top of the stack is compared first so
// that a missing place is not asked for its type.
bool IsNil(VmState* state, int index) { return VmGetTop(state) < index || VmType(state, index) == VM_TNIL; }

// An ID argument that may be Nil (an automatic ID is then made).
ObjectID OptionalID(VmState* state, int index) {
  // The ID starts out zeroed, and that is the form OpenConnection takes as a request for an
  // automatic ID.
  ObjectID id{};
  if (!IsNil(state, index)) GetObjectIDArg(&id, state, index);
  return id;
}

ObjectID IDArg(VmState* state, int index) {
  ObjectID id{};
  GetObjectIDArg(&id, state, index);
  return id;
}

// A whole number argument; -1 for one that is no whole number in int range
// (the callers' range checks refuse it).
int WholeArg(VmState* state, int index, int def) {
  if (IsNil(state, index)) return def;
  const double n = VmCheckNumber(state, index);
  // The range test is negated so that NaN, which fails every comparison, is refused too. It comes
  // before the cast because converting a double outside int range is undefined. 2.5 fails the
  // floor test and gives -1.
  if (!(n >= -2147483648.0 && n <= 2147483647.0) || n != std::floor(n)) return -1;
  return static_cast<int>(n);
}

// The new ID goes back to the script only when it passed Nil; a script that chose its own ID gets
// no return value. The result is the count of pushed values, which the handler returns in turn.
int PushMade(VmState* state, int idIndex, ObjectID made) {
  if (!IsNil(state, idIndex)) return 0;
  return PushObjectID(state, made);
}

// Pushed with its length, so zero bytes in received data survive. Handlers that push several
// values ignore the 1 returned here and return their own count.
int PushString(VmState* state, const std::string& text) {
  VmPushLString(state, text.data(), text.size());
  return 1;
}

int CmdOpenConnection(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  const ObjectID id = OptionalID(state, 1);
  const char* host = VmCheckString(state, 2, nullptr);
  // A missing port becomes -1, which OpenConnection refuses along with everything else outside
  // 1..65535.
  const int port = WholeArg(state, 3, -1);
  ObjectID made{};
  // A handler returns either an error code or the number of values it pushed, so a failure must
  // leave before anything is counted as a result.
  if (int err = OpenConnection(state, id, host, port, &made)) return err;
  return PushMade(state, 1, made);
}

int CmdCloseConnection(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return CloseConnection(IDArg(state, 1));
}

int CmdSendData(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IDArg(state, 1);
  std::size_t length = 0;
  const char* data = VmCheckString(state, 2, &length);
  std::size_t sent = 0;
  // Socket failures and time-outs are not errors here: SendData then returns 0 with a smaller
  // count. The script learns of a broken send by comparing the count with the length of its data.
  if (int err = SendData(state, id, std::string_view(data, length), &sent)) return err;
  VmPushNumber(state, static_cast<double>(sent));
  return 1;
}

// The mode decides the argument layout. RECEIVEBYTES has a count and RECEIVEALL a wait flag at
// place 3, which moves the callback to place 4; RECEIVELINE has neither, so its callback stays at
// 3. The user data follows the callback.
int CmdReceiveData(VmState* state) {
  CheckArgCount(state, 1, 5, 0, 0);
  const ObjectID id = IDArg(state, 1);
  ReceiveRequest request;
  request.mode = WholeArg(state, 2, RECEIVEALL);
  int callback = 3;
  if (request.mode == RECEIVEBYTES) {
    // A missing count becomes 0, so the check below refuses it: this mode has no default.
    const double count = IsNil(state, 3) ? 0 : VmCheckNumber(state, 3);
    // The upper limit is 2 to the 53rd, up to which a double holds every whole number exactly. NaN
    // fails the first test, and a fraction is cut off by the cast, so 2.5 asks for 2 bytes.
    if (!(count >= 1) || count > 9007199254740992.0) return ERR_WRONGUSAGE;
    request.count = static_cast<std::uint64_t>(count);
    callback = 4;
  } else if (request.mode == RECEIVEALL) {
    // Waiting until the peer closes is the default; only an explicit false value makes the receive
    // end as soon as nothing more is there.
    request.wait = IsNil(state, 3) || ScriptTruth(state, 3);
    callback = 4;
  } else if (request.mode != RECEIVELINE) {
    return ERR_WRONGUSAGE;
  }
  ScriptProgress progress(state, callback, callback + 1);
  std::string data;
  // Without a callback the pieces are collected in `data` and returned at the end. With one, each
  // piece goes to the script as it arrives and `data` stays empty, so a long stream is not
  // gathered in memory.
  ReceiveSink sink = [&](const char* bytes, std::size_t length, std::uint64_t total) -> int {
    if (!progress.present()) {
      data.append(bytes, length);
      return 0;
    }
    // Any value other than 0 ends the receive loop and becomes the result of the command. A
    // callback that returns True therefore ends it with ERR_USERABORT, and the script gets no
    // return values.
    return progress.Call(
        [&] {
          // "size" is the length of this piece and "total" the running sum with this piece
          // included: pieces of 100 and 50 bytes report totals of 100 and 150.
          SetTableFieldInt(state, "action", 0);
          SetTableFieldDouble(state, "size", static_cast<double>(length));
          SetTableFieldDouble(state, "total", static_cast<double>(total));
          VmPushString(state, "data");
          VmPushLString(state, bytes, length);
          VmRawSet(state, -3);
        },
        ERR_USERABORT);
  };
  ReceiveResult result;
  if (int err = ReceiveData(state, id, request, sink, &result)) return err;
  // Three values: the data, the byte count and a done flag. The flag is 0 only when RECEIVEALL ran
  // into the time-out. For a line the count leaves out the CR and LF bytes, which are taken from
  // the stream but not delivered.
  PushString(state, data);
  VmPushNumber(state, static_cast<double>(result.count));
  VmPushNumber(state, result.done ? 1 : 0);
  return 3;
}

int CmdCreateServer(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  const ObjectID id = OptionalID(state, 1);
  // Port 0, the default, lets the system pick one; the script can then ask for it with
  // GetLocalPort and the kind NETWORKSERVER.
  const int port = WholeArg(state, 2, 0);
  const char* iface = VmOptString(state, 3, "*", nullptr);
  const int backlog = WholeArg(state, 4, 32);
  ObjectID made{};
  if (int err = CreateServer(state, id, port, iface, backlog, &made)) return err;
  return PushMade(state, 1, made);
}

int CmdCloseServer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return CloseServer(IDArg(state, 1));
}

int CmdCreateUDPObject(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  const ObjectID id = OptionalID(state, 1);
  const int port = WholeArg(state, 2, 0);
  const char* iface = VmOptString(state, 3, "*", nullptr);
  ObjectID made{};
  if (int err = CreateUDPObject(state, id, port, iface, &made)) return err;
  return PushMade(state, 1, made);
}

int CmdCloseUDPObject(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return CloseUDPObject(IDArg(state, 1));
}

int CmdSendUDPData(VmState* state) {
  CheckArgCount(state, 4, 4, 0, 0);
  const ObjectID id = IDArg(state, 1);
  std::size_t length = 0;
  const char* data = VmCheckString(state, 2, &length);
  const char* ip = VmCheckString(state, 3, nullptr);
  const int port = WholeArg(state, 4, -1);
  std::size_t sent = 0;
  if (int err = SendUDPData(id, std::string_view(data, length), ip, port, &sent)) return err;
  VmPushNumber(state, static_cast<double>(sent));
  return 1;
}

int CmdReceiveUDPData(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const ObjectID id = IDArg(state, 1);
  // Without a second argument, up to kNetBufferSize (8192) bytes are asked for.
  const int maximum = WholeArg(state, 2, static_cast<int>(kNetBufferSize));
  Datagram datagram;
  if (int err = ReceiveUDPData(id, maximum, &datagram)) return err;
  PushString(state, datagram.data);
  // An empty IP tells the script that nothing was waiting; empty data alone would not, since a UDP
  // datagram may carry no bytes.
  PushString(state, datagram.ip);
  VmPushNumber(state, datagram.port);
  return 3;
}

int CmdGetConnectionIP(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  Endpoint peer;
  if (int err = GetConnectionPeer(IDArg(state, 1), &peer)) return err;
  return PushString(state, peer.ip);
}

int CmdGetConnectionPort(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  Endpoint peer;
  if (int err = GetConnectionPeer(IDArg(state, 1), &peer)) return err;
  VmPushNumber(state, peer.port);
  return 1;
}

// Reads the arguments for both GetLocalIP and GetLocalPort. The kind says which list the ID is
// looked up in and defaults to connections, so servers and UDP objects must be named by their
// constant.
int LocalEndpointArgs(VmState* state, Endpoint* local) {
  CheckArgCount(state, 1, 2, 0, 0);
  return GetLocalEndpoint(IDArg(state, 1), WholeArg(state, 2, NETWORKCONNECTION), local);
}

int CmdGetLocalIP(VmState* state) {
  Endpoint local;
  if (int err = LocalEndpointArgs(state, &local)) return err;
  return PushString(state, local.ip);
}

int CmdGetLocalPort(VmState* state) {
  Endpoint local;
  if (int err = LocalEndpointArgs(state, &local)) return err;
  VmPushNumber(state, local.port);
  return 1;
}

int CmdGetHostName(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  std::string name;
  if (int err = GetHostName(&name)) return err;
  return PushString(state, name);
}

int CmdToIP(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::string ip;
  if (int err = ToIP(state, VmCheckString(state, 1, nullptr), &ip)) return err;
  return PushString(state, ip);
}

int CmdToHostName(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::string name;
  if (int err = ToHostName(VmCheckString(state, 1, nullptr), &name)) return err;
  return PushString(state, name);
}

int CmdSetNetworkTimeout(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const double ms = VmCheckNumber(state, 1);
  // Refuses NaN, negative values and anything beyond int range before the cast, which drops a
  // fraction: 1500.7 becomes 1500 ms. 0 passes and means no limit.
  if (!(ms >= 0) || ms > 2147483647.0) return ERR_WRONGUSAGE;
  return SetNetworkTimeout(static_cast<int>(ms));
}

int CmdIsOnline(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, IsOnline(state) ? 1 : 0);
  return 1;
}

int CmdGetMACAddress(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  return PushString(state, GetMACAddress());
}

// The names are those scripts call. The pair of nulls ends the table, so new commands go above it.
const VmCommandEntry kCommands[] = {
    {"OpenConnection", CmdOpenConnection},
    {"CloseConnection", CmdCloseConnection},
    {"SendData", CmdSendData},
    {"ReceiveData", CmdReceiveData},
    {"CreateServer", CmdCreateServer},
    {"CloseServer", CmdCloseServer},
    {"CreateUDPObject", CmdCreateUDPObject},
    {"CloseUDPObject", CmdCloseUDPObject},
    {"SendUDPData", CmdSendUDPData},
    {"ReceiveUDPData", CmdReceiveUDPData},
    {"GetConnectionIP", CmdGetConnectionIP},
    {"GetConnectionPort", CmdGetConnectionPort},
    {"GetLocalIP", CmdGetLocalIP},
    {"GetLocalPort", CmdGetLocalPort},
    {"GetHostName", CmdGetHostName},
    {"ToIP", CmdToIP},
    {"ToHostName", CmdToHostName},
    {"SetNetworkTimeout", CmdSetNetworkTimeout},
    {"IsOnline", CmdIsOnline},
    {"GetMACAddress", CmdGetMACAddress},
    {"DownloadFile", CmdDownloadFile},
    {"UploadFile", CmdUploadFile},
    {nullptr, nullptr},
};

// These numbers must agree with what callbacks receive: RECEIVEDATA_PACKET is the "action" that
// CmdReceiveData sets, and the STATUS and RESPONSE values match TransferAction. The null name ends
// the table.
const VmConstantEntry kConstants[] = {
    {"RECEIVEALL", nullptr, RECEIVEALL},
    {"RECEIVEBYTES", nullptr, RECEIVEBYTES},
    {"RECEIVELINE", nullptr, RECEIVELINE},
    {"FTPASCII", nullptr, 97},
    {"FTPBINARY", nullptr, 105},
    {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_RESPONSE", nullptr, 1},
    {"NETWORKCONNECTION", nullptr, NETWORKCONNECTION},
    {"NETWORKSERVER", nullptr, NETWORKSERVER},
    {"NETWORKUDP", nullptr, NETWORKUDP},
    {"RECEIVEDATA_PACKET", nullptr, 0},
    {nullptr, nullptr, 0},
};

// An accepted client: the server it came to and the client.
struct ConnectPayload {
  // An event has a single ID field, which holds the client; the payload carries the server along
  // with it to PushNetworkFields.
  ObjectID server, client;
};

// The dispatcher's poll: UDP data, a waiting client (which is accepted),
// unread data, a closed peer, in that order, each only while its handler is
// installed.
bool FindNetworkEvent(VmState*, std::uint32_t installed, SourceEvent* out) {
  // Each handler owns the bit of its number in the mask: handler 3 is tested with 0x8.
  auto wants = [installed](int handler) { return (installed & (1u << handler)) != 0; };
  if (wants(LH_ONRECEIVEUDPDATA)) {
    // Each call reports at most one event and returns at the first hit, so objects earlier in the
    // list come first.
    for (ObjectID id : NetworkObjects(NETWORKUDP)) {
      if (!PollUDPData(id)) continue;
      out->handler = LH_ONRECEIVEUDPDATA;
      out->id = id;
      return true;
    }
  }
  if (wants(LH_ONCONNECT)) {
    for (ObjectID id : NetworkObjects(NETWORKSERVER)) {
      ObjectID client{};
      // Accepting takes the client off the server's queue and makes it a connection, so a true
      // result must always be reported. While no OnConnect handler is installed this is not
      // reached and clients stay queued.
      if (!AcceptPendingClient(id, &client)) continue;
      out->handler = LH_ONCONNECT;
      out->id = client;
      out->Put(ConnectPayload{id, client});
      return true;
    }
  }
  const bool data = wants(LH_ONRECEIVEDATA);
  const bool closed = wants(LH_ONDISCONNECT);
  if (data || closed) {
    const std::vector<ObjectID> connections = NetworkObjects(NETWORKCONNECTION);
    // Pass 0 looks for data on all connections, pass 1 for closed peers. Unread data on any
    // connection is thus reported before a disconnect, and a handler can still read what a peer
    // sent before closing.
    for (int pass = 0; pass < 2; ++pass) {
      // A pass without its handler is skipped entirely. These polls answer true only once, so
      // polling for nobody would use up the report.
      if (pass == 0 ? !data : !closed) continue;
      for (ObjectID id : connections) {
        if (!(pass == 0 ? PollConnectionData(id) : PollConnectionClosed(id))) continue;
        out->handler = pass == 0 ? LH_ONRECEIVEDATA : LH_ONDISCONNECT;
        out->id = id;
        return true;
      }
    }
  }
  return false;
}

// The raw set takes key and value off the stack, leaving the table on top again for the next
// field.
void SetIdField(VmState* vm, const char* key, ObjectID id) {
  VmPushString(vm, key);
  PushObjectID(vm, id);
  VmRawSet(vm, -3);
}

// OnConnect names the server and the new client, the others the object.
int PushNetworkFields(VmState* vm, const SourceEvent& event) {
  if (event.handler == LH_ONCONNECT) {
    // The payload is read only for OnConnect, the one event for which FindNetworkEvent stores it.
    const auto accepted = event.Get<ConnectPayload>();
    SetIdField(vm, "serverid", accepted.server);
    SetIdField(vm, "clientid", accepted.client);
  } else {
    SetIdField(vm, "id", event.id);
  }
  return 0;
}

// The same four handlers that FindNetworkEvent can report; a new kind of event needs an entry here
// as well as a poll there.
constexpr SourceHandler kNetworkHandlers[] = {{LH_ONRECEIVEUDPDATA, MSG_RECEIVEUDP, "OnReceiveUDPData"},
                                              {LH_ONCONNECT, MSG_CONNECT, "OnConnect"},
                                              {LH_ONRECEIVEDATA, MSG_RECEIVEDATA, "OnReceiveData"},
                                              {LH_ONDISCONNECT, MSG_DISCONNECT, "OnDisconnect"}};
// The objects' sockets wake the idle wait: an idle listener sleeps, and a
// client or data is seen at once.
constexpr EventSource kNetworkSource{.name = "network",
                                     .kind = EventSourceKind::kAfterPointer,
                                     .handlers = kNetworkHandlers,
                                     .find = FindNetworkEvent,
                                     .push = PushNetworkFields,
                                     .watch = WatchNetworkSockets};

// The host IsOnline probes is a setting: "QZ_ONLINE_PROBE=host:port" in the
// environment replaces the default (tests point it at loopback peers).
void ReadOnlineProbeSetting() {
  const char* value = std::getenv("QZ_ONLINE_PROBE");
  if (!value) return;
  const std::string setting = value;
  // Split at the last colon: "localhost:8080" gives the host "localhost" and port 8080. A setting
  // with no colon or with nothing before it is ignored, and the default stays.
  const std::size_t colon = setting.rfind(':');
  if (colon == std::string::npos || colon == 0) return;
  char* end = nullptr;
  const long port = std::strtol(setting.c_str() + colon + 1, &end, 10);
  // The port must be digits to the very end: strtol stops at the "x" of "80x", and with no digits
  // `end` stays at the start. Both are ignored, as is a port outside 1..65535.
  if (*end != '\0' || end == setting.c_str() + colon + 1 || port < 1 || port > 65535) return;
  SetOnlineProbe(setting.substr(0, colon).c_str(), static_cast<int>(port));
}

int OpenNetworkLibrary(VmState*) {
  ReadOnlineProbeSetting();
  // On Linux, writing to a socket whose peer has closed raises SIGPIPE, which ends the process by
  // default; the send code expects a status instead.
  IgnoreSigPipe();
  // Lets a blocking connect run the event loop's input pass between its short waits, so that a
  // quit can end it.
  SetSocketPumpHook(PumpWhileConnecting);
  SetNetErrorText(NetErrorMessage);
  return 0;
}

// Undoes OpenNetworkLibrary. The objects are closed first, while the library's state still stands;
// then the state is reset and both hooks are taken out of the socket layer.
void FreeNetworkLibrary(VmState*) {
  FreeNetworkObjects();
  ResetNetworkState();
  SetSocketPumpHook(nullptr);
  SetNetErrorText(nullptr);
}

// ObjectKind takes a list function without arguments, so each kind gets a small wrapper that fixes
// the argument of NetListHead.
ObjectHeader** ConnectionList() { return NetListHead(NETWORKCONNECTION); }
ObjectHeader** ServerList() { return NetListHead(NETWORKSERVER); }
ObjectHeader** UDPList() { return NetListHead(NETWORKUDP); }

constexpr LibraryFreeFunction kFreeAll[] = {FreeNetworkLibrary};
// Ties the object type to its list and to the error code for an ID that is not found, so each kind
// of network object fails with its own code.
constexpr ObjectKind kClientKind{
    .type = OBJ_CLIENT, .name = "CLIENT", .notFound = ERR_FINDCLIENT, .listHead = ConnectionList};
constexpr ObjectKind kServerKind{
    .type = OBJ_SERVER, .name = "SERVER", .notFound = ERR_FINDSERVER, .listHead = ServerList};
constexpr ObjectKind kUDPKind{
    .type = OBJ_UDPOBJECT, .name = "UDPOBJECT", .notFound = ERR_FINDUDPOBJECT, .listHead = UDPList};
constexpr const ObjectKind* kObjectKinds[] = {&kClientKind, &kServerKind, &kUDPKind};
const EventSource* const kSources[] = {&kNetworkSource};

}  // namespace

// A const at namespace scope is normally private to its source; the extern declaration in
// network.h is what makes this one visible to others, so that include must stay.
const LibraryModule kNetworkLibrary = {
    .name = LibraryName::kNetwork,
    .open = OpenNetworkLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .eventSources = kSources,
};

}  // namespace qz
