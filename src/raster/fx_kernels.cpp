/*
 * Renders pixelate, dissolve, ripple, swirl and roll from the buffers and settings that an
 * FxRecord points at, with one template body for 16-bit and 32-bit pixels. Ripple and swirl work
 * backwards: for each destination pixel they compute a source position, and Remap fetches and
 * writes it. Ripple needs its setup first, since it reads the sine and distance tables, the centre
 * and the radius from the record; swirl falls back to the maths library when a table is null. A
 * negative frame renders with the record's own parameters, while frames from 0 up derive strength
 * and fade level from the frame number.
 */
#include "raster/fx_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "raster/pixel_kernels.h"
#include "raster/pixel_loops.h"
#include "raster/pixel_math.h"

namespace qz {

namespace {

// Mask bits run from the high bit down: x = 10 is byte 1, shifted right by 5.
inline bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void PutBit(uint8_t* row, int32_t x, bool on) {
  const auto b = static_cast<uint8_t>(0x80 >> (x & 7));
  row[x >> 3] = static_cast<uint8_t>(on ? (row[x >> 3] | b) : (row[x >> 3] & ~b));
}

// The pitch counts pixels, not bytes, and the product is taken in intptr_t so that a large image
// does not overflow 32 bits.
template <typename P>
inline const P* Row(const void* base, PixelPitch pitch, int32_t y) {
  return static_cast<const P*>(base) + intptr_t{y} * pitch.pixels;
}
template <typename P>
inline P* Row(void* base, PixelPitch pitch, int32_t y) {
  return static_cast<P*>(base) + intptr_t{y} * pitch.pixels;
}

// Cross-fade of one pixel toward the second image: second + ((L (src - second)) >> 8).
inline uint32_t Fade(uint32_t s, uint32_t t, int32_t level, int32_t format) {
  const uint32_t a = Pixel32ToArgb(format, s), b = Pixel32ToArgb(format, t);
  return ArgbToPixel32(format, Pack32(Blend(Red32(b), Red32(a), level), Blend(Green32(b), Green32(a), level),
                                      Blend(Blue32(b), Blue32(a), level)));
}
inline uint16_t Fade(uint16_t s, uint16_t t, int32_t level, int32_t format) {
  const uint16_t a = Pixel16ToRgb565(format, s), b = Pixel16ToRgb565(format, t);
  return Rgb565ToPixel16(format, Pack565(uint32_t(Blend(Red16(b), Red16(a), level)),
                                         uint32_t(Blend(Green16(b), Green16(a), level)),
                                         uint32_t(Blend(Blue16(b), Blue16(a), level))));
}

template <typename P>
void Pixelate(const FxRecord& r) {
  // A block size below 1 would keep the loops from advancing. The colour, and the mask bit or
  // alpha, come from the block's top-left pixel, not from an average. At width 10 and block 4 the
  // blocks start at 0, 4 and 8, and the last is cut to 2 pixels.
  const int32_t s = std::max(1, r.block);
  for (int32_t by = 0; by < r.height; by += s) {
    const int32_t bh = std::min(s, r.height - by);
    for (int32_t bx = 0; bx < r.width; bx += s) {
      const int32_t bw = std::min(s, r.width - bx);
      const P colour = Row<P>(r.src, r.srcPitch, by)[bx];
      bool visible = true;
      uint8_t alpha = 255;
      // The mask takes precedence over the alpha plane. A block whose sampled bit is clear leaves
      // the destination colours alone and only clears the mask bits; a block with alpha 0 still
      // gets its colour.
      if (r.srcMask != nullptr)
        visible = Bit(r.srcMask + intptr_t{by} * r.srcMaskPitch.bytes, bx);
      else if (r.srcAlpha != nullptr)
        alpha = r.srcAlpha[intptr_t{by} * r.srcAlphaPitch.bytes + bx];
      for (int32_t y = by; y < by + bh; ++y) {
        P* d = Row<P>(r.dst, r.dstPitch, y);
        if (visible) std::fill(d + bx, d + bx + bw, colour);
        if (r.srcMask != nullptr && r.dstMask != nullptr)
          for (int32_t x = bx; x < bx + bw; ++x)
            PutBit(r.dstMask + intptr_t{y} * r.dstMaskPitch.bytes, x, visible);
        else if (r.srcAlpha != nullptr && r.dstAlpha != nullptr)
          std::fill(r.dstAlpha + intptr_t{y} * r.dstAlphaPitch.bytes + bx,
                    r.dstAlpha + intptr_t{y} * r.dstAlphaPitch.bytes + bx + bw, alpha);
      }
    }
  }
}

// Writes destination (x, y) from source (sx, sy) with the level of a transition.
template <typename P>
inline void Put(const FxRecord& r, int32_t x, int32_t y, int32_t sx, int32_t sy, int32_t level) {
  // The source position is not checked here, so the caller must have limited it to the picture.
  const P s = Row<P>(r.src, r.srcPitch, sy)[sx];
  P* d = Row<P>(r.dst, r.dstPitch, y) + x;
  // With alpha planes on both sides the second image is not mixed in: the source colour is written
  // whole and the fade goes into its alpha. At level 128 an alpha of 200 becomes 128 * 200 / 255 =
  // 100, or 127 * 200 / 255 = 99 in reverse.
  if (r.second != nullptr && r.srcAlpha != nullptr && r.dstAlpha != nullptr) {
    const uint8_t a = r.srcAlpha[intptr_t{sy} * r.srcAlphaPitch.bytes + sx];
    uint8_t& da = r.dstAlpha[intptr_t{y} * r.dstAlphaPitch.bytes + x];
    if (a != 0) {
      *d = s;
      da = static_cast<uint8_t>(((r.reverse ? 255 - level : level) * a) / 255);
    } else {
      da = 0;
    }
    return;
  }
  // The second image is read at the destination position, so it stays undistorted while the source
  // moves. The masks play no part in a cross-fade.
  if (r.second != nullptr) {
    *d = Fade(s, Row<P>(r.second, r.secondPitch, y)[x], level, r.format);
    return;
  }
  *d = s;
  if (r.srcMask != nullptr && r.dstMask != nullptr)
    PutBit(r.dstMask + intptr_t{y} * r.dstMaskPitch.bytes, x,
           Bit(r.srcMask + intptr_t{sy} * r.srcMaskPitch.bytes, sx));
  if (r.srcAlpha != nullptr && r.dstAlpha != nullptr)
    r.dstAlpha[intptr_t{y} * r.dstAlphaPitch.bytes + x] =
        r.srcAlpha[intptr_t{sy} * r.srcAlphaPitch.bytes + sx];
}

// Writes rows [y0, y1) of the destination, each pixel from the source
// position `source(x, y, &sx, &sy)` gives. The common case, a cross-fade of
// 32-bit pixels, skips the per-pixel choice of what to write and mixes the
// bytes of any 32-bit layout without converting them; every other case goes
// through Put.
template <typename P, typename Source>
void Remap(const FxRecord& r, int32_t y0, int32_t y1, int32_t level, Source source) {
  // The level must lie in 0..255 here because the weights below are unsigned, and a negative level
  // would wrap.
  const bool byteFade = sizeof(P) == 4 && r.second != nullptr &&
                        !(r.srcAlpha != nullptr && r.dstAlpha != nullptr) && level >= 0 && level <= 255;
  if (byteFade) {
    // The formula of Fade, rearranged: second + ((L (src - second)) >> 8) equals ((256 - L) second
    // + L src) >> 8, so the weights add up to 256. For L = 64, second 100 and source 200, both
    // forms give 125.
    const auto f = static_cast<uint32_t>(level), g = 256 - f;
    const uint32_t keep = MixKeepMask32(r.format);
    for (int32_t y = y0; y < y1; ++y) {
      const uint32_t* second = Row<uint32_t>(r.second, r.secondPitch, y);
      uint32_t* d = Row<uint32_t>(r.dst, r.dstPitch, y);
      for (int32_t x = 0; x < r.width; ++x) {
        int32_t sx, sy;
        source(x, y, &sx, &sy);
        d[x] = MixPixel32(second[x], Row<uint32_t>(r.src, r.srcPitch, sy)[sx], g, f, keep);
      }
    }
    return;
  }
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = 0; x < r.width; ++x) {
      int32_t sx, sy;
      source(x, y, &sx, &sy);
      Put<P>(r, x, y, sx, sy, level);
    }
}

constexpr double kTwoPiRipple = 6.28318530717959;

// How far a pixel at integer distance d from the centre is drawn from: its
// offset from the centre times this factor.
inline double RippleFactor(const FxRecord& r, double d, double phase, double amplitude, double R, double wl) {
  // For R = 100, wavelength 32, phase 0, amplitude 1 and d = 8, the angle is a quarter turn, the
  // sine about 1, and the factor 0.92 * 32 / 8 = 3.68. Beyond R the term (R - d) turns negative
  // and reverses the displacement.
  double angle = -phase + (d / wl) * kTwoPiRipple;
  angle = std::fmod(angle, kTwoPiRipple);
  if (angle < 0) angle += kTwoPiRipple;
  // The angle now lies within one turn, so the index reaches 6283 at most and the table covers it.
  const int32_t k = std::clamp(static_cast<int32_t>(angle / 0.001), 0, kFxSineEntries - 1);
  double D = (R - d) / R * amplitude * r.sine[k];
  // At the centre the offset being scaled is 0, so skipping the division there does not change the
  // position.
  if (d != 0) D *= wl / d;
  return D;
}

// floor(sqrt(v)) of a square distance past 32 bits (pictures over 46340
// pixels across).
inline int64_t WideSqrt(int64_t v) {
  // The double may be rounded for large v, so the loops below step to the exact floor.
  auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// A displaced position truncated to a pixel of 0..size - 1; positions
// beyond a huge amplitude stop at the edge, and one that is no number (the
// centre times an infinite factor) stays at `self`.
inline int32_t SourceIndex(double v, int32_t self, int32_t size) {
  // This test must come first, because a NaN also fails v >= 0 and would be sent to position 0.
  // The limits are compared as doubles, since converting an out-of-range double to int32_t is
  // undefined.
  if (std::isnan(v)) return self;
  if (!(v >= 0)) return 0;
  return v >= size - 1 ? size - 1 : static_cast<int32_t>(v);
}

// Distances beyond this are worked out pixel by pixel rather than tabled.
constexpr uint32_t kRippleTableLimit = 1u << 20;

template <typename P>
void Ripple(const FxRecord& r, int32_t frame) {
  double amplitude = r.amplitude, phase = r.phase;
  int32_t level = 255;
  if (frame >= 0) {
    // The amplitude climbs to the middle frame and falls back to 0 at frame 2N while the level
    // rises to 255. With N = 10 and 0.05 per frame, frame 5 has amplitude 0.25 and level 5 * 255 /
    // 20 = 63.
    const int32_t n2 = 2 * std::max(1, r.halfFrames);
    phase = frame;
    amplitude = std::min(frame, n2 - frame) * r.amplitudePerFrame;
    level = (frame * 255) / n2;
  }
  // A centre in the top-left corner gives radius 0, so R falls back to 1 to keep the divisions
  // defined; the wavelength is guarded likewise.
  const double R = r.radius > 0 ? r.radius : 1.0;
  const double wl = r.wavelength > 0 ? r.wavelength : 1.0;
  const int32_t y0 = std::max(r.rowBegin, 0), y1 = std::min(r.height, r.rowEnd);
  // The factor depends on the distance alone, and a picture has far fewer
  // distances than pixels: each is worked out once (the same arithmetic, so
  // the same pixels).
  std::vector<double> table;
  // Past the limit the table stays empty, and the size test in the lambda then sends each pixel to
  // RippleFactor.
  if (r.farthest < kRippleTableLimit) {
    table.resize(size_t{r.farthest} + 1);
    for (uint32_t d = 0; d <= r.farthest; ++d) table[d] = RippleFactor(r, d, phase, amplitude, R, wl);
  }
  Remap<P>(r, y0, y1, level, [&](int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
    const uint32_t d = r.distance[intptr_t{y} * r.width + x];
    const double D = d < table.size() ? table[d] : RippleFactor(r, d, phase, amplitude, R, wl);
    *sx = SourceIndex(x + (x - r.cx) * D, x, r.width);
    *sy = SourceIndex(y + (y - r.cy) * D, y, r.height);
  });
}

template <typename P>
void Swirl(const FxRecord& r, int32_t frame) {
  double degrees = r.angle;
  int32_t level = 255;
  if (frame >= 0) {
    // The turn grows to 360 degrees at frame 360 and unwinds by frame 720 while the fade level
    // rises throughout: frame 540 has 180 degrees and level 191.
    degrees = frame < 360 ? frame : 720 - frame;
    level = (frame * 255) / 720;
  }
  const double angle = degrees * 0.017453292519943295;
  const double cx = r.width / 2.0, cy = r.height / 2.0;
  const double R = std::max(cx, cy);
  // The shorter axis is stretched so that the swirl fills an ellipse touching all four edges. In a
  // 200 x 100 picture R is 100 and sy is 2, so a pixel 50 rows from the centre counts as 100 away.
  double sx = 1, sy = 1;
  if (r.width > r.height)
    sy = double(r.width) / r.height;
  else
    sx = double(r.height) / r.width;
  // The turn depends on the whole-number distance from the centre alone
  // (below R): its sine and cosine are worked out once per distance.
  const bool tabled = angle >= 0 && r.sine != nullptr && r.cosine != nullptr;
  const auto steps = static_cast<size_t>(R) + 1;
  std::vector<double> sines(steps), cosines(steps);
  for (size_t i = 0; i < steps; ++i) {
    // The turn is strongest at the centre and fades to nothing at R by the square of f: with 90
    // degrees, halfway out, f = 0.5 leaves 22.5 degrees.
    const double f = 1.0 - static_cast<int32_t>(i) / R;
    const double theta = angle * f * f;
    if (tabled) {
      const int32_t k = std::clamp(static_cast<int32_t>(theta / 0.001), 0, kFxSineEntries - 1);
      sines[i] = r.sine[k];
      cosines[i] = r.cosine[k];
    } else {
      sines[i] = std::sin(theta);
      cosines[i] = std::cos(theta);
    }
  }
  const int32_t y0 = std::max(r.rowBegin, 0), y1 = std::min(r.height, r.rowEnd);
  Remap<P>(r, y0, y1, level, [&](int32_t x, int32_t y, int32_t* px, int32_t* py) {
    const double dx = (x - cx) * sx, dy = (y - cy) * sy;
    const double r2 = dx * dx + dy * dy;
    *px = x;
    *py = y;
    // Pixels at or beyond R keep their own position. Inside, the whole-number distance is at most
    // trunc(R), which the tables hold. The rotated offset is divided by the stretch again and
    // clamped so that the read stays in the picture.
    if (r2 < R * R) {
      const auto i = static_cast<size_t>(IntSqrt(static_cast<int32_t>(r2)));
      const double s = sines[i], c = cosines[i];
      *px = std::clamp(static_cast<int32_t>((c * dx - s * dy) / sx + cx), 0, r.width - 1);
      *py = std::clamp(static_cast<int32_t>((s * dx + c * dy) / sy + cy), 0, r.height - 1);
    }
  });
}

void FillSine(double* sine) {
  for (int32_t k = 0; k < kFxSineEntries; ++k) sine[k] = k == 0 ? 0.0 : std::sin(k * 0.001);
}

}  // namespace

// The rectangle is not clipped here, so it must already lie inside both images. A source mask
// takes precedence over a source alpha plane. A row counts as done even if its mask or alpha let
// no pixel through, so 0 comes back only when h is not positive.
template <typename P>
int CopyLines(const FxRecord& r, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
  int done = 0;
  for (int32_t j = 0; j < h; ++j) {
    const P* s = Row<P>(r.src, r.srcPitch, sy + j) + sx;
    P* d = Row<P>(r.dst, r.dstPitch, dy + j) + dx;
    if (r.srcMask != nullptr) {
      const uint8_t* ms = r.srcMask + intptr_t{sy + j} * r.srcMaskPitch.bytes;
      uint8_t* md = r.dstMask != nullptr ? r.dstMask + intptr_t{dy + j} * r.dstMaskPitch.bytes : nullptr;
      for (int32_t i = 0; i < w; ++i) {
        const bool on = Bit(ms, sx + i);
        if (on) d[i] = s[i];
        // The bit is written when clear too, so that visibility left from earlier contents of the
        // destination does not survive.
        if (md != nullptr) PutBit(md, dx + i, on);
      }
    } else if (r.srcAlpha != nullptr) {
      const uint8_t* as = r.srcAlpha + intptr_t{sy + j} * r.srcAlphaPitch.bytes + sx;
      uint8_t* ad =
          r.dstAlpha != nullptr ? r.dstAlpha + intptr_t{dy + j} * r.dstAlphaPitch.bytes + dx : nullptr;
      for (int32_t i = 0; i < w; ++i) {
        if (as[i] != 0) d[i] = s[i];
        if (ad != nullptr) ad[i] = as[i];
      }
    } else {
      std::copy(s, s + w, d);
    }
    done = 1;
  }
  return done;
}

void PixelateKernel32(const FxRecord& r) { Pixelate<uint32_t>(r); }
void PixelateKernel16(const FxRecord& r) { Pixelate<uint16_t>(r); }

void DissolveKernel(const FxRecord& r, const uint8_t* thresholds, BytePitch thresholdPitch, int32_t level) {
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* t = thresholds + intptr_t{y} * thresholdPitch.bytes;
    for (int32_t x = 0; x < r.width; ++x) {
      // Forward keeps pixels whose threshold is below the level, reverse keeps the others:
      // threshold 100 at level 128 is kept forward and dropped in reverse. No colours are written,
      // only the planes, and an absent source plane counts as fully visible.
      const bool keep = (t[x] >= level) == (r.reverse != 0);
      if (r.dstAlpha != nullptr) {
        const uint8_t a = r.srcAlpha != nullptr ? r.srcAlpha[intptr_t{y} * r.srcAlphaPitch.bytes + x] : 255;
        r.dstAlpha[intptr_t{y} * r.dstAlphaPitch.bytes + x] = keep ? a : 0;
      }
      if (r.dstMask != nullptr) {
        const bool src = r.srcMask == nullptr || Bit(r.srcMask + intptr_t{y} * r.srcMaskPitch.bytes, x);
        PutBit(r.dstMask + intptr_t{y} * r.dstMaskPitch.bytes, x, keep && src);
      }
    }
  }
}

// The centre must be set before the distances are taken from it, and farthest must be their true
// maximum because Ripple sizes its factor table by it. The distance table holds width * height
// entries without row padding.
void RippleSetup(FxRecord& r) {
  FillSine(r.sine);
  r.cx = static_cast<int32_t>(r.width * std::clamp(r.centreX, 0.0, 1.0));
  r.cy = static_cast<int32_t>(r.height * std::clamp(r.centreY, 0.0, 1.0));
  r.radius = std::max(r.cx, r.cy);
  r.farthest = 0;
  for (int32_t y = 0; y < r.height; ++y)
    for (int32_t x = 0; x < r.width; ++x) {
      // Squares are summed in 64 bits, as 46341 * 46341 already exceeds INT32_MAX. Distances are
      // rounded down: an offset of (2, 2) gives 2.
      const int64_t dx = x - r.cx, dy = y - r.cy, d2 = dx * dx + dy * dy;
      const auto d =
          static_cast<uint32_t>(d2 <= INT32_MAX ? IntSqrt(static_cast<int32_t>(d2)) : WideSqrt(d2));
      r.distance[intptr_t{y} * r.width + x] = d;
      r.farthest = std::max(r.farthest, d);
    }
}

void RippleRender32(const FxRecord& r, int32_t frame) { Ripple<uint32_t>(r, frame); }
void RippleRender16(const FxRecord& r, int32_t frame) { Ripple<uint16_t>(r, frame); }

void SwirlSetup(FxRecord& r) {
  FillSine(r.sine);
  for (int32_t k = 0; k < kFxSineEntries; ++k) r.cosine[k] = std::cos(k * 0.001);
}

void SwirlRender32(const FxRecord& r, int32_t frame) { Swirl<uint32_t>(r, frame); }

int CopyLines32(const FxRecord& r, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
  return CopyLines<uint32_t>(r, sx, sy, w, h, dx, dy);
}
int CopyLines16(const FxRecord& r, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
  return CopyLines<uint16_t>(r, sx, sy, w, h, dx, dy);
}

void RollKernel(RollRecord& r) {
  const int32_t n = std::max(1, r.window);
  const double step = 6.283185307179586 / n;
  const int32_t lines = r.direction == 0 ? r.fx.height : r.fx.width;
  auto copy = r.bytesPerPixel == 2 ? CopyLines16 : CopyLines32;
  // The sentinel means that no line was copied; it cannot be mistaken for a result, because lines
  // below 0 are skipped.
  r.firstLine = -100000;
  r.linesCopied = 0;
  for (int32_t k = 0; k < n; ++k) {
    // The window covers lines position - n + 1 to position: n = 4 at position 10 gives 7 to 10. At
    // position 1 it gives -2 to 1, and the two lines outside the picture are skipped, so the
    // window can slide in and out at the edges.
    const int32_t d = r.position - n + 1 + k;
    if (d < 0 || d >= lines) continue;
    const int32_t s = static_cast<int32_t>(r.table[k] / step) + r.position;
    if (s < 0 || s >= lines) continue;
    const int done =
        r.direction == 0 ? copy(r.fx, 0, s, r.fx.width, 1, 0, d) : copy(r.fx, s, 0, 1, r.fx.height, d, 0);
    if (done) {
      // Lines are visited in ascending order, so the first one copied is the lowest. Lines with a
      // source outside the picture are left out, so the copied lines need not be contiguous.
      if (r.firstLine == -100000) r.firstLine = d;
      ++r.linesCopied;
    }
  }
  r.lastPosition = r.position;
}
void SwirlRender16(const FxRecord& r, int32_t frame) { Swirl<uint16_t>(r, frame); }

}  // namespace qz
