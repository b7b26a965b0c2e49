#include "raster/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"
#include "raster/pixel_loops.h"

namespace qz {

namespace {

constexpr double kPi = 3.14159265358979323846;

GradientStop MakeStop(uint32_t rgb, int32_t position) {
  return {position, static_cast<uint16_t>(((rgb >> 16) & 0xFF) * 257),
          static_cast<uint16_t>(((rgb >> 8) & 0xFF) * 257), static_cast<uint16_t>((rgb & 0xFF) * 257)};
}

// Positions beyond the stops take the end colours.
int32_t ToStopPosition(double p) {
  const double v = p * 65536.0;
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// One pixel writer per pixel size: the walker's colour in the buffer's layout.
struct Writer32 {
  int32_t format;
  uint32_t operator()(GradientWalker* w, int32_t p) const {
    const uint32_t c = GradientColor32(w, p);
    return format == PIXFMT_BGRA32 ? c : ArgbToPixel32(format, c);
  }
};
struct Writer16 {
  int32_t format;
  uint16_t operator()(GradientWalker* w, int32_t p) const {
    const uint16_t c = GradientColor16(w, p);
    return format == PIXFMT_RGB565 ? c : Rgb565ToPixel16(format, c);
  }
};

// One colour over n pixels, a register or more at a time.
void FillRun(uint32_t* to, int32_t n, uint32_t v) {
  static_assert(sizeof(wchar_t) == sizeof(uint32_t));
  std::wmemset(reinterpret_cast<wchar_t*>(to), static_cast<wchar_t>(v), static_cast<size_t>(n));
}
void FillRun(uint16_t* to, int32_t n, uint16_t v) { FillRow16(to, static_cast<size_t>(n), v); }

inline int32_t Truncate(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The part of the rectangle a fill writes: [x0, x0 + width) x [y0, y0 +
// height) of it, its top-left at `base` in the buffer.
template <class Pixel>
struct FillPart {
  int32_t x0, y0, width, height;
  Pixel* base;
};

template <class Pixel>
FillPart<Pixel> PartOf(const GradientFillRecord& r) {
  auto* base = static_cast<Pixel*>(r.pixels) + static_cast<intptr_t>(r.y) * r.pitch.pixels + r.x;
  if (r.partWidth > 0 && r.partHeight > 0) return {r.partX, r.partY, r.partWidth, r.partHeight, base};
  return {0, 0, r.width, r.height, base};
}

// Where a pixel of the rectangle lies along each kind of gradient. The
// whole fill and the runs both ask these, so that a run has exactly the
// pixels of the whole.

// A linear gradient: the position is summed along a row from its first
// pixel, `step` a pixel.
struct LinearPlace {
  int64_t s[2] = {0, 0};
  double dx = 0, dy = 0, l = 0, step = 0;
  LinearPlace(int32_t angle, int32_t width, int32_t height) {
    int64_t e[2];
    LinearGradientEnds(angle, width, height, s, e);
    dx = static_cast<double>(e[0] - s[0]) / 65536.0;
    dy = static_cast<double>(e[1] - s[1]) / 65536.0;
    l = dx * dx + dy * dy;
    step = l == 0.0 ? 0.0 : dx * 65536.0 / l;
  }
  double RowStart(int32_t y) const {
    const double yy = static_cast<double>((int64_t{y} << 16) + 32768 - s[1]);
    return l == 0.0 ? 0.0 : (dx * static_cast<double>(32768 - s[0]) + dy * yy) / l;
  }
};

// Two concentric circles: position 0 on the inner circle (the focus as a
// fraction of the outer radius), 0x10000 on the outer one, which reaches the
// farthest corner from the centre.
struct RadialPlace {
  double cx, cy, inner, span;
  RadialPlace(const GradientSpec& spec, int32_t width, int32_t height) {
    const double fx = spec.centerX, fy = spec.centerY;
    cx = fx * width;
    cy = fy * height;
    double focus = spec.param;
    if (focus == 1.0) focus = 0.99;
    focus = std::clamp(std::isfinite(focus) ? focus : 0.0, 0.0, 0.99);
    const double diag = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
    const double outer = diag * (std::max(std::fabs(0.5 - fx), std::fabs(0.5 - fy)) + 0.5);
    inner = outer * focus;
    span = std::max(outer - inner, 1e-9);
  }
  double RowDy(int32_t y) const { return y + 0.5 - cy; }
  int32_t At(int32_t x, double ddy) const {
    const double ddx = x + 0.5 - cx;
    return Truncate((std::sqrt(ddx * ddx + ddy * ddy) - inner) / span * 65536.0);
  }
};

struct ConicalPlace {
  double cx, cy, o;
  ConicalPlace(const GradientSpec& spec, int32_t width, int32_t height)
      : cx(spec.centerX * width),
        cy(spec.centerY * height),
        o(static_cast<double>(int64_t{spec.angle} * 65536) * kPi / 180.0 / 65536.0) {}
  int32_t At(int32_t x, int32_t y) const {
    const double a = std::fmod(o + std::atan2(y + 0.5 - cy, x + 0.5 - cx) + 2 * kPi, 2 * kPi);
    return Truncate((1.0 - a / (2 * kPi)) * 65536.0);
  }
};

template <class Pixel, class Writer>
void FillLinear(const GradientFillRecord& r, GradientWalker* w, Writer write) {
  const LinearPlace place(r.spec->angle, r.width, r.height);
  const FillPart<Pixel> part = PartOf<Pixel>(r);
  for (int32_t j = 0; j < part.height; ++j) {
    Pixel* row = part.base + static_cast<intptr_t>(j) * r.pitch.pixels;
    if (j > 0 && place.dy == 0.0) {
      // A horizontal gradient: every row is the first one.
      std::memcpy(row, part.base, sizeof(Pixel) * static_cast<size_t>(part.width));
      continue;
    }
    double pos = place.RowStart(part.y0 + j);
    if (place.dx == 0.0) {
      // A vertical gradient: one colour per row.
      FillRun(row, part.width, write(w, Truncate(pos)));
      continue;
    }
    // The position is summed along the row from its first pixel, so that a
    // part has the very values of the whole.
    for (int32_t x = 0; x < part.x0; ++x) pos += place.step;
    for (int32_t i = 0; i < part.width; ++i, pos += place.step) row[i] = write(w, Truncate(pos));
  }
}

template <class Pixel, class Writer>
void FillConical(const GradientFillRecord& r, GradientWalker* w, Writer write) {
  const ConicalPlace place(*r.spec, r.width, r.height);
  const FillPart<Pixel> part = PartOf<Pixel>(r);
  for (int32_t j = 0; j < part.height; ++j) {
    Pixel* row = part.base + static_cast<intptr_t>(j) * r.pitch.pixels;
    const int32_t y = part.y0 + j;
    for (int32_t i = 0; i < part.width; ++i) row[i] = write(w, place.At(part.x0 + i, y));
  }
}

template <class Pixel, class Writer>
void FillRadial(const GradientFillRecord& r, GradientWalker* w, Writer write) {
  const RadialPlace place(*r.spec, r.width, r.height);
  const FillPart<Pixel> part = PartOf<Pixel>(r);
  for (int32_t j = 0; j < part.height; ++j) {
    Pixel* row = part.base + static_cast<intptr_t>(j) * r.pitch.pixels;
    const double ddy = place.RowDy(part.y0 + j);
    for (int32_t i = 0; i < part.width; ++i) row[i] = write(w, place.At(part.x0 + i, ddy));
  }
}

template <class Pixel, class Writer>
int Fill(const GradientFillRecord& r, GradientWalker* w, Writer write) {
  switch (r.spec->type) {
    case GRADIENT_LINEAR: FillLinear<Pixel>(r, w, write); return 0;
    case GRADIENT_RADIAL: FillRadial<Pixel>(r, w, write); return 0;
    case GRADIENT_CONICAL: FillConical<Pixel>(r, w, write); return 0;
    default: return ERR_WRONGUSAGE;
  }
}

}  // namespace

void LinearGradientEnds(int32_t angle, int32_t width, int32_t height, int64_t start[2], int64_t end[2]) {
  int32_t a = angle % 360;
  if (a < 0) a += 360;
  const int64_t w = int64_t{width} << 16, h = int64_t{height} << 16;
  auto set = [&](int64_t sx, int64_t sy, int64_t ex, int64_t ey) {
    start[0] = sx;
    start[1] = sy;
    end[0] = ex;
    end[1] = ey;
  };
  switch (a) {
    case 0: set(0, 0, 0, h); return;
    case 90: set(0, 0, w, 0); return;
    case 180: set(0, h, 0, 0); return;
    case 270: set(w, 0, 0, 0); return;
    default: break;
  }
  // The end point is the foot of the perpendicular from the far corner
  // onto the gradient's direction line through the start corner.
  const double t = std::tan(a * kPi / 180.0);
  const double W = a <= 180 ? width : -width;
  const double H = (a < 90 || a > 270) ? -height : height;
  const double k = H - t * W;
  const double ex = k / (-1.0 / t - t);
  const double ey = k + t * ex;
  auto fx = [](double v) { return static_cast<int64_t>(v * 65536.0); };
  if (ex > 0 && ey > 0)
    set(0, h, fx(ex), h - fx(ey));
  else if (ey <= 0 && ex >= 0)
    set(0, 0, fx(ex), fx(-ey));
  else if (ey >= 0 && ex <= 0)
    set(fx(-ex), fx(ey), 0, 0);
  else
    set(w, 0, w + fx(ex), fx(-ey));
}

namespace {

// How many stops the walker gets for `spec`: those given, else two (three
// for a conical gradient, whose colour wraps round).
int32_t StopCount(const GradientSpec& spec) {
  const int32_t given = spec.stops != nullptr ? std::max(spec.stopCount, 0) : 0;
  return given > 0 ? given : (spec.type == GRADIENT_CONICAL ? 3 : 2);
}

void MakeStops(const GradientSpec& spec, GradientStop* stops) {
  const int32_t given = spec.stops != nullptr ? std::max(spec.stopCount, 0) : 0;
  if (given > 0) {
    for (int32_t i = 0; i < given; ++i)
      stops[i] = MakeStop(spec.stops[i].color, ToStopPosition(spec.stops[i].position));
    // The walker looks an interval up among stops in ascending position;
    // stops given out of order would make the interval it finds depend on
    // the positions it was asked before, so a part of the rectangle would
    // not have the whole's pixels. Stops at one position keep their order.
    std::stable_sort(stops, stops + given,
                     [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  } else if (spec.type == GRADIENT_CONICAL) {
    // The colour wraps around the circle: the second colour on both
    // sides of the seam, the first at the given position.
    stops[0] = MakeStop(spec.color2, 0);
    stops[1] = MakeStop(spec.color1, ToStopPosition(std::clamp(spec.param, 0.0, 1.0)));
    stops[2] = MakeStop(spec.color2, 0x10000);
  } else {
    stops[0] = MakeStop(spec.color1, 0);
    stops[1] = MakeStop(spec.color2, 0x10000);
  }
}

}  // namespace

int GradientFillPixels(const GradientFillRecord& r) {
  const GradientSpec* spec = r.spec;
  if (spec == nullptr || r.pixels == nullptr) return ERR_WRONGUSAGE;
  if (r.width <= 0 || r.height <= 0) return 0;
  if (r.bytesPerPixel != 2 && r.bytesPerPixel != 4) return ERR_WRONGUSAGE;
  if ((r.partWidth > 0 || r.partHeight > 0) &&
      (r.partWidth <= 0 || r.partHeight <= 0 || r.partX < 0 || r.partY < 0 ||
       int64_t{r.partX} + r.partWidth > r.width || int64_t{r.partY} + r.partHeight > r.height))
    return ERR_WRONGUSAGE;
  const int32_t count = StopCount(*spec);
  auto owned = MemAllocPtr<GradientStop[]>(sizeof(GradientStop) * static_cast<size_t>(count), 0);
  if (owned == nullptr) return ERR_MEM;
  GradientStop* stops = owned.get();
  MakeStops(*spec, stops);
  GradientWalker walker;
  GradientWalkerInit(&walker, stops, count, SPREAD_PAD);
  return r.bytesPerPixel == 4 ? Fill<uint32_t>(r, &walker, Writer32{r.format})
                              : Fill<uint16_t>(r, &walker, Writer16{r.format});
}

struct GradientRows::Places {
  int32_t type;
  LinearPlace linear;
  RadialPlace radial;
  ConicalPlace conical;
  Places(const GradientSpec& spec, int32_t width, int32_t height)
      : type(spec.type),
        linear(spec.angle, width, height),
        radial(spec, width, height),
        conical(spec, width, height) {}
};

GradientRows::GradientRows() = default;
GradientRows::~GradientRows() = default;

int GradientRows::Prepare(const GradientSpec& spec, int32_t width, int32_t height) {
  places_.reset();
  if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
  if (spec.type != GRADIENT_LINEAR && spec.type != GRADIENT_RADIAL && spec.type != GRADIENT_CONICAL)
    return ERR_WRONGUSAGE;
  try {
    stops_.assign(static_cast<size_t>(StopCount(spec)), GradientStop{});
    places_ = std::make_unique<Places>(spec, width, height);
    walker_ = std::make_unique<GradientWalker>();
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  MakeStops(spec, stops_.data());
  GradientWalkerInit(walker_.get(), stops_.data(), static_cast<int32_t>(stops_.size()), SPREAD_PAD);
  rowY_ = -1;
  return 0;
}

template <class Pixel, class Write>
void GradientRows::Run(int32_t y, int32_t x, int32_t n, Pixel* out, Write write) {
  GradientWalker* w = walker_.get();
  const Places& p = *places_;
  switch (p.type) {
    case GRADIENT_LINEAR: {
      const LinearPlace& l = p.linear;
      if (l.dx == 0.0) {
        // One colour a row, filled as solid fills are.
        FillRun(out, n, write(w, Truncate(l.RowStart(y))));
        return;
      }
      // Summed from the row's first pixel as the whole fill sums it; a run
      // to the right of the last one of its row carries on from there.
      if (y != rowY_ || x < rowX_) {
        rowY_ = y;
        rowX_ = 0;
        rowPos_ = l.RowStart(y);
      }
      double pos = rowPos_;
      for (int32_t i = rowX_; i < x; ++i) pos += l.step;
      for (int32_t i = 0; i < n; ++i, pos += l.step) out[i] = write(w, Truncate(pos));
      rowX_ = x + n;
      rowPos_ = pos;
      return;
    }
    case GRADIENT_RADIAL: {
      const double ddy = p.radial.RowDy(y);
      for (int32_t i = 0; i < n; ++i) out[i] = write(w, p.radial.At(x + i, ddy));
      return;
    }
    default:
      for (int32_t i = 0; i < n; ++i) out[i] = write(w, p.conical.At(x + i, y));
      return;
  }
}

void GradientRows::Run32(int32_t y, int32_t x, int32_t n, uint32_t* out, uint32_t top) {
  Run(y, x, n, out, [top](GradientWalker* w, int32_t p) { return GradientColor32(w, p) | top; });
}

void GradientRows::Run16(int32_t y, int32_t x, int32_t n, uint16_t* out) {
  Run(y, x, n, out, [](GradientWalker* w, int32_t p) { return GradientColor16(w, p); });
}

}  // namespace qz
