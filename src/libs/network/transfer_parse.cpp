// URL escaping and splitting, and the HTTP and FTP line readers.
#include "libs/network/transfer_parse.h"

#include <cstring>

#include "base/error_codes.h"

namespace qz {

namespace {

constexpr std::int64_t kMaxLength = std::int64_t{1} << 53;  // a size a script can hold exactly

// Yields -1 for a character that is no hexadecimal digit, so callers test the sign before they
// combine two digits into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes 123 to 126, the braces, the bar and the tilde, count as unsafe here, although EscapeUrl
// keeps them when they stand unescaped in already escaped text.
bool Unsafe(unsigned char c) { return c < 33 || c > 122 || std::strchr("\"<>%\\^[]`+$,", c) != nullptr; }

// The high four bits pick the first digit and the low four the second, so a space, 32, becomes
// "%20" and byte 233 becomes "%e9".
void AppendEscape(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A decimal number of at most `maxDigits` digits filling all of `text`.
bool ParseDecimal(std::string_view text, std::size_t maxDigits, std::int64_t* out) {
  // The digit limit is also the overflow guard: the callers here pass at most 16, and
  // 9999999999999999 is far below what 64 bits hold. Signs and spaces fail the digit test, and
  // `*out` is left alone on failure.
  if (text.empty() || text.size() > maxDigits) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

int EscapeUrl(std::string_view url, bool encoded, std::string* out) {
  out->clear();
  out->reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!encoded) {
      if (Unsafe(c)) {
        AppendEscape(out, c);
      } else {
        out->push_back(static_cast<char>(c));
      }
      continue;
    }
    if (c != '%') {
      // Already escaped text may still hold bytes no request line can
      // carry: those are escaped all the same.
      if (c < 33 || c > 126) {
        AppendEscape(out, c);
      } else {
        out->push_back(static_cast<char>(c));
      }
      continue;
    }
    if (i + 2 >= url.size() || HexValue(url[i + 1]) < 0 || HexValue(url[i + 2]) < 0) return ERR_WRONGUSAGE;
    const auto decoded = static_cast<unsigned char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
    // An escape survives only if its byte would need one: "%41" is 65 and turns into "A", while
    // "%20" is 32 and is copied as its three characters.
    if (Unsafe(decoded)) {
      out->append(url.substr(i, 3));
    } else {
      out->push_back(static_cast<char>(decoded));
    }
    i += 2;
  }
  return 0;
}

int PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return ERR_BADURL;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return ERR_BADURL;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // The test sees literal bytes as well as decoded ones. FTP ends a command at CR LF, so a line
    // break in a name or path would end the command early.
    if (c == '\r' || c == '\n' || c == '\0') return ERR_BADURL;
    out->push_back(c);
  }
  return 0;
}

int ParseUrl(std::string_view url, ParsedUrl* out) {
  *out = ParsedUrl{};
  std::string_view rest;
  if (StartsWithNoCase(url, "http://")) {
    out->protocol = 'h';
    out->port = 80;
    rest = url.substr(7);
  } else if (StartsWithNoCase(url, "ftp://")) {
    out->protocol = 'f';
    out->port = 21;
    rest = url.substr(6);
  } else {
    return ERR_UNKPROTOCOL;
  }
  // The path is split off before the authority is examined, so an "@" or ":" behind the first
  // slash cannot be taken for credentials or a port. Without a slash, `npos` makes the whole rest
  // the authority.
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out->path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  if (out->protocol == 'f') {
    const std::size_t type = out->path.rfind(";type=");
    if (type != std::string::npos) {
      // ";type=" is six characters and one letter must end the path: in "/pub/a.txt;type=i" it
      // starts at 10, the letter is at 16 and the size is 17.
      if (type + 7 != out->path.size()) return ERR_BADURL;
      const char letter = Lower(out->path[type + 6]);
      if (letter != 'a' && letter != 'i') return ERR_BADURL;
      out->ftpType = letter;
      out->path.resize(type);
      if (out->path.empty()) out->path = "/";
    }
  }
  // The last "@" ends the credentials and the first ":" ends the user, so "u:p:q@host" gives user
  // "u" and password "p:q". Both parts must be present.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    const std::size_t colon = credentials.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == credentials.size()) return ERR_BADURL;
    if (PercentDecode(credentials.substr(0, colon), &out->user) != 0) return ERR_BADURL;
    if (PercentDecode(credentials.substr(colon + 1), &out->password) != 0) return ERR_BADURL;
    if (out->user.empty() || out->password.empty()) return ERR_BADURL;
    out->credentials = true;
    authority = authority.substr(at + 1);
  }
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    std::int64_t port = 0;
    if (!ParseDecimal(authority.substr(colon + 1), 5, &port) || port < 1 || port > 65535) return ERR_BADURL;
    out->port = static_cast<int>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return ERR_BADURL;
  for (char c : authority) {
    // A host name or dotted address; nothing that could end a header line.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_')) {
      return ERR_BADURL;
    }
  }
  out->host = authority;
  return 0;
}

int ResolveLocation(const ParsedUrl& base, std::string_view location, std::string* url) {
  location = Trim(location);
  if (location.empty()) return ERR_BADURL;
  if (StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "ftp://")) {
    *url = location;
    return 0;
  }
  if (location.find("://") != std::string_view::npos) {
    *url = location;  // another scheme: the parser refuses it
    return 0;
  }
  const std::string origin =
      std::string(base.protocol == 'f' ? "ftp://" : "http://") + base.host + ":" + std::to_string(base.port);
  if (location.starts_with("//")) {
    *url = std::string(base.protocol == 'f' ? "ftp:" : "http:") + std::string(location);
  } else if (location.front() == '/') {
    *url = origin + std::string(location);
  } else {
    // The query and fragment go first, since a slash inside them would shift the cut. With base
    // path "/a/b?x=/c" the directory is "/a/", and location "d" resolves to "/a/d"; dot segments
    // are passed on unchanged.
    std::string dir = base.path.substr(0, base.path.find_first_of("?#"));
    dir = dir.substr(0, dir.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    *url = origin + dir + std::string(location);
  }
  return 0;
}

int ParseStatusLine(std::string_view line, int* status) {
  if (!line.starts_with("HTTP/")) return ERR_HTTPERROR;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return ERR_HTTPERROR;
  std::string_view code = line.substr(space + 1, 3);
  std::int64_t value = 0;
  if (!ParseDecimal(code, 3, &value) || code.size() != 3) return ERR_HTTPERROR;
  // In "HTTP/1.1 200 OK" the space is at 8, the code fills 9 to 11 and index 12 must be a space if
  // it exists, so a fourth digit is refused.
  if (line.size() > space + 4 && line[space + 4] != ' ') return ERR_HTTPERROR;
  *status = static_cast<int>(value);
  return 0;
}

// Results gather in `headers` over many calls, so a response must start with a fresh one; a line
// without a colon or with a name not handled here changes nothing and is no error.
int ParseHeaderLine(std::string_view line, HttpHeaders* headers) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return 0;
  std::string name;
  for (char c : line.substr(0, colon)) name.push_back(Lower(c));
  std::string_view value = Trim(line.substr(colon + 1));
  if (name == "content-length") {
    std::int64_t length = 0;
    // Both limits are needed: 16 digits can reach 9999999999999999, which is above kMaxLength,
    // 9007199254740992.
    if (!ParseDecimal(value, 16, &length) || length > kMaxLength) return ERR_HTTPERROR;
    headers->contentLength = length;
  } else if (name == "transfer-encoding") {
    std::string coding;
    for (char c : value) coding.push_back(Lower(c));
    // The whole value is compared, so a list such as "gzip, chunked" is refused.
    if (coding == "chunked") {
      headers->chunked = true;
    } else if (coding != "identity") {
      return ERR_HTTPTE;
    }
  } else if (name == "location") {
    headers->location = value;
  }
  return 0;
}

int ParseChunkSize(std::string_view line, std::uint64_t* size) {
  line = Trim(line.substr(0, line.find(';')));
  // Fifteen hexadecimal digits are 60 bits, so the loop cannot overflow before the limit is
  // tested. "1A;x=y" gives 26.
  if (line.empty() || line.size() > 15) return ERR_HTTPERROR;
  std::uint64_t v = 0;
  for (char c : line) {
    const int h = HexValue(c);
    if (h < 0) return ERR_HTTPERROR;
    v = v * 16 + static_cast<std::uint64_t>(h);
  }
  if (v > static_cast<std::uint64_t>(kMaxLength)) return ERR_HTTPERROR;
  *size = v;
  return 0;
}

bool ParseFtpReplyLine(std::string_view line, int* code, bool* more) {
  if (line.size() < 3) return false;
  std::int64_t value = 0;
  if (!ParseDecimal(line.substr(0, 3), 3, &value)) return false;
  *code = static_cast<int>(value);
  *more = line.size() > 3 && line[3] == '-';
  return true;
}

int ParsePasvReply(std::string_view text, int* port) {
  // The numbers follow the code, in brackets or not.
  std::size_t start = text.size() > 4 ? 4 : text.size();
  const std::size_t open = text.find('(');
  if (open != std::string_view::npos) start = open + 1;
  int values[6];
  int count = 0;
  std::size_t i = start;
  while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  while (count < 6 && i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    std::int64_t v = 0;
    // An empty run, as between two commas, fails in ParseDecimal as well. The first four numbers
    // are checked but otherwise unused.
    if (!ParseDecimal(text.substr(i, j - i), 3, &v) || v > 255) return ERR_FTPERROR;
    values[count++] = static_cast<int>(v);
    if (count == 6) break;
    if (j >= text.size() || text[j] != ',') return ERR_FTPERROR;
    i = j + 1;
  }
  // With "227 Entering Passive Mode (10,0,0,5,195,80)" the port is 195 * 256 + 80 = 50000.
  if (count != 6) return ERR_FTPERROR;
  *port = values[4] * 256 + values[5];
  return *port == 0 ? ERR_FTPERROR : 0;
}

std::int64_t FtpAnnouncedSize(std::string_view text) {
  std::size_t end = text.rfind(" bytes");
  if (end == std::string_view::npos) return -1;
  std::size_t start = end;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  std::int64_t v = 0;
  // No digits before " bytes" leaves an empty range, which ParseDecimal refuses, so the answer is
  // -1 rather than 0.
  if (!ParseDecimal(text.substr(start, end - start), 16, &v) || v > kMaxLength) return -1;
  return v;
}

}  // namespace qz
