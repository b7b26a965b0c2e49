// The bitmap font loader: a contents file and the font file its entry
// names, then a measurement with the strike that loaded. Input: u16 length
// of the contents file, u16 size asked for, the contents file, the font
// file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text/font_engines.h"

namespace {

bool ServeFontFile(void* context, const char*, std::vector<std::uint8_t>* bytes) {
  *bytes = *static_cast<std::vector<std::uint8_t>*>(context);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t contentsLength = std::size_t{data[0]} << 8 | data[1];
  const std::int32_t fontSize = data[2] << 8 | data[3];
  data += 4;
  size -= 4;
  if (contentsLength > size) return 0;
  std::span<const std::uint8_t> contents(data, contentsLength);
  std::vector<std::uint8_t> file(data + contentsLength, data + size);
  std::vector<std::int32_t> sizes;
  bool scalable = false;
  qz::ReadBitmapFontSizes(contents, &sizes, &scalable);
  auto* strike = new qz::BitmapStrike;
  std::string name;
  if (qz::ParseBitmapFont(contents, fontSize, ServeFontFile, &file, strike, &name)) {
    qz::Font font;
    font.kind = (strike->style & qz::kBitmapColourStyle) ? qz::FONTKIND_COLORBITMAP : qz::FONTKIND_MONOBITMAP;
    font.height = strike->ySize;
    font.baseline = strike->baseline;
    font.engine = strike;
    std::uint8_t text[256];
    for (int i = 0; i < 256; ++i) text[i] = static_cast<std::uint8_t>(i);
    qz::TextExtentRecord extent{};
    qz::BitmapFontExtent(&font, text, sizeof(text), &extent);
    qz::FreeBitmapFont(&font);
  } else {
    delete strike;
  }
  return 0;
}
