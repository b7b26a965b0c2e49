// HTTP/1.1 downloads and uploads: the request, multipart bodies, interim
// and redirect responses, and chunked, sized or close-ended bodies.
#include <cstdio>
#include <cstring>
#include <random>

#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "libs/network/transfer_engine.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// Performs HTTP transfers as a series of exchanges, each on a connection of its own. Exchange
// builds the body, sends head and body, skips 100 responses and then fails, follows a redirect or
// moves the response body into a file or memory. HttpTransfer repeats it while a redirect asks for
// another round. Between rounds the TransferRequest carries the new URL, the redirect count and
// the flags that hold back credentials and custom headers. Body sizes are fixed before the head is
// written, because Content-Length promises them to the server.
constexpr std::size_t kPieceSize = 32768;
constexpr int kMaxRedirects = 5;

// The HTTP error with its status (or the chunk-format code 3000).
int HttpError(int status) { return ProtocolError(ERR_HTTPERROR, status); }

// A status, header or chunk line; one beyond the bound is a format error.
int ReadHttpLine(TransferRequest& t, Connection* c, std::string* line) {
  const int err = TransferReadLine(t, c, line, ERR_HTTPERROR);
  return err == ERR_HTTPERROR ? HttpError(3000) : err;
}

// One piece of a request body: bytes in memory or a local file.
struct BodyPart {
  // Only a view: the bytes belong to the options, to a literal or to RequestBody::texts, and must
  // live until SendBody is done. When file is set, this stays empty and size tells how much to
  // read.
  std::string_view bytes;
  const std::string* file = nullptr;
  std::uint64_t size = 0;
};

struct RequestBody {
  std::string contentType;
  std::vector<std::string> texts;  // storage of multipart headers
  std::vector<BodyPart> parts;
  std::uint64_t size = 0;
};

// "dir/a.txt" and "C:a.txt" both give "a.txt"; a name without a slash or colon is returned whole.
std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of("/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasLineBreak(std::string_view s) {
  // The length 3 is spelled out so that the NUL belongs to the set; a view made from the bare
  // literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Each part goes into parts in sending order and its length into size, so the sum is the exact
// Content-Length. Files are only measured here and are opened for reading by SendBody.
int BuildBody(TransferRequest& t, RequestBody* body) {
  const TransferOptions& o = *t.options;
  auto addBytes = [body](std::string_view bytes) {
    body->parts.push_back({bytes, nullptr, bytes.size()});
    body->size += bytes.size();
  };
  auto addText = [&](std::string text) { body->texts.push_back(std::move(text)); };
  if (!t.upload) {
    if (!o.hasPost) return 0;
    body->contentType = o.postType;
    addBytes(o.post);
    return 0;
  }
  if (o.hasFormData) {
    std::random_device random;
    char boundary[64];
    std::snprintf(boundary, sizeof boundary, "-----------Quazelite%.8x%.8x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    body->contentType = std::string("multipart/form-data; boundary=") + boundary;
    // Every header text is stored first, so the views into them stay put.
    body->texts.reserve(o.formData.size() * 2 + 1);
    for (const FormPart& part : o.formData) {
      if (HasLineBreak(part.name) || HasLineBreak(part.mimeType) || HasLineBreak(part.alias)) {
        return ERR_WRONGUSAGE;
      }
      std::string head =
          std::string("--") + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
      std::uint64_t size = part.data.size();
      if (part.hasFile) {
        if (int err = LocalFileSize(part.file, &size)) return err;
        if (size == 0) return ERR_WRONGUSAGE;
        const std::string alias = part.alias.empty() ? FileNamePart(part.file) : part.alias;
        // Checked again because the alias may now come from the local file name, which the test
        // above did not cover.
        if (HasLineBreak(alias)) return ERR_WRONGUSAGE;
        head += "; filename=\"" + alias + "\"\r\nContent-Type: " + part.mimeType + "\r\n";
      } else {
        head += "\r\n";
      }
      head += "\r\n";
      addText(std::move(head));
      // The view points into the stored string, so texts must not reallocate from here on; even a
      // moved short string would leave it dangling.
      addBytes(body->texts.back());
      if (part.hasFile) {
        body->parts.push_back({{}, &part.file, size});
        body->size += size;
      } else {
        addBytes(part.data);
      }
      // This line break belongs to the delimiter that follows, not to the data, yet it counts: a
      // part with data "abc" adds its head, 3 and 2 bytes.
      addBytes("\r\n");
    }
    addText(std::string("--") + boundary + "--\r\n");
    addBytes(body->texts.back());
    return 0;
  }
  body->contentType = o.postType;
  // File and data cannot both be set here, as Run refuses that pair for uploads.
  if (o.hasFile) {
    std::uint64_t size = 0;
    if (int err = LocalFileSize(o.file, &size)) return err;
    body->parts.push_back({{}, &o.file, size});
    body->size = size;
  } else if (o.hasData) {
    addBytes(o.data);
  } else {
    return ERR_WRONGUSAGE;
  }
  return 0;
}

std::string RequestHead(const TransferRequest& t, const RequestBody& body, bool hasBody) {
  const TransferOptions& o = *t.options;
  const bool post = t.upload || o.hasPost;
  // A proxy needs the whole URL to know where to go, while the origin server gets just the path.
  const std::string& target = o.proxy.empty() ? t.url.path : t.escapedUrl;
  std::string head = std::string(post ? "POST" : "GET") + " " + target + " HTTP/1.1\r\nTE: trailers\r\n" +
                     "Connection: close, TE\r\nHost: " + t.url.host + "\r\nUser-Agent: " + o.userAgent +
                     "\r\n";
  if (t.url.credentials && t.sendCredentials) {
    const std::string pair = t.url.user + ":" + t.url.password;
    head += "Authorization: Basic ";
    Base64Encode(pair.data(), pair.size(), &head);
    head += "\r\n";
  }
  if (hasBody) {
    head += "Content-Type: " + body.contentType + "\r\nContent-Length: " + std::to_string(body.size) + "\r\n";
  }
  if (t.sendCustomHeaders) {
    // Each entry is taken as one complete header line; Exchange has already refused those with
    // line breaks, which would otherwise start further headers or end the head.
    for (const std::string& line : o.customHeaders) head += line + "\r\n";
  }
  head += "\r\n";
  return head;
}

// Unlike the FTP upload, a stop comes back as kTransferStop itself, and Exchange turns it into 0.
int SendBody(TransferRequest& t, Connection* c, const RequestBody& body) {
  std::uint64_t sent = 0;
  auto report = [&](std::size_t n) {
    sent += n;
    if (!*t.progress) return 0;
    const int answer = (*t.progress)(TRANSFER_STATUS, sent, body.size);
    if (answer == kTransferStop) {
      t.stopped = true;
      return kTransferStop;
    }
    return answer;
  };
  std::vector<char> piece(kPieceSize);
  for (const BodyPart& part : body.parts) {
    if (!part.file) {
      for (std::size_t at = 0; at < part.bytes.size(); at += kPieceSize) {
        const std::string_view bytes = part.bytes.substr(at, kPieceSize);
        if (int err = TransferSend(t, c, bytes)) return err;
        if (int answer = report(bytes.size())) return answer;
      }
      continue;
    }
    OwnedFile f(std::fopen(part.file->c_str(), "rb"));
    if (!f) return ERR_READFILE;
    std::uint64_t left = part.size;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSize));
      // Exactly the measured size is sent. A file that has shrunk since BuildBody fails here, as
      // the promised length can no longer be met; bytes added since then are left out.
      if (std::fread(piece.data(), 1, want, f.get()) != want) return ERR_READFILE;
      if (int err = TransferSend(t, c, std::string_view(piece.data(), want))) return err;
      left -= want;
      if (int answer = report(want)) return answer;
    }
  }
  return 0;
}

// Reads header lines up to the empty line.
int ReadHeaders(TransferRequest& t, Connection* c, HttpHeaders* headers) {
  std::string line;
  for (int n = 0;; ++n) {
    // Allows kMaxHeaderLines header lines plus the empty line that ends them, so a server cannot
    // keep the loop going forever.
    if (n > kMaxHeaderLines) return HttpError(3000);
    if (int err = ReadHttpLine(t, c, &line)) return err;
    if (line.empty()) return 0;
    if (int err = ParseHeaderLine(line, headers)) return err == ERR_HTTPERROR ? HttpError(3000) : err;
  }
}

// For "5", "hello", an empty line, "0" and an empty line, the loop reads the size 5, moves five
// bytes, takes the line break after them, then reads size 0 and ends with the trailers.
int ReadChunked(TransferRequest& t, Connection* c, BodySink& sink) {
  std::string line;
  for (;;) {
    if (int err = ReadHttpLine(t, c, &line)) return err;
    std::uint64_t size = 0;
    if (ParseChunkSize(line, &size) != 0) return HttpError(3000);
    if (size == 0) {
      HttpHeaders trailers;
      // Trailer fields are parsed and dropped, but a malformed one still fails the transfer.
      return ReadHeaders(t, c, &trailers);
    }
    if (int err = TransferBody(t, c, static_cast<std::int64_t>(size), sink)) return err;
    // Must come before the next line read: after a stop the stream stands somewhere inside the
    // chunk, not at its end.
    if (t.stopped) return 0;
    if (int err = ReadHttpLine(t, c, &line)) return err;
    if (!line.empty()) return HttpError(3000);
  }
}

// Follows a Location: resolved against the current URL, never to another
// protocol, and without credentials or custom headers once it leaves the
// origin.
int FollowRedirect(TransferRequest& t, const std::string& location) {
  std::string raw;
  if (ResolveLocation(t.url, location, &raw) != 0) return ERR_BADURL;
  std::string escaped;
  // The flag sits where Run passes options.encoded; a redirect target is always handled as already
  // encoded, whatever the caller's option says.
  if (EscapeUrl(raw, true, &escaped) != 0) return ERR_BADURL;
  ParsedUrl next;
  if (int err = ParseUrl(escaped, &next)) return err;
  if (next.protocol != 'h') return ERR_UNKPROTOCOL;
  // The protocol needs no comparison, since both URLs are HTTP by now. Another port on the same
  // host counts as another origin.
  const bool sameOrigin = next.host == t.url.host && next.port == t.url.port;
  if (!sameOrigin) {
    // Coming back does not undo this: after a redirect from host A to B and back to A, both flags
    // are still false.
    t.sendCredentials = false;
    t.sendCustomHeaders = false;
  }
  if (!next.credentials) {
    next.user = t.url.user;
    next.password = t.url.password;
    next.credentials = t.url.credentials;
  } else {
    // Credentials written in the Location itself are meant for the new target and may be sent;
    // custom headers stay off.
    t.sendCredentials = true;
  }
  t.url = next;
  t.escapedUrl = escaped;
  return 0;
}

// One request and its response. Sets *again only after t.url has been replaced by a redirect
// target; the body is then built afresh, and a download with post data is sent as a POST again.
int Exchange(TransferRequest& t, bool* again) {
  *again = false;
  const TransferOptions& o = *t.options;
  for (const std::string& line : o.customHeaders) {
    if (HasLineBreak(line)) return ERR_WRONGUSAGE;
  }
  RequestBody body;
  if (int err = BuildBody(t, &body)) return err;
  const bool hasBody = t.upload || o.hasPost;
  OwnedConnection c;
  if (!o.proxy.empty()) {
    ParsedUrl proxy;
    ParseUrl(o.proxy, &proxy);
    if (int err = TransferConnect(t, proxy.host, proxy.port, &c)) return err;
  } else if (int err = TransferConnect(t, t.url.host, t.url.port, &c)) {
    return err;
  }
  if (int err = TransferSend(t, c.get(), RequestHead(t, body, hasBody))) return err;
  if (hasBody) {
    const int err = SendBody(t, c.get(), body);
    // The request was cut off in the middle, so no response is awaited; t.stopped stays set for
    // the caller.
    if (err == kTransferStop) return 0;
    if (err) return err;
  }
  std::string line;
  int status = 0;
  HttpHeaders headers;
  for (;;) {
    if (int err = ReadHttpLine(t, c.get(), &line)) return err;
    if (ParseStatusLine(line, &status) != 0) return HttpError(3000);
    // Starts clean for each response, so fields of an interim 100 response cannot leak into the
    // final one.
    headers = HttpHeaders{};
    if (status != 100) break;
    if (int err = ReadHeaders(t, c.get(), &headers)) return err;
  }
  if (status == 401 && !t.url.credentials) return ERR_REQAUTH;
  if (status == 404 && o.fail404 && !t.upload) {
    std::string path;
    // The error detail shows the readable path, or the escaped one when it cannot be decoded.
    if (PercentDecode(t.url.path, &path) != 0) path = t.url.path;
    SetErrorDetail(path.c_str());
    return ERR_FILENOTFOUND;
  }
  if (int err = ReadHeaders(t, c.get(), &headers)) return err;
  // The sixth redirect in a row is not followed: it is treated like an ordinary response and its
  // body is delivered.
  if ((status == 301 || status == 302) && !headers.location.empty() && t.redirects < kMaxRedirects &&
      o.redirect && !t.upload) {
    ++t.redirects;
    c.reset();
    if (int err = FollowRedirect(t, headers.location)) return err;
    *again = true;
    return 0;
  }
  // These statuses carry no body, so waiting for one would block; they are reported as errors with
  // their number.
  if (status == 204 || status == 304 || (status > 100 && status < 200)) return HttpError(status);

  BodySink sink;
  // Lets the callback tell response bytes from the upload progress that SendBody reports as
  // TRANSFER_STATUS.
  sink.action = t.upload ? TRANSFER_RESPONSE : TRANSFER_STATUS;
  sink.total =
      headers.contentLength > 0 && !headers.chunked ? static_cast<std::uint64_t>(headers.contentLength) : 0;
  OwnedFile file;
  // In an upload the file option names the source, so the response goes to memory and never
  // overwrites it.
  if (!t.upload && o.hasFile) {
    if (int err = OpenLocalOutput(o, &file)) return err;
    sink.file = file.get();
  } else {
    sink.memory = &t.result->data;
    // A stated length is a hint, not a promise: reserve at most 64 MiB on it.
    if (sink.total > 0) t.result->data.reserve(std::min<std::uint64_t>(sink.total, 64u << 20));
  }
  t.result->count = 0;
  int err;
  if (headers.chunked) {
    err = ReadChunked(t, c.get(), sink);
  } else {
    // A negative length reads up to the server's close, 0 returns at once, and a positive one must
    // arrive in full.
    err = TransferBody(t, c.get(), headers.contentLength, sink);
  }
  if (err) return err;
  // Reached after a stop as well, so the partial file is closed and kept. On the error return
  // above, the OwnedFile closes it without checking the result.
  return CloseLocalOutput(&file);
}

}  // namespace

// Ends after at most six exchanges, the first one and kMaxRedirects more.
int HttpTransfer(TransferRequest& t) {
  for (;;) {
    bool again = false;
    if (int err = Exchange(t, &again)) return err;
    if (!again) return 0;
  }
}

}  // namespace qz
