// FTP downloads and uploads in passive mode.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <vector>

#include "base/error_codes.h"
#include "libs/network/transfer_engine.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// Carries out one FTP transfer over two connections: commands and replies go over the control
// connection, file bytes over a passive data connection. FtpTransfer logs in, opens the data
// connection, sets the type, asks for the size of a download and then issues retr or stor. Command
// sends a line and waits for its reply through ReadReply, so the two sides stay in step. A single
// FtpReply is overwritten by each command, so whatever is needed from it must be taken out before
// the next one.
constexpr int kMaxReplyLines = 1000;
constexpr std::size_t kPieceSize = 32768;

struct FtpReply {
  int code = 0;
  std::string text;  // the last line
};

int FtpError(int code) { return ProtocolError(ERR_FTPERROR, code); }

// A reply: lines that begin with a three-digit code; a dash after the code
// of the first line continues it up to the line with the same code and a
// blank.
int ReadReply(TransferRequest& t, Connection* c, FtpReply* reply) {
  std::string line;
  bool more = false;
  for (int n = 0; n < kMaxReplyLines; ++n) {
    int err = TransferReadLine(t, c, &line, ERR_FTPERROR);
    // The over-long marker is swapped for an error with reply code 0, which also fills in the
    // error detail that the bare code lacks.
    if (err == ERR_FTPERROR) return FtpError(0);
    if (err) return err;
    int code = 0;
    bool dash = false;
    const bool numbered = ParseFtpReplyLine(line, &code, &dash);
    if (n == 0) {
      if (!numbered) return FtpError(0);
      reply->code = code;
      more = dash;
    } else if (numbered && code == reply->code && !dash) {
      more = false;
    }
    reply->text = line;
    if (!more) return 0;
  }
  // A server that never ends its multi-line reply is cut off after kMaxReplyLines lines.
  return FtpError(reply->code);
}

int Command(TransferRequest& t, Connection* c, const std::string& verb, const std::string& argument,
            FtpReply* reply) {
  std::string line = verb;
  // Without an argument no trailing blank is sent, so pasv goes out as "pasv" and CRLF alone.
  if (!argument.empty()) line += " " + argument;
  line += "\r\n";
  if (int err = TransferSend(t, c, line)) return err;
  return ReadReply(t, c, reply);
}

bool Positive(int code) { return code >= 100 && code < 300; }

// The data connection goes to the control connection's peer: a passive
// reply names a port, never another host.
int OpenDataConnection(TransferRequest& t, Connection* control, int port, OwnedConnection* out) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // Only the address is reused: the port in peer is still that of the control connection and is
  // replaced below.
  if (getpeername(control->socket.fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return ERR_PEERNAME;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  Connection* c = nullptr;
  if (int err = ConnectTcp(t.vm, peer, &c)) return err;
  out->reset(c);
  return 0;
}

// A stop by the callback returns 0 with t.stopped set; any other non-zero answer is returned as
// the error. The report lambda holds total by reference, so total must be set before the first
// piece is reported.
int SendUpload(TransferRequest& t, Connection* data) {
  const TransferOptions& o = *t.options;
  std::uint64_t total = 0;
  std::uint64_t sent = 0;
  auto report = [&](std::size_t n) -> int {
    sent += n;
    t.result->count = sent;
    if (!*t.progress) return 0;
    const int answer = (*t.progress)(TRANSFER_STATUS, sent, total);
    if (answer == kTransferStop) t.stopped = true;
    return answer;
  };
  if (!o.hasFile) {
    total = o.data.size();
    // 70000 bytes go out as pieces of 32768, 32768 and 4464, since substr cuts the last one short.
    for (std::size_t at = 0; at < o.data.size(); at += kPieceSize) {
      const std::string_view piece = std::string_view(o.data).substr(at, kPieceSize);
      if (int err = TransferSend(t, data, piece)) return err;
      if (int answer = report(piece.size())) return answer == kTransferStop ? 0 : answer;
    }
    return 0;
  }
  if (int err = LocalFileSize(o.file, &total)) return err;
  OwnedFile f(std::fopen(o.file.c_str(), "rb"));
  if (!f) return ERR_READFILE;
  std::vector<char> piece(kPieceSize);
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), f.get());
    // A short read is still sent whole; the end shows only when a read gives nothing, and ferror
    // then tells a read failure from the end of the file.
    if (n == 0) return std::ferror(f.get()) ? ERR_READFILE : 0;
    if (int err = TransferSend(t, data, std::string_view(piece.data(), n))) return err;
    if (int answer = report(n)) return answer == kTransferStop ? 0 : answer;
  }
}

}  // namespace

int FtpTransfer(TransferRequest& t) {
  const TransferOptions& o = *t.options;
  if (t.upload && !o.hasFile && !o.hasData) return ERR_WRONGUSAGE;
  std::string path;
  if (PercentDecode(t.url.path, &path) != 0) return ERR_BADURL;
  const std::string user = t.url.credentials ? t.url.user : "anonymous";
  const std::string password = t.url.credentials ? t.url.password : "ftpvisitor@nowhere.test";
  // A type given in the URL wins over the transferMode option.
  const char type = t.url.ftpType ? t.url.ftpType : (o.transferMode == 97 ? 'a' : 'i');

  OwnedConnection control;
  if (int err = TransferConnect(t, t.url.host, t.url.port, &control)) return err;
  FtpReply reply;
  if (int err = ReadReply(t, control.get(), &reply)) return err;
  // A 1xx greeting such as 120 announces a delay, and the real greeting follows. Just one such
  // reply is skipped.
  if (reply.code >= 100 && reply.code < 200) {
    if (int err = ReadReply(t, control.get(), &reply)) return err;
  }
  if (reply.code < 200 || reply.code >= 300) return FtpError(reply.code);

  if (int err = Command(t, control.get(), "user", user, &reply)) return err;
  // Some servers accept the user name alone, with 230 for example, and then no password is sent.
  // The checks below judge whichever reply came last.
  if (reply.code == 331) {
    if (int err = Command(t, control.get(), "pass", password, &reply)) return err;
  }
  if (reply.code == 530) return ERR_FTPAUTH;
  if (reply.code < 200 || reply.code >= 300) return FtpError(reply.code);

  if (int err = Command(t, control.get(), "pasv", "", &reply)) return err;
  if (reply.code < 200 || reply.code >= 300) return FtpError(reply.code);
  int port = 0;
  // The port must be read now, because the type command below overwrites reply.
  if (ParsePasvReply(reply.text, &port) != 0) return FtpError(reply.code);
  OwnedConnection data;
  if (int err = OpenDataConnection(t, control.get(), port, &data)) return err;

  if (int err = Command(t, control.get(), "type", std::string(1, type), &reply)) return err;
  if (reply.code != 200) return FtpError(reply.code);

  // -1 stands for unknown. A server that refuses the size command does not fail the download, as
  // the size only feeds the progress total and the reserve.
  std::int64_t size = -1;
  if (!t.upload) {
    if (int err = Command(t, control.get(), "size", path, &reply)) return err;
    if (reply.code == 213) {
      // The added word lets the same parser serve this reply and the text of a 150 reply below.
      std::int64_t announced = FtpAnnouncedSize(reply.text + " bytes");
      if (announced >= 0) size = announced;
    }
  }
  if (int err = Command(t, control.get(), t.upload ? "stor" : "retr", path, &reply)) return err;
  if (reply.code == 550) {
    SetErrorDetail(path.c_str());
    return t.upload ? ERR_UPLOADFORBIDDEN : ERR_FILENOTFOUND;
  }
  if (!Positive(reply.code)) return FtpError(reply.code);
  // After a 1xx reply a second one reports the outcome once the data has moved. A 2xx reply here
  // is already final, and waiting for another would hang until the timeout.
  const bool preliminary = reply.code < 200;
  if (size < 0 && reply.code == 150) size = FtpAnnouncedSize(reply.text);

  t.result->count = 0;
  if (t.upload) {
    if (int err = SendUpload(t, data.get())) return err;
    // Closing the sending side marks the end of the file for the server; in this mode nothing else
    // does.
    SockShutdown(&data->socket, SHUT_WR);
  } else {
    BodySink sink;
    sink.total = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    OwnedFile file;
    if (o.hasFile) {
      if (int err = OpenLocalOutput(o, &file)) return err;
      sink.file = file.get();
    } else {
      sink.memory = &t.result->data;
      if (sink.total > 0) t.result->data.reserve(std::min<std::uint64_t>(sink.total, 64u << 20));
    }
    // Reads up to the server's close even when a size is known, so a wrong announcement cannot cut
    // the file short.
    if (int err = TransferBody(t, data.get(), -1, sink)) return err;
    if (int err = CloseLocalOutput(&file)) return err;
  }
  // The data connection is closed before the final reply is awaited, since a server may hold that
  // reply back until then.
  data.reset();
  // After a stop the transfer is incomplete by choice, so the server's verdict on it is not read
  // and no quit is sent.
  if (t.stopped) return 0;
  if (preliminary) {
    if (int err = ReadReply(t, control.get(), &reply)) return err;
    if (reply.code < 200 || reply.code >= 300) return FtpError(reply.code);
  }
  // A polite end: the server's goodbye is read, but its absence is no
  // failure of a transfer that is complete.
  if (TransferSend(t, control.get(), "quit\r\n") == 0) ReadReply(t, control.get(), &reply);
  return 0;
}

}  // namespace qz
