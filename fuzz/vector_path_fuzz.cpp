// Random item sequences through the outline walk and the coverage renderer:
// moves, lines, curves, arcs, boxes and closes with raw (also NaN, huge and
// negative) numbers, filled and stroked with every join and cap, drawn into
// a bounded plane; Text items of raw bytes (also malformed UTF-8) in a
// built-in face. Input: one byte of style, then items of one code byte and
// that item's numbers as raw doubles (a text: a length byte and the bytes).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/font_engines.h"
#include "text/text.h"
#include "text/vector.h"

namespace {

double Take(const std::uint8_t*& at, const std::uint8_t* end) {
  double d = 0;
  if (end - at >= 8) {
    std::memcpy(&d, at, 8);
    at += 8;
  } else {
    at = end;
  }
  return d;
}

// The built-in sans face, opened once, and its vector-font index.
std::uint32_t SansFont() {
  static qz::Font font;
  static std::uint32_t index = 0;
  static bool opened = false;
  if (!opened) {
    opened = true;
    if (qz::StartFreeType() == 0 && qz::OpenFreeTypeFont(qz::kDefaultSansName, 24, true, &font)) {
      font.kind = qz::FONTKIND_FREETYPE;
      qz::GetEngineVectorFont(&font, nullptr, &index);
    }
  }
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t controls = data[0];
  const std::uint8_t* at = data + 1;
  const std::uint8_t* end = data + size;
  qz::PathNode path{};
  for (int items = 0; at < end && items < 64; ++items) {
    const std::uint8_t code = *at++;
    const bool rel = (code & 0x80) != 0;
    switch (code % 8) {
      case 0: qz::AppendPoint(&path, qz::PATH_MOVETO, rel, Take(at, end), Take(at, end)); break;
      case 1: qz::AppendPoint(&path, qz::PATH_LINETO, rel, Take(at, end), Take(at, end)); break;
      case 2: {
        double p[6];
        for (double& v : p) v = Take(at, end);
        qz::AppendCurve(&path, rel, p);
        break;
      }
      case 3: {
        double a[6];
        for (double& v : a) v = Take(at, end);
        qz::AppendArc(&path, a[0], a[1], a[2], a[3], a[4], a[5], rel ? 0 : 1);
        break;
      }
      case 4: {
        const std::int32_t corners[4] = {code & 0x1F, code & 0x3F, 100, 0};
        qz::AppendBox(&path, Take(at, end), Take(at, end), Take(at, end), Take(at, end), corners);
        break;
      }
      case 5: qz::AppendBare(&path, qz::PATH_CLOSEPATH); break;
      case 7: {
        std::size_t n = 0;
        if (at < end) {
          const std::size_t wanted = *at++ & 15;
          n = std::min<std::size_t>(wanted, static_cast<std::size_t>(end - at));
        }
        char text[16] = {};
        std::memcpy(text, at, n);
        at += n;
        qz::AppendText(&path, SansFont(), rel ? 40 : 12, text);
        break;
      }
      default: qz::AppendBare(&path, qz::PATH_NEWSUBPATH); break;
    }
  }
  qz::VectorStyle style{controls & 3, (controls >> 2) & 3, (controls >> 4) & 1, (controls >> 5) & 1, 4.0};
  const bool fill = (controls & 0x40) != 0;
  const int width = (controls & 0x80) != 0 ? 9 : 1;
  double box[4];
  qz::PathExtents(path.items, style, fill, width, 0, 0, nullptr, box);
  std::vector<std::uint8_t> plane(64 * 48);
  qz::DrawPathCoverage(path.items, style, fill, width, 3.5, -2, nullptr, plane.data(), 64, 64, 48);
  qz::PathCurrentPoint(path.items);
  qz::TranslatePathItems(path.items, 1.5, -2.5);
  std::free(path.items);
  return 0;
}
