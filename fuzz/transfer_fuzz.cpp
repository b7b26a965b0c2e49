// The transfer engine's readers of outside text: the first byte picks the
// reader, the rest is its input. URLs (escaped both ways, split, and a
// Location resolved against them), HTTP status, header and chunk-size
// lines, FTP reply lines and passive-mode replies.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/network/transfer_parse.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Url(std::string_view text) {
  for (bool encoded : {false, true}) {
    std::string escaped;
    if (qz::EscapeUrl(text, encoded, &escaped) != 0) continue;
    for (unsigned char c : escaped) Check(c > 32 && c < 127);
    qz::ParsedUrl url;
    if (qz::ParseUrl(escaped, &url) != 0) continue;
    Check(!url.host.empty() && url.port >= 1 && url.port <= 65535 && url.path[0] == '/');
    Check(url.host.find_first_of("\r\n /@:") == std::string::npos);
    for (const std::string* s : {&url.user, &url.password})
      Check(s->find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    std::string next;
    if (qz::ResolveLocation(url, text, &next) == 0) Check(!next.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: Url(text); break;
    case 1: {
      int status = -1;
      if (qz::ParseStatusLine(text, &status) == 0) Check(status >= 0 && status <= 999);
      break;
    }
    case 2: {
      qz::HttpHeaders headers;
      // Every line of the input, as a response's header block.
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        qz::ParseHeaderLine(text.substr(start, end - start), &headers);
        start = end + 1;
      }
      Check(headers.contentLength >= -1 && headers.contentLength <= (std::int64_t{1} << 53));
      break;
    }
    case 3: {
      std::uint64_t chunk = 0;
      if (qz::ParseChunkSize(text, &chunk) == 0) Check(chunk <= (std::uint64_t{1} << 53));
      break;
    }
    case 4: {
      int code = -1;
      bool more = false;
      if (qz::ParseFtpReplyLine(text, &code, &more)) Check(code >= 0 && code <= 999);
      const std::int64_t announced = qz::FtpAnnouncedSize(text);
      Check(announced >= -1 && announced <= (std::int64_t{1} << 53));
      break;
    }
    default: {
      int port = -1;
      if (qz::ParsePasvReply(text, &port) == 0) Check(port >= 1 && port <= 65535);
      break;
    }
  }
  return 0;
}
