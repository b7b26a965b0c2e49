// Random item sequences through the outline walk and the coverage renderer:
// moves, lines, curves, arcs, boxes and closes with raw (also NaN, huge and
// negative) numbers, filled and stroked with every join and cap, drawn into
// a bounded plane. Input: one byte of style, then items of one code byte
// and that item's numbers as raw doubles.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t controls = data[0];
  const std::uint8_t* at = data + 1;
  const std::uint8_t* end = data + size;
  qz::PathObject path{};
  for (int items = 0; at < end && items < 64; ++items) {
    const std::uint8_t code = *at++;
    const bool rel = (code & 0x80) != 0;
    switch (code % 7) {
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
