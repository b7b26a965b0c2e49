// The transfer engine's working state and the pieces its HTTP and FTP
// halves share: connections it owns, bounded line reads, body moves into a
// sink, and the local file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "libs/network/network.h"
#include "libs/network/network_state.h"
#include "libs/network/transfer_parse.h"

namespace qz {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

struct TransferRequest {
  VmState* vm;
  bool upload;
  const TransferOptions* options;
  const TransferProgress* progress;
  TransferResult* result;
  ParsedUrl url;
  std::string escapedUrl;
  int redirects = 0;
  bool sendCredentials = true;    // dropped when a redirect leaves the origin
  bool sendCustomHeaders = true;  // the same
  bool stopped = false;           // the callback asked to stop
};

// Connects to host:port. 0 or the connection error.
int TransferConnect(TransferRequest& t, const std::string& host, int port, OwnedConnection* out);
// Sends all of `bytes`: 0, ERR_SENDDATA, or a quit.
int TransferSend(TransferRequest& t, Connection* c, std::string_view bytes);
// One line without CR and LF, at most kMaxProtocolLine bytes (longer:
// `tooLong`). 0, ERR_RECVCLOSED, ERR_RECVTIMEOUT, a socket error or a quit.
int TransferReadLine(TransferRequest& t, Connection* c, std::string* line, int tooLong);

// Where a body goes: the local file, memory, or nowhere (a skipped body).
struct BodySink {
  std::FILE* file = nullptr;
  std::string* memory = nullptr;
  int action = TRANSFER_STATUS;
  std::uint64_t total = 0;  // expected, 0 when unknown
};
// Moves `count` bytes (or, with count < 0, everything up to the peer's
// close) into the sink, telling the progress callback after every piece.
// A stop of the callback sets t.stopped and returns 0.
int TransferBody(TransferRequest& t, Connection* c, std::int64_t count, BodySink& sink);

// Opens the local file of the "file" option for writing: ERR_WRITEFILE.
int OpenLocalOutput(const TransferOptions& o, OwnedFile* out);
// Closes it: ERR_CLOSEFILE when the close (the last write) fails.
int CloseLocalOutput(OwnedFile* file);
// The size of a local file to upload (ERR_READFILE when it cannot be
// opened, ERR_FILESIZE when its size is unknown).
int LocalFileSize(const std::string& name, std::uint64_t* size);

// `code` (ERR_HTTPERROR, ERR_FTPERROR) with the status or reply code that
// its message names.
int ProtocolError(int code, int value);

int HttpTransfer(TransferRequest& t);
int FtpTransfer(TransferRequest& t);

}  // namespace qz
