// The "network" library's C++ API: TCP connections, TCP servers and UDP
// objects addressed by ObjectID, host look-ups and local addresses, and the
// transfer engine that downloads and uploads over HTTP/1.1 and FTP.
//
// Nothing here has a thread of its own: every wait is a loop of short socket
// waits between which the event loop's input pass runs (it queues input and
// runs no script callback), and the event library's dispatcher polls the
// objects with zero waits through the library's event source. Progress
// callbacks (and the handlers they run through CheckEvents) may close
// objects: every operation holds the ID, never a node, across them and
// across the passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_id.h"
#include "runtime/library_module.h"

namespace qz {

struct VmState;

extern const LibraryModule kNetworkLibrary;

inline constexpr std::size_t kNetBufferSize = 8192;

// ---- time-outs -------------------------------------------------------------------

// Seconds; negative when unset.
struct NetTimeouts {
  double operation = -1;
  double overall = -1;
  double start = 0;
};
// The seconds a socket wait may still take at `now`: -1 when neither
// time-out is set, otherwise never below 0.
double GetRemainingTimeout(const NetTimeouts& t, double now);
// The text of the library's own socket status codes (-2 "closed", -1
// "timeout", 0 "", others "unknown error").
const char* NetErrorMessage(int code);

// The connect time-out and the longest silence of a send or receive, in ms
// (0: no limit). ERR_WRONGUSAGE below 0.
int SetNetworkTimeout(int ms);
int NetworkTimeout();
// The monotonic clock the library's waits read, in seconds (tests inject
// their own; null restores the system's).
void SetNetworkClock(double (*clock)());

// ---- connections -----------------------------------------------------------------

// Opens a TCP connection under `id` (automatic when number and pointer are
// 0; the node's address is then written to *made). A numeric ID in use is
// closed first. Port 1..65535.
int OpenConnection(VmState* vm, ObjectID id, const char* host, int port, ObjectID* made);
int CloseConnection(ObjectID id);
// Sends all of `data` unless the peer stops taking it for longer than the
// network time-out or the connection fails; *sent tells how much went out.
int SendData(VmState* vm, ObjectID id, std::string_view data, std::size_t* sent);

enum ReceiveMode : int { RECEIVEALL = 0, RECEIVEBYTES = 1, RECEIVELINE = 2 };
// Takes every piece of received bytes: 0 to go on, or an error code that
// ends the receive (ERR_USERABORT for a script's "stop").
using ReceiveSink = std::function<int(const char* bytes, std::size_t length, std::uint64_t total)>;
struct ReceiveRequest {
  int mode = RECEIVEALL;
  std::uint64_t count = 0;  // RECEIVEBYTES
  bool wait = true;         // RECEIVEALL: wait for more until the peer closes
};
struct ReceiveResult {
  std::uint64_t count = 0;
  bool done = false;
};
int ReceiveData(VmState* vm, ObjectID id, const ReceiveRequest& request, const ReceiveSink& sink,
                ReceiveResult* result);

// ---- servers and UDP objects -------------------------------------------------------

// Listens on `iface` ("*": every address) and `port` (0: one the system
// picks).
int CreateServer(VmState* vm, ObjectID id, int port, const char* iface, int backlog, ObjectID* made);
int CloseServer(ObjectID id);
int CreateUDPObject(VmState* vm, ObjectID id, int port, const char* iface, ObjectID* made);
int CloseUDPObject(ObjectID id);
int SendUDPData(ObjectID id, std::string_view data, const char* ip, int port, std::size_t* sent);
struct Datagram {
  std::string data;
  std::string ip;  // empty when nothing was waiting
  int port = 0;
};
int ReceiveUDPData(ObjectID id, int maximum, Datagram* out);

// ---- addresses and names -------------------------------------------------------------

enum NetObjectKind : int { NETWORKCONNECTION = 99, NETWORKSERVER = 115, NETWORKUDP = 117 };
struct Endpoint {
  std::string ip;
  int port = 0;
};
int GetConnectionPeer(ObjectID id, Endpoint* out);
int GetLocalEndpoint(ObjectID id, int kind, Endpoint* out);
int GetHostName(std::string* out);
int ToIP(VmState* vm, const char* host, std::string* out);
int ToHostName(const char* ip, std::string* out);
std::string GetMACAddress();
// The host and port IsOnline probes.
void SetOnlineProbe(const char* host, int port);
bool IsOnline(VmState* vm);

// ---- the dispatcher's polls -------------------------------------------------------------

// Accepts at most one waiting client of the server; true with the new
// connection's automatic ID.
bool AcceptPendingClient(ObjectID server, ObjectID* client);
// True once while unread bytes wait (until the script reads).
bool PollConnectionData(ObjectID id);
// True once when the peer closed (unread bytes are kept).
bool PollConnectionClosed(ObjectID id);
bool PollUDPData(ObjectID id);
// The IDs of every object of a kind, in list order.
std::vector<ObjectID> NetworkObjects(int kind);

// ---- HTTP and FTP transfers ---------------------------------------------------------------

struct FormPart {
  std::string name;
  bool hasFile = false;
  std::string file;  // a local file (hasFile), else `data` is sent
  std::string data;
  std::string mimeType = "application/octet-stream";
  std::string alias;  // the file name sent; empty: the file's name part
};

struct TransferOptions {
  int transferMode = 105;  // FTPASCII 97 or FTPBINARY 105
  bool hasFile = false;
  std::string file;  // local file written by a download or read by an upload
  bool encoded = false;
  std::string proxy;                       // "http://host[:port]"; empty: none
  std::vector<std::string> customHeaders;  // whole lines, without CR LF
  bool fail404 = false;
  bool redirect = true;
  bool hasPost = false;
  std::string post;
  std::string postType = "application/x-www-form-urlencoded";
  std::string userAgent = "Quazelite 7.1";
  bool hasData = false;
  std::string data;
  bool hasFormData = false;
  std::vector<FormPart> formData;
};

enum TransferAction : int { TRANSFER_STATUS = 0, TRANSFER_RESPONSE = 1 };
// The answer of a progress callback that stops the transfer, which then
// succeeds with what was moved so far.
inline constexpr int kTransferStop = -1;
// Progress: (action, bytes so far, expected bytes or 0) -> 0, kTransferStop
// or an error code.
using TransferProgress = std::function<int(int action, std::uint64_t count, std::uint64_t total)>;

struct TransferResult {
  std::string data;  // the body (download into memory, or an upload's response)
  std::uint64_t count = 0;
};

int DownloadFile(VmState* vm, std::string_view url, const TransferOptions& options,
                 const TransferProgress& progress, TransferResult* result);
int UploadFile(VmState* vm, std::string_view url, const TransferOptions& options,
               const TransferProgress& progress, TransferResult* result);

// Closes every connection, server and UDP object.
void FreeNetworkObjects();

}  // namespace qz
