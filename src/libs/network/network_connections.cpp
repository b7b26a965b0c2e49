// TCP client connections: connecting with the event loop kept alive, the
// receive loop by bytes, lines or until the peer closes, and sending.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "event/event.h"
#include "libs/network/network_state.h"

namespace qz {

namespace {

// The look-up of a script's connection, repeated after every pass and every
// progress callback: a connection closed meanwhile ends the wait, and so
// does one that another connection replaced under the same ID, whose bytes
// belong to no part of this wait's stream.
ConnectionLookup Held(const NetObjectHold& hold) {
  return [hold](int* error) -> Connection* {
    NetObjectNode* node = nullptr;
    *error = FindHeldNetObject(hold, &node);
    return *error ? nullptr : node->connection;
  };
}

double TimeoutSeconds() { return NetworkTimeout() / 1000.0; }

}  // namespace

namespace {

// What ended the last connect wait from its pump pass (a quit, a request's
// error), for the connect to return in place of a time-out.
int g_connectPassError = 0;

}  // namespace

int PumpWhileConnecting(void* vm) {
  g_connectPassError = RunEventPass(static_cast<VmState*>(vm));
  return g_connectPassError != 0 ? 1 : 0;
}

int ConnectTcp(VmState* vm, const sockaddr_in& address, Connection** out) {
  *out = nullptr;
  // Freed on every path out, an error that unwinds through here included.
  OwnedConnection c(NewConnection());
  if (!c) return ERR_MEM;
  if (int status = SockCreate(&c->socket, AF_INET, SOCK_STREAM, 0)) return SocketError(status);
  g_connectPassError = 0;
  const int status = SockConnect(vm, &c->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                 NetworkTimeout() > 0 ? NetworkTimeout() : 0x7fffffff);
  if (status != 0) {
    if (g_connectPassError) return g_connectPassError;
    if (QuitRequested()) return ERR_USERABORT;
    return SocketError(status);
  }
  *out = c.release();
  return 0;
}

int OpenConnection(VmState* vm, ObjectID id, const char* host, int port, ObjectID* made) {
  if (port < 1 || port > 65535) return ERR_WRONGUSAGE;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (int err = ResolveIPv4(vm, host, &address.sin_addr)) return err;
  Connection* c = nullptr;
  if (int err = ConnectTcp(vm, address, &c)) return err;
  return AdoptNetObject(NETWORKCONNECTION, id, c, Socket{-1}, made);
}

int CloseConnection(ObjectID id) { return CloseNetObject(NETWORKCONNECTION, id); }

int RunReceive(VmState* vm, const ConnectionLookup& lookup, const ReceiveRequest& request,
               const ReceiveSink& sink, std::uint64_t* total, ReceiveEnd* end) {
  *total = 0;
  std::string line;  // the CR-free piece of a line read
  const double timeout = TimeoutSeconds();
  double lastData = NetNow();
  int error = 0;
  for (;;) {
    Connection* c = lookup(&error);
    if (!c) return error;
    if (c->readPos < c->fill) {
      const char* bytes = reinterpret_cast<const char*>(c->buffer) + c->readPos;
      std::size_t available = c->fill - c->readPos;
      std::size_t take = available;
      bool complete = false;
      if (request.mode == RECEIVEBYTES) {
        take = static_cast<std::size_t>(std::min<std::uint64_t>(available, request.count - *total));
        complete = *total + take == request.count;
      } else if (request.mode == RECEIVELINE) {
        if (const void* lf = std::memchr(bytes, '\n', available)) {
          take = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
          complete = true;
        }
      }
      c->readPos += take;
      if (request.mode == RECEIVELINE) {
        line.clear();
        for (std::size_t i = 0; i < take; ++i) {
          if (bytes[i] != '\r' && bytes[i] != '\n') line.push_back(bytes[i]);
        }
        bytes = line.data();
        take = line.size();
      }
      if (take > 0) {
        *total += take;
        // The sink may run script code that closes the connection: it is
        // looked up again before its buffer is touched.
        if (int err = sink(bytes, take, *total)) return err;
      }
      if (complete) {
        *end = ReceiveEnd::kComplete;
        return 0;
      }
      continue;
    }
    // The pass only pumps input, yet the connection is held by ID across it
    // like across any call that may reach the script's objects.
    if (int err = RunEventPass(vm)) return err;
    c = lookup(&error);
    if (!c) return error;
    std::size_t got = 0;
    const int status = SockRecv(&c->socket, c->buffer, sizeof c->buffer, &got, 0);
    if (status == 0) {
      c->readPos = 0;
      c->fill = got;
      lastData = NetNow();
      continue;
    }
    if (status == SOCK_CLOSED) {
      *end = ReceiveEnd::kClosed;
      return 0;
    }
    if (status != SOCK_TIMEOUT) return SocketError(status);
    if (request.mode == RECEIVEALL && !request.wait) {
      *end = ReceiveEnd::kNoData;
      return 0;
    }
    if (timeout > 0 && NetNow() - lastData > timeout) {
      *end = ReceiveEnd::kTimeout;
      return 0;
    }
    // Sleep until bytes come, at most a millisecond, so that the event loop
    // keeps turning.
    const int waited = SocketWait(&c->socket, SOCKWAIT_READ, 0.001);
    if (waited > 0) return SocketError(waited);
  }
}

int ReceiveData(VmState* vm, ObjectID id, const ReceiveRequest& request, const ReceiveSink& sink,
                ReceiveResult* result) {
  *result = ReceiveResult{};
  if (request.mode != RECEIVEALL && request.mode != RECEIVEBYTES && request.mode != RECEIVELINE) {
    return ERR_WRONGUSAGE;
  }
  if (request.mode == RECEIVEBYTES && request.count < 1) return ERR_WRONGUSAGE;
  NetObjectNode* node = nullptr;
  NetObjectHold hold{};
  if (int err = HoldNetObject(NETWORKCONNECTION, id, &hold, &node)) return err;
  // The bytes this receive waits for are its own: while it runs (a
  // progress callback may call CheckEvents) the dispatcher does not raise
  // "OnReceiveData" for them; the flag stays set until the receive ends,
  // which re-arms the event.
  node->signalled = true;
  node->connection->timeouts.start = NetNow();
  // Reading re-arms the dispatcher's data event, however the receive ends
  // (the progress callback may have closed the connection meanwhile, and
  // one that replaced it keeps its flag as the dispatcher set it).
  struct Rearm {
    NetObjectHold hold;
    ~Rearm() {
      NetObjectNode* n = nullptr;
      if (FindHeldNetObject(hold, &n) == 0) n->signalled = false;
    }
  } rearm{hold};
  ReceiveEnd end = ReceiveEnd::kNoData;
  if (int err = RunReceive(vm, Held(hold), request, sink, &result->count, &end)) return err;
  if (request.mode == RECEIVEALL) {
    result->done = end != ReceiveEnd::kTimeout;
  } else {
    result->done = true;
  }
  return 0;
}

int SendAll(VmState* vm, const ConnectionLookup& lookup, std::string_view data, std::size_t* sent) {
  *sent = 0;
  const double timeout = TimeoutSeconds();
  double lastProgress = NetNow();
  int error = 0;
  while (*sent < data.size()) {
    if (int err = RunEventPass(vm)) return err;
    Connection* c = lookup(&error);
    if (!c) return error;
    const std::size_t piece = std::min(kNetBufferSize, data.size() - *sent);
    std::size_t n = 0;
    const int status = SockSend(&c->socket, data.data() + *sent, piece, &n, 0);
    if (status == 0) {
      *sent += n;
      lastProgress = NetNow();
      continue;
    }
    if (status != SOCK_TIMEOUT) return status;  // a failed send ends it: the count tells
    if (timeout > 0 && NetNow() - lastProgress > timeout) return SOCK_TIMEOUT;
    const int waited = SocketWait(&c->socket, SOCKWAIT_WRITE, 0.001);
    if (waited > 0) return waited;
  }
  return 0;
}

int SendData(VmState* vm, ObjectID id, std::string_view data, std::size_t* sent) {
  *sent = 0;
  NetObjectNode* node = nullptr;
  NetObjectHold hold{};
  if (int err = HoldNetObject(NETWORKCONNECTION, id, &hold, &node)) return err;
  const int status = SendAll(vm, Held(hold), data, sent);
  // Socket failures are no error of SendData: the count shows them. A quit
  // ends the command.
  return status >= 1000 ? status : 0;
}

}  // namespace qz
