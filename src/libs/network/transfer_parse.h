// The transfer engine's readers of outside text, kept free of sockets so
// that they can be fed from a buffer: the URL escaper and splitter, the HTTP
// status, header and chunk-size lines, FTP reply lines and the passive-mode
// address. Every reader is bounded and answers a numbered error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// The longest status, header, chunk-size or FTP reply line read.
inline constexpr std::size_t kMaxProtocolLine = 8192;
// The most header lines of one response (trailers included).
inline constexpr int kMaxHeaderLines = 256;

// Escapes a URL for the request: without `encoded` every byte outside
// 33..122 and each of "<>%\^[]`+$, and the double quote becomes "%xx"; with
// `encoded` escapes of safe bytes are decoded and the others kept. 0, or
// ERR_WRONGUSAGE for a "%" without two hexadecimal digits (encoded).
int EscapeUrl(std::string_view url, bool encoded, std::string* out);

// Decodes %xx escapes (user names, passwords, FTP paths). 0, or
// ERR_BADURL for a broken escape or a decoded CR, LF or NUL.
int PercentDecode(std::string_view text, std::string* out);

struct ParsedUrl {
  char protocol = 0;  // 'h' or 'f'
  std::string host;
  int port = 0;
  std::string path;            // escaped, from the "/" on
  std::string user, password;  // decoded; empty without credentials
  bool credentials = false;
  char ftpType = 0;  // 'a' or 'i' from ";type=", 0 without
};
// Splits an escaped URL. 0, ERR_UNKPROTOCOL (neither "http://" nor
// "ftp://", any case) or ERR_BADURL.
int ParseUrl(std::string_view escaped, ParsedUrl* out);

// A Location value resolved against the URL it came from (absolute URLs,
// "//host/path", "/path" and relative paths). 0 or ERR_BADURL.
int ResolveLocation(const ParsedUrl& base, std::string_view location, std::string* url);

// "HTTP/x.y NNN text": 0 and the status, or ERR_HTTPERROR.
int ParseStatusLine(std::string_view line, int* status);

struct HttpHeaders {
  std::int64_t contentLength = -1;
  bool chunked = false;
  std::string location;
};
// One header line into `headers` (names in any case). 0, ERR_HTTPTE for a
// transfer coding other than chunked and identity, ERR_HTTPERROR for a
// Content-Length that is no number or too large.
int ParseHeaderLine(std::string_view line, HttpHeaders* headers);

// A chunk-size line (hexadecimal, then optionally ";" and extensions):
// 0 and the size, or ERR_HTTPERROR (too large, or no hexadecimal number).
int ParseChunkSize(std::string_view line, std::uint64_t* size);

// An FTP reply line: its three-digit code, and whether the reply goes on
// (a dash after the code). false for a line that does not begin with three
// digits.
bool ParseFtpReplyLine(std::string_view line, int* code, bool* more);

// The port of a 227 reply's "h1,h2,h3,h4,p1,p2". Only the port is taken:
// the data connection goes to the control connection's peer. 0, or
// ERR_FTPERROR when six numbers 0..255 are not there.
int ParsePasvReply(std::string_view text, int* port);

// The size in "... (N bytes)" of a 150 reply, searched from the end; -1
// without one.
std::int64_t FtpAnnouncedSize(std::string_view text);

}  // namespace qz
