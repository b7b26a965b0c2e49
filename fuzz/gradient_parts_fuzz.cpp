// Gradients against themselves: a random gradient (any kind, angle, centre
// and focus, up to eight colour stops in any order, at any positions, NaNs
// and infinities among them) is filled over a whole rectangle in a 16- or
// 32-bit layout, then over a few parts of it, each written into a buffer of
// its own. Every part must have exactly the whole's pixels where it lies,
// and a part reaching outside the rectangle must be refused.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/error_codes.h"
#include "raster/gradient.h"
#include "raster/pixel_format.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }
  // Mostly fractions from 0 to 1, now and then a value outside them.
  double Fraction() {
    const std::uint8_t kind = Byte();
    switch (kind % 16) {
      case 0: return -Byte() / 64.0;
      case 1: return 1.0 + Byte() / 64.0;
      case 2: return std::numeric_limits<double>::quiet_NaN();
      case 3: return (kind & 16) ? std::numeric_limits<double>::infinity() : -1e300;
      default: return (Byte() * 256 + Byte()) / 65535.0;
    }
  }
};

void Fail(const char* what, int32_t x, int32_t y) {
  std::fprintf(stderr, "gradient_parts: %s at %d,%d\n", what, x, y);
  std::abort();
}

std::uint32_t PixelAt(const std::vector<std::uint32_t>& px, std::int32_t bytes, std::size_t i) {
  if (bytes == 4) return px[i];
  std::uint16_t v;
  std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(px.data()) + 2 * i, 2);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  static const std::int32_t kTypes[] = {qz::GRADIENT_LINEAR, qz::GRADIENT_RADIAL, qz::GRADIENT_CONICAL};
  qz::GradientSpec spec{};
  spec.type = kTypes[in.Byte() % 3];
  spec.color1 = in.Word() & 0xFFFFFF;
  spec.color2 = in.Word() & 0xFFFFFF;
  spec.angle = static_cast<std::int16_t>(in.Byte() << 8 | in.Byte());
  spec.centerX = in.Fraction();
  spec.centerY = in.Fraction();
  spec.param = in.Fraction();
  qz::GradientColorStop stops[8];
  spec.stopCount = in.Byte() % 9;
  for (std::int32_t i = 0; i < spec.stopCount; ++i) stops[i] = {in.Word() & 0xFFFFFF, in.Fraction()};
  spec.stops = spec.stopCount > 0 ? stops : nullptr;

  // The 16- and 32-bit layouts.
  static const std::int32_t kFormats[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13};
  const std::int32_t format = kFormats[in.Byte() % 12];
  const std::int32_t bytes = qz::GetPixelFormatBytes(format);
  const std::int32_t width = 1 + in.Byte() % 96, height = 1 + in.Byte() % 64;

  std::vector<std::uint32_t> whole(static_cast<std::size_t>(width) * height, 0xA5A5A5A5u);
  qz::GradientFillRecord all{whole.data(), width, height, qz::PixelPitch(width), bytes, format, 0, 0, &spec};
  if (qz::GradientFillPixels(all) != 0) Fail("the whole rectangle was refused", 0, 0);

  for (int n = 0; n < 4 && in.size > 0; ++n) {
    const std::int32_t px = in.Byte() % width, py = in.Byte() % height;
    const std::int32_t pw = 1 + in.Byte() % (width - px), ph = 1 + in.Byte() % (height - py);
    // The part written with a margin around it, which must stay untouched.
    const std::int32_t pitch = pw + 3;
    std::vector<std::uint32_t> got(static_cast<std::size_t>(pitch) * (ph + 2), 0x5A5A5A5Au);
    qz::GradientFillRecord part = all;
    part.pixels = got.data();
    part.pitch = qz::PixelPitch(pitch);
    part.x = 1, part.y = 1;
    part.partX = px, part.partY = py, part.partWidth = pw, part.partHeight = ph;
    if (qz::GradientFillPixels(part) != 0) Fail("a part inside the rectangle was refused", px, py);
    for (std::int32_t y = 0; y < ph + 2; ++y) {
      for (std::int32_t x = 0; x < pitch; ++x) {
        const std::uint32_t have = PixelAt(got, bytes, static_cast<std::size_t>(y) * pitch + x);
        const bool inside = x >= 1 && x <= pw && y >= 1 && y <= ph;
        if (!inside) {
          if (have != (bytes == 4 ? 0x5A5A5A5Au : 0x5A5Au)) Fail("written outside the part", x, y);
          continue;
        }
        const std::uint32_t want =
            PixelAt(whole, bytes, static_cast<std::size_t>(py + y - 1) * width + px + x - 1);
        if (have != want) Fail("a part's pixel differs from the whole's", px + x - 1, py + y - 1);
      }
    }
    // One more column or row than the rectangle has is refused.
    qz::GradientFillRecord beyond = part;
    if (in.Byte() & 1)
      beyond.partWidth = width - px + 1;
    else
      beyond.partHeight = height - py + 1;
    if (qz::GradientFillPixels(beyond) != qz::ERR_WRONGUSAGE) Fail("a part outside was not refused", px, py);
  }
  return 0;
}
