// The transfer engine's entry points and the pieces the HTTP and FTP halves
// share.
#include "libs/network/transfer_engine.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// Runs the steps that uploads and downloads have in common: Run checks the options, escapes and
// parses the URL, fills a TransferRequest and hands it to the HTTP or FTP half by protocol letter.
// Both halves come back here to connect, send, read lines, move bodies and handle the local file.
// The request only points at the caller's options, callback and result, so it must not outlive the
// call. RunReceive and SendAll want a ConnectionLookup, which Fixed makes from a connection
// already at hand.
ConnectionLookup Fixed(Connection* c) {
  return [c](int*) { return c; };
}

int EndError(ReceiveEnd end) {
  switch (end) {
    case ReceiveEnd::kTimeout: return ERR_RECVTIMEOUT;
    case ReceiveEnd::kClosed:
    case ReceiveEnd::kNoData: return ERR_RECVCLOSED;
    default: return 0;
  }
}

int Run(VmState* vm, bool upload, std::string_view url, const TransferOptions& options,
        const TransferProgress& progress, TransferResult* result) {
  *result = TransferResult{};
  // 97 and 105 are the ASCII codes of 'a' and 'i', the letters FtpTransfer sends with its type
  // command; HTTP transfers are held to the same two values.
  if (options.transferMode != 97 && options.transferMode != 105) return ERR_WRONGUSAGE;
  if ((options.hasPost && options.post.empty()) || (options.hasData && options.data.empty())) {
    return ERR_WRONGUSAGE;
  }
  if (upload && options.hasFile && options.hasData) return ERR_WRONGUSAGE;
  if (options.hasFile && options.file.empty()) return ERR_WRONGUSAGE;
  TransferRequest t{};
  t.vm = vm;
  t.upload = upload;
  t.options = &options;
  t.progress = &progress;
  t.result = result;
  // Parsing works on the escaped text, so t.url.path stays escaped and has to be decoded before it
  // is used as a file name.
  if (int err = EscapeUrl(url, options.encoded, &t.escapedUrl)) return err;
  if (int err = ParseUrl(t.escapedUrl, &t.url)) return err;
  if (!options.proxy.empty()) {
    ParsedUrl proxy;
    if (t.url.protocol == 'f') return ERR_WRONGUSAGE;
    // The parsed proxy is dropped again. Exchange parses the same string later without looking at
    // the return value, so it depends on this test.
    if (ParseUrl(options.proxy, &proxy) != 0 || proxy.protocol != 'h') return ERR_WRONGUSAGE;
  }
  return t.url.protocol == 'h' ? HttpTransfer(t) : FtpTransfer(t);
}

}  // namespace

int DownloadFile(VmState* vm, std::string_view url, const TransferOptions& options,
                 const TransferProgress& progress, TransferResult* result) {
  return Run(vm, false, url, options, progress, result);
}

int UploadFile(VmState* vm, std::string_view url, const TransferOptions& options,
               const TransferProgress& progress, TransferResult* result) {
  return Run(vm, true, url, options, progress, result);
}

int TransferConnect(TransferRequest& t, const std::string& host, int port, OwnedConnection* out) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (int err = ResolveIPv4(t.vm, host.c_str(), &address.sin_addr)) return err;
  Connection* c = nullptr;
  if (int err = ConnectTcp(t.vm, address, &c)) return err;
  out->reset(c);
  return 0;
}

int TransferSend(TransferRequest& t, Connection* c, std::string_view bytes) {
  std::size_t sent = 0;
  const int status = SendAll(t.vm, Fixed(c), bytes, &sent);
  // Codes from 1000 up pass through unchanged, while smaller non-zero ones collapse into
  // ERR_SENDDATA: 1000 comes back as 1000, 999 as ERR_SENDDATA.
  if (status >= 1000) return status;
  return status == 0 ? 0 : ERR_SENDDATA;
}

int TransferReadLine(TransferRequest& t, Connection* c, std::string* line, int tooLong) {
  line->clear();
  ReceiveRequest request;
  request.mode = RECEIVELINE;
  std::uint64_t total = 0;
  ReceiveEnd end = ReceiveEnd::kNoData;
  int err = RunReceive(
      t.vm, Fixed(c), request,
      [&](const char* bytes, std::size_t length, std::uint64_t) -> int {
        // Tested before the append, so the line never grows past the bound; the caller picks the
        // code and can tell this case from a socket error.
        if (line->size() + length > kMaxProtocolLine) return tooLong;
        line->append(bytes, length);
        return 0;
      },
      &total, &end);
  if (err) return err;
  return EndError(end);
}

int TransferBody(TransferRequest& t, Connection* c, std::int64_t count, BodySink& sink) {
  if (count == 0) return 0;
  ReceiveRequest request;
  request.mode = count < 0 ? RECEIVEALL : RECEIVEBYTES;
  request.count = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  std::uint64_t got = 0;
  ReceiveEnd end = ReceiveEnd::kNoData;
  int err = RunReceive(
      t.vm, Fixed(c), request,
      [&](const char* bytes, std::size_t length, std::uint64_t) -> int {
        if (sink.file) {
          if (std::fwrite(bytes, 1, length, sink.file) != length) return ERR_WRITEFILE;
        } else if (sink.memory) {
          sink.memory->append(bytes, length);
        }
        // Adds up over calls, because a chunked body arrives through one call per chunk. The
        // caller must zero the count before the first.
        t.result->count += length;
        if (*t.progress) {
          const int answer = (*t.progress)(sink.action, t.result->count, sink.total);
          if (answer == kTransferStop) {
            t.stopped = true;
            return kTransferStop;
          }
          if (answer) return answer;
        }
        return 0;
      },
      &got, &end);
  // A stop travels through RunReceive as an error code and is turned back into success here; only
  // t.stopped still tells the caller about it.
  if (err == kTransferStop) return 0;
  if (err) return err;
  // With no stated length the peer's close is the normal end, so only a timeout fails. With a
  // count, a close before the last byte is ERR_RECVCLOSED.
  if (count < 0) return end == ReceiveEnd::kTimeout ? ERR_RECVTIMEOUT : 0;
  return end == ReceiveEnd::kComplete ? 0 : EndError(end);
}

int ProtocolError(int code, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  SetErrorDetail(text);
  SetErrorArgIndex(value);
  return code;
}

int OpenLocalOutput(const TransferOptions& o, OwnedFile* out) {
  std::FILE* f = std::fopen(o.file.c_str(), "wb");
  if (!f) {
    SetErrorDetail(o.file.c_str());
    return ERR_WRITEFILE;
  }
  out->reset(f);
  return 0;
}

int CloseLocalOutput(OwnedFile* file) {
  // Released first so that the deleter cannot close the handle a second time. An empty owner, as
  // with a memory sink, gives 0.
  std::FILE* f = file->release();
  if (f && std::fclose(f) != 0) return ERR_CLOSEFILE;
  return 0;
}

int LocalFileSize(const std::string& name, std::uint64_t* size) {
  OwnedFile f(std::fopen(name.c_str(), "rb"));
  if (!f) {
    SetErrorDetail(name.c_str());
    return ERR_READFILE;
  }
  struct stat st {};
  // Pipes, devices and directories are refused, since their st_size does not tell how many bytes a
  // read would deliver.
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return ERR_FILESIZE;
  *size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

}  // namespace qz
