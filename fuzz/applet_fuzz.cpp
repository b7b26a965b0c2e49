// The applet file as the player opens it: the container's magic and header
// (inflated first for a compressed container) from the file, then the body
// records with the icon block, with a script state that takes the labels
// and constants.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "fuzz_support.h"
#include "platform/linux/files.h"
#include "platform/linux/text_encoding.h"
#include "runtime/applet_body.h"
#include "runtime/applet_container.h"
#include "runtime/packed_data.h"

namespace {

void ParseBody(const std::uint8_t* data, std::size_t size, const std::string& path) {
  qz::VmState* state = qz::VmOpen();
  qz::BodySource source;
  source.path = path;
  qz::AppletTexts texts{};
  std::size_t end = 0;
  qz::ParseAppletBody(state, data, size, 4, source, &qz::GetAppletBody(), &texts, &end);
  qz::ResetAppletBody();
  qz::VmClose(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = qz::fuzz::ScratchPath("a.qza");
  qz::fuzz::WriteWholeFile(path, data, size);
  int savedMode = qz::TextMode.load();

  int kind = 0;
  if (qz::CheckAppletFile(path.c_str(), &kind) == 0) {
    qz::AppletTexts header{};
    qz::ReadAppletHeader(path.c_str(), kind, &header);
    if (kind == qz::kAppletPlain) {
      ParseBody(data, size, path);
    } else if (kind == qz::kAppletCompressed) {
      // The body of a compressed container, inflated as far as a small
      // buffer takes it.
      std::vector<std::uint8_t> plain(1 << 16);
      std::int64_t unpacked = 0;
      if (qz::InflateWithMagic("QZZ", path.c_str(), nullptr, 0, nullptr, &unpacked, plain.data(),
                               plain.size()) == 0) {
        plain.resize(static_cast<std::size_t>(unpacked));  // reads past the data show
        plain.shrink_to_fit();
        ParseBody(plain.data(), plain.size(), path);
      }
    }
  }

  qz::TextMode.store(savedMode);
  qz::SetFileNamesLatin1(false);
  return 0;
}
