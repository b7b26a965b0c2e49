// Catalog files, in both forms (IFF "CTLG" and plain text): parsed, then
// looked up by id in both text modes (each look-up converts and caches).
#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "platform/linux/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parser's contract: the bytes followed by at least 8 spare bytes.
  char* copy = static_cast<char*>(qz::MemAlloc(size + 8, 1));
  if (copy == nullptr) return 0;
  if (size) std::memcpy(copy, data, size);
  qz::Catalog* catalog = qz::ParseCatalog(copy, size);
  if (catalog == nullptr) return 0;
  int savedMode = qz::TextMode.load();
  const std::uint32_t ids[] = {0, 1, 2, 3, 4, 7, 13, 100, 402, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  for (int mode : {qz::kTextUtf8, qz::kTextLatin1}) {
    qz::TextMode.store(mode);
    for (std::uint32_t id : ids) qz::GetCatalogStr(catalog, id, "default");
    for (std::uint32_t id = 0; id <= catalog->count && id < 64; ++id) qz::GetCatalogStr(catalog, id, nullptr);
  }
  qz::TextMode.store(savedMode);
  qz::FreeCatalog(catalog);
  return 0;
}
