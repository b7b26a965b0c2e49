/*
 * Bends a picture by a perspective, arc, polar or barrel mapping. BitmapSetDistort has
 * DistortDriver turn the arguments into coefficients and a result size, allocates and locks result
 * planes of that size, and runs DistortResample. The resampler works backwards: it maps each
 * result pixel to a place in the source and blends the pixels found there. One DistortRequest
 * carries sizes, coefficients, plane pointers and the error through these steps, so the driver
 * must succeed before resampling starts. The meaning of a coefficient differs by method and is
 * agreed between the Fit function and its case in the resampler.
 */
#include "raster/distort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"

namespace qz {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kEpsilon = 1e-6;

// Halves move away from zero, so 0.5 gives 1 and -0.5 gives -1. Wrap uses this to bring an angle
// counted in turns into -0.5 to 0.5: 0.75 becomes -0.25.
inline double RoundHalfAway(double v) { return v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); }
// v minus the nearest whole number.
inline double Wrap(double v) { return v - RoundHalfAway(v); }

// The result pixels any distortion may have, beyond four times the source's.
constexpr int64_t kDistortPixelBudget = int64_t{1} << 24;

struct Bounds {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  void Add(double x, double y) {
    // The argument order matters: std::min and std::max return their first argument when the
    // comparison fails, so a NaN coordinate is ignored. Swapped, it would replace the limit.
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  void Apply(DistortRequest& r) const {
    // Bounds far beyond any picture the driver accepts, or none at all (no
    // corner was a number), are refused before an integer is made of them.
    constexpr double kFar = 1 << 24;
    const auto near = [](double v) { return v >= -kFar && v <= kFar; };
    if (!(near(minX) && near(minY) && near(maxX) && near(maxY))) {
      r.error = ERR_WRONGUSAGE;
      return;
    }
    // Half a pixel of room is kept on each side before rounding outward. Corners from 0 to 100
    // give an offset of floor(-0.5) = -1 and a width of ceil(100 + 1 + 0.5) = 102.
    r.xOffset = static_cast<int32_t>(std::floor(minX - 0.5));
    r.yOffset = static_cast<int32_t>(std::floor(minY - 0.5));
    r.width = static_cast<int32_t>(std::ceil(maxX - r.xOffset + 0.5));
    r.height = static_cast<int32_t>(std::ceil(maxY - r.yOffset + 0.5));
  }
};

// Takes four groups of source x, source y, result x, result y and solves for the eight
// coefficients that lead from the result back to the source. Four pairs give eight equations, just
// enough for an exact fit.
void FitPerspective(DistortRequest& r) {
  if (r.argCount < 16) {
    r.error = ERR_WRONGUSAGE;
    return;
  }
  double** matrix = MatrixAlloc(8, 8);
  double** vectors = MatrixAlloc(1, 8);
  if (matrix == nullptr || vectors == nullptr) {
    MatrixFree(matrix, 8);
    MatrixFree(vectors, 1);
    r.error = ERR_MEM;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    const double u = r.args[i * 4], v = r.args[i * 4 + 1], x = r.args[i * 4 + 2], y = r.args[i * 4 + 3];
    // u = (c0 x + c1 y + c2) / (c6 x + c7 y + 1) is multiplied out to c0 x + c1 y + c2 - c6 x u -
    // c7 y u = u, which is linear in the coefficients. The second row does the same for v.
    const double t1[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
    const double t2[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
    LeastSquaresAddTerms(matrix, vectors, t1, &u, 8, 1);
    LeastSquaresAddTerms(matrix, vectors, t2, &v, 8, 1);
  }
  if (!GaussJordanSolve(matrix, vectors, 8, 1)) {
    r.error = ERR_WRONGUSAGE;
  } else {
    for (int i = 0; i < 8; ++i) r.coeffs[i] = vectors[0][i];
    // The sign of the denominator at the first result point tells which side of the horizon is
    // shown; the resampler multiplies by it to tell the sides apart.
    const double x0 = r.args[2], y0 = r.args[3];
    r.coeffs[8] = r.coeffs[6] * x0 + r.coeffs[7] * y0 + 1.0 < 0 ? -1.0 : 1.0;
  }
  MatrixFree(matrix, 8);
  MatrixFree(vectors, 1);
  if (r.error) return;
  // The coefficients lead from result to source, but the result's extent needs the source corners
  // carried the other way.
  double inv[8];
  InvertPerspective(r.coeffs, inv);
  Bounds b;
  const double w = r.source[0], h = r.source[1];
  const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  for (const auto& c : corners) {
    const double sx = c[0] + r.source[4], sy = c[1] + r.source[5];
    double q = inv[6] * sx + inv[7] * sy + 1.0;
    if (std::fabs(q) <= kEpsilon) q = 1.0;  // at the horizon: not divided
    b.Add((inv[0] * sx + inv[1] * sy + inv[2]) / q, (inv[3] * sx + inv[4] * sy + inv[5]) / q);
  }
  b.Apply(r);
}

// The optional arguments are the arc's angle and rotation in degrees, then the outer and the inner
// radius. Until the bounds are taken, c[1] is the angle in radians and c[3] the height of the
// band.
void FitArc(DistortRequest& r) {
  double* c = r.coeffs;
  const int32_t n = r.argCount;
  const double w = r.source[0], h = r.source[1];
  if (n >= 1 && r.args[0] < kEpsilon) {
    r.error = ERR_WRONGUSAGE;
    return;
  }
  if (n >= 3 && r.args[2] < kEpsilon) {
    r.error = ERR_WRONGUSAGE;
    return;
  }
  // y grows downward, so -90 degrees is straight up and an unrotated arc is centred on the top.
  c[0] = -kPi / 2;
  if (n >= 2) c[0] += r.args[1] * kPi / 180.0;
  c[0] = Wrap(c[0] / kTwoPi) * kTwoPi;
  c[1] = n >= 1 ? r.args[0] * kPi / 180.0 : kPi / 2;
  c[3] = h - 1;
  // The source width is laid along the middle of the band, whose radius is w / angle. For w = 157,
  // h = 41 and 90 degrees that is about 100, so the outer radius is near 120 and the inner near
  // 80.
  c[2] = w / c[1] + c[3] / 2;
  if (n >= 3) {
    // Must read the natural c[2] before the next line replaces it. Without an inner radius the
    // band keeps its proportion: an outer radius of 240 instead of 120 doubles its height.
    c[3] = n >= 4 ? r.args[2] - r.args[3] : c[3] * r.args[2] / c[2];
    c[2] = r.args[2];
  }
  c[4] = (w - 1) / 2;
  Bounds b;
  const double a0 = c[0] - c[1] / 2, a1 = c[0] + c[1] / 2;
  for (double a : {a0, a1}) {
    b.Add(c[2] * std::cos(a), c[2] * std::sin(a));
    b.Add((c[2] - c[3]) * std::cos(a), (c[2] - c[3]) * std::sin(a));
  }
  // The quarter points inside the arc; four of them cover every direction,
  // so an arc of more than a full turn (or of an angle too large for the
  // steps to move) stops there.
  double a = std::ceil(a0 / (kPi / 2)) * (kPi / 2);
  for (int quarter = 0; quarter < 4 && a < a1; ++quarter, a += kPi / 2)
    b.Add(c[2] * std::cos(a), c[2] * std::sin(a));
  b.Apply(r);
  // Done after the bounds, which need the angle and band height themselves. c[1] becomes source
  // columns per full turn, 157 over 90 degrees giving 628, and c[3] source rows per unit of
  // radius.
  c[1] = kTwoPi * w / c[1];
  c[3] = h / c[3];
}

void FitPolar(DistortRequest& r) {
  double* c = r.coeffs;
  const int32_t n = r.argCount;
  const double w = r.source[0], h = r.source[1];
  if (n == 3 || n > 6) {
    r.error = ERR_WRONGUSAGE;
    return;
  }
  // c[0] is the outer and c[1] the inner radius, c[2] and c[3] the centre, and c[4] and c[5] the
  // angles of the source's left and right edges.
  c[0] = n >= 1 ? r.args[0] : 0;
  c[1] = n >= 2 ? r.args[1] : 0;
  if (n >= 4) {
    c[2] = r.args[2];
    c[3] = r.args[3];
  } else {
    c[2] = r.source[4] + w * 0.5;
    c[3] = r.source[5] + h * 0.5;
  }
  c[4] = -kPi;
  c[5] = kPi;
  if (n >= 5) {
    c[4] = r.args[4] * kPi / 180.0;
    c[5] = n >= 6 ? r.args[5] * kPi / 180.0 : c[4];
    // Equal angles, or a single one, mean a full turn from there. This also keeps the divisor of
    // c[6] away from zero.
    if (std::fabs(c[4] - c[5]) < kEpsilon) c[5] = c[4] + kTwoPi;
  }
  // An outer radius of 0 asks for the distance from the centre to the nearest edge, -1 for that to
  // the farthest corner. A 100 by 60 source centred at (50, 30) gives 30 and about 58.3.
  if (std::fabs(c[0]) < kEpsilon) {
    c[0] = std::min({std::fabs(c[2] - r.source[4]), std::fabs(c[3] - r.source[5]),
                     std::fabs(c[2] - r.source[4] - w), std::fabs(c[3] - r.source[5] - h)});
  } else if (std::fabs(c[0] + 1) < kEpsilon) {
    const double dx = std::max(std::fabs(c[2] - r.source[4]), std::fabs(c[2] - r.source[4] - w));
    const double dy = std::max(std::fabs(c[3] - r.source[5]), std::fabs(c[3] - r.source[5] - h));
    c[0] = std::sqrt(dx * dx + dy * dy);
  }
  if (c[0] < kEpsilon || c[1] < -kEpsilon || c[0] - c[1] < kEpsilon) {
    r.error = ERR_WRONGUSAGE;
    return;
  }
  c[6] = w / (c[5] - c[4]);
  c[7] = h / (c[0] - c[1]);
  Bounds b;
  const double cx = n >= 2 ? c[2] : 0, cy = n >= 2 ? c[3] : 0;
  b.Add(cx - c[0], cy - c[0]);
  b.Add(cx + c[0], cy + c[0]);
  b.Apply(r);
}

// Takes four coefficients, highest power first, then optionally four more for y and a centre.
// Without a set of its own, y shares that of x. The result keeps the source's size, so no bounds
// are taken.
void FitBarrel(DistortRequest& r) {
  double* c = r.coeffs;
  const int32_t n = r.argCount;
  if (n != 4 && n != 6 && n != 8 && n != 10) {
    r.error = ERR_WRONGUSAGE;
    return;
  }
  const double w = r.source[0], h = r.source[1];
  // Half the shorter side counts as radius 1: for 200 by 100, rs is 0.02 and 50 pixels make 1.
  // Folding powers of rs into the coefficients lets the resampler work with plain pixel distances.
  const double rs = 2.0 / std::min(w, h);
  auto scaled = [&](const double* k, double* out) {
    out[0] = k[0] * rs * rs * rs;
    out[1] = k[1] * rs * rs;
    out[2] = k[2] * rs;
    out[3] = k[3];
  };
  scaled(r.args, c);
  if (n >= 8)
    scaled(r.args + 4, c + 4);
  else
    std::copy(c, c + 4, c + 4);
  if (n == 6) {
    c[8] = r.args[4];
    c[9] = r.args[5];
  } else if (n == 10) {
    c[8] = r.args[8];
    c[9] = r.args[9];
  } else {
    c[8] = (w - 1) / 2;
    c[9] = (h - 1) / 2;
  }
  r.width = r.source[0];
  r.height = r.source[1];
  r.xOffset = r.yOffset = 0;
}

// --- Resampling -------------------------------------------------------------------

struct Sample {
  double r, g, b, a;  // colour premultiplied by alpha, alpha 0..255
};

// Describes the source ellipse that one result pixel covers. Scale reshapes it for each pixel;
// when it sets tooSmall or tooLarge, the shape must not be used and the caller reads bilinearly.
struct Filter {
  const DistortRequest* req = nullptr;
  double area = 0;
  bool tooLarge = false, tooSmall = false;
  double ea = 0, eb = 0, ec = 0;
  double rowLimit = 0, colLimit = 0, rowWidth = 0, slope = 0;
  double weights[1024];

  void Scale(double a, double b, double c, double d) {
    tooLarge = tooSmall = false;
    // The added 1 keeps the ellipse's radius at one source pixel or more. Without scaling A = C =
    // 2 and F = 4, which counts as too small; a reduction to half has a = d = 2, so A = C = 5 and
    // F = 25.
    const double A = c * c + d * d + 1, C = a * a + b * b + 1, B = -2 * (a * c + b * d);
    const double F = A * C - B * B / 4;
    if (F <= 4) {
      tooSmall = true;
      return;
    }
    if (F > 1000000) {
      tooLarge = true;
      return;
    }
    rowLimit = std::sqrt(A) + 1;
    colLimit = std::sqrt(C) + 1;
    rowWidth = std::sqrt(F / A) + 1;
    slope = -B / (2 * A);
    // Limits the pixels visited for one result pixel by the source's area. A NaN derivative fails
    // the comparisons and so ends as tooLarge too.
    if (rowWidth * rowLimit * 4 <= 20 * area) {
      // Scaled so that the ellipse's edge lies at 1024, the size of the weight table.
      ea = A * 1024 / F;
      eb = B * 1024 / F;
      ec = C * 1024 / F;
    } else {
      tooLarge = true;
    }
  }
};

// One source pixel: colour and alpha (0 outside, in a mask hole, or transparent).
inline void ReadSource(const DistortRequest& r, int32_t x, int32_t y, double rgb[3], double* alpha) {
  if (x < 0 || y < 0 || x >= r.source[0] || y >= r.source[1]) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    *alpha = 0;
    return;
  }
  double a = 255;
  if (r.srcMask != nullptr) {
    // Bits run from the high end of each byte: x = 10 is bit 5 of byte 1. With a mask present the
    // alpha plane is not read.
    if (!((r.srcMask[intptr_t{y} * r.srcMaskPitch.bytes + (x >> 3)] >> (7 - (x & 7))) & 1)) a = 0;
  } else if (r.srcAlpha != nullptr) {
    a = r.srcAlpha[intptr_t{y} * r.srcAlphaPitch.bytes + x];
  }
  if (a == 0) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    *alpha = 0;
    return;
  }
  uint8_t c[3];
  ReadPixelRgb(r.srcPixels + (intptr_t{y} * r.srcRowLength + x) * r.bytesPerPixel, r.format, c);
  rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
  *alpha = a;
}

Sample Bilinear(const DistortRequest& r, double x, double y) {
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const double fx = x - fx0, fy = y - fy0;
  // Keeps the cast within int32_t. At -2 both columns, -2 and -1, are still outside, so far
  // positions read as transparent.
  const auto ix = static_cast<int32_t>(std::clamp(fx0, -2.0, 1e9)),
             iy = static_cast<int32_t>(std::clamp(fy0, -2.0, 1e9));
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  Sample s{0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    if (w[k] == 0) continue;
    double rgb[3], a;
    ReadSource(r, ix + (k & 1), iy + (k >> 1), rgb, &a);
    // Colour is summed times its alpha, so a transparent neighbour does not tint the result; Store
    // divides the alpha out again. The four weights add up to 1, so no total is needed.
    s.r += w[k] * a * rgb[0];
    s.g += w[k] * a * rgb[1];
    s.b += w[k] * a * rgb[2];
    s.a += w[k] * a;
  }
  return s;
}

Sample Elliptical(const DistortRequest& r, const Filter& f, double x, double y) {
  const double w = r.source[0], h = r.source[1];
  if (x + f.colLimit < 0 || x - f.colLimit >= w || y + f.rowLimit < 0 || y - f.rowLimit >= h)
    return {0, 0, 0, 0};
  Sample s{0, 0, 0, 0};
  double total = 0;
  const auto y0 = static_cast<int32_t>(std::trunc(y - f.rowLimit));
  const auto y1 = static_cast<int32_t>(std::trunc(y + f.rowLimit + 1));
  for (int32_t row = y0; row <= y1; ++row) {
    const double v = row - y;
    const double centre = x + f.slope * v;
    const auto x0 = static_cast<int32_t>(std::floor(centre - f.rowWidth));
    const auto x1 = static_cast<int32_t>(std::ceil(centre + f.rowWidth));
    double u = x0 - x;
    // Q = ea u^2 + eb u v + ec v^2, stepped along the row.
    double q = f.ea * u * u + f.eb * u * v + f.ec * v * v;
    // One column further, Q changes by ea (2u + 1) + eb v, and that step itself grows by 2 ea, so
    // two additions replace the full formula.
    double dq = f.ea * (2 * u + 1) + f.eb * v;
    const double ddq = 2 * f.ea;
    for (int32_t col = x0; col <= x1; ++col, q += dq, dq += ddq) {
      if (q < 0 || q >= 1024) continue;
      const double wt = f.weights[static_cast<int32_t>(q)];
      // Counted before the alpha test, so transparent pixels and those off the source lower the
      // resulting alpha and edges fade out.
      total += wt;
      double rgb[3], a;
      ReadSource(r, col, row, rgb, &a);
      if (a == 0) continue;
      s.r += wt * a * rgb[0];
      s.g += wt * a * rgb[1];
      s.b += wt * a * rgb[2];
      s.a += wt * a;
    }
  }
  if (total <= 0) return Bilinear(r, x, y);
  s.r /= total;
  s.g /= total;
  s.b /= total;
  s.a /= total;
  return s;
}

void Store(DistortRequest& r, int32_t x, int32_t y, const Sample& s, double validity) {
  double alpha = s.a * validity;
  uint8_t rgb[3] = {0, 0, 0};
  if (s.a > 0) {
    // Undoes the alpha weighting. Half an opaque 200 and half a transparent pixel give s.r = 25500
    // and s.a = 127.5: the colour is 200 again and the alpha rounds to 128.
    rgb[0] = static_cast<uint8_t>(std::clamp(s.r / s.a + 0.5, 0.0, 255.0));
    rgb[1] = static_cast<uint8_t>(std::clamp(s.g / s.a + 0.5, 0.0, 255.0));
    rgb[2] = static_cast<uint8_t>(std::clamp(s.b / s.a + 0.5, 0.0, 255.0));
  }
  const auto a8 = static_cast<uint8_t>(std::clamp(alpha + 0.5, 0.0, 255.0));
  WritePixelRgbAny(r.dstPixels + (intptr_t{y} * r.dstRowLength + x) * r.bytesPerPixel, r.dstFormat, rgb);
  if (r.dstAlpha != nullptr) r.dstAlpha[intptr_t{y} * r.dstAlphaPitch.bytes + x] = a8;
  // Bits are set and not cleared, so the mask has to start out clear.
  if (r.dstMask != nullptr && a8 > 0)
    r.dstMask[intptr_t{y} * r.dstMaskPitch.bytes + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

// --- Linear algebra -----------------------------------------------------------------

double** MatrixAlloc(int32_t rows, int32_t columns) {
  auto** m = static_cast<double**>(MemAlloc(sizeof(double*) * size_t(rows), 1));
  if (m == nullptr) return nullptr;
  for (int32_t i = 0; i < rows; ++i) {
    m[i] = static_cast<double*>(MemAlloc(sizeof(double) * size_t(columns), 1));
    // MatrixFree goes through all rows, so entries not reached yet must already be null.
    if (m[i] == nullptr) {
      MatrixFree(m, rows);
      return nullptr;
    }
  }
  return m;
}

void MatrixFree(double** m, int32_t rows) {
  if (m == nullptr) return;
  for (int32_t i = 0; i < rows; ++i) MemFree(m[i]);
  MemFree(m);
}

// Adds one equation to the normal equations: matrix collects the products of its terms, and each
// vector the terms times its result. The cells must start at zero. More equations than unknowns
// give the least-squares fit.
void LeastSquaresAddTerms(double** matrix, double** vectors, const double* terms, const double* results,
                          int32_t n, int32_t m) {
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) matrix[i][j] += terms[i] * terms[j];
  for (int32_t k = 0; k < m; ++k)
    for (int32_t i = 0; i < n; ++i) vectors[k][i] += results[k] * terms[i];
}

// Solves in place: a is reduced to the identity and vectors[k] ends up holding the k-th solution.
// On a return of 0 both are left half worked and hold no solution.
int GaussJordanSolve(double** a, double** vectors, int32_t n, int32_t m) {
  for (int32_t col = 0; col < n; ++col) {
    int32_t pivot = col;
    // The largest entry becomes the pivot, which limits rounding errors and steps over zeros: rows
    // (0, 2) and (4, 0) with right sides 6 and 8 are swapped first and give 2 and 3.
    for (int32_t row = col + 1; row < n; ++row)
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    if (std::fabs(a[pivot][col]) < 1e-12) return 0;
    if (pivot != col) {
      std::swap(a[pivot], a[col]);
      for (int32_t k = 0; k < m; ++k) std::swap(vectors[k][pivot], vectors[k][col]);
    }
    const double inv = 1.0 / a[col][col];
    for (int32_t j = 0; j < n; ++j) a[col][j] *= inv;
    for (int32_t k = 0; k < m; ++k) vectors[k][col] *= inv;
    for (int32_t row = 0; row < n; ++row) {
      if (row == col || a[row][col] == 0) continue;
      const double f = a[row][col];
      for (int32_t j = 0; j < n; ++j) a[row][j] -= f * a[col][j];
      for (int32_t k = 0; k < m; ++k) vectors[k][row] -= f * vectors[k][col];
    }
  }
  return 1;
}

void InvertPerspective(const double c[8], double inv[8]) {
  // Inverts the 3 by 3 matrix whose ninth entry is 1, scaled so that the inverse has 1 there too;
  // hence this 2 by 2 determinant as divisor. A pure shift with c[2] = 5 gives inv[2] = -5. A
  // vanishing determinant leaves all eight entries 0.
  const double det = c[0] * c[4] - c[3] * c[1];
  const double d = std::fabs(det) < 1e-300 ? 0.0 : 1.0 / det;
  inv[0] = d * (c[4] - c[7] * c[5]);
  inv[1] = d * (c[7] * c[2] - c[1]);
  inv[2] = d * (c[1] * c[5] - c[4] * c[2]);
  inv[3] = d * (c[6] * c[5] - c[3]);
  inv[4] = d * (c[0] - c[6] * c[2]);
  inv[5] = d * (c[3] * c[2] - c[0] * c[5]);
  inv[6] = d * (c[3] * c[7] - c[6] * c[4]);
  inv[7] = d * (c[6] * c[1] - c[0] * c[7]);
}

// --- Driver and resampler -------------------------------------------------------------

void DistortDriver(DistortRequest& r) {
  r.error = 0;
  if (r.source[0] <= 0 || r.source[1] <= 0) {
    r.error = ERR_WRONGUSAGE;
    return;
  }
  switch (r.method) {
    case DISTORT_PERSPECTIVE: FitPerspective(r); break;
    case DISTORT_ARC: FitArc(r); break;
    case DISTORT_POLAR: FitPolar(r); break;
    case DISTORT_BARREL: FitBarrel(r); break;
    default: r.error = ERR_WRONGUSAGE; break;
  }
  if (r.error == 0 &&
      (r.width <= 0 || r.height <= 0 || r.width > kMaxBitmapSide || r.height > kMaxBitmapSide))
    r.error = ERR_WRONGUSAGE;
  // Every result pixel is resampled, so the result is held to a budget: a
  // radius of thousands on a small brush would otherwise take gigabytes and
  // minutes. The budget grows with the source, so large brushes keep
  // their room to be bent.
  const int64_t pixels = int64_t{r.width} * r.height;
  const int64_t budget = std::max(kDistortPixelBudget, 4 * int64_t{r.source[0]} * r.source[1]);
  if (r.error == 0 && pixels > budget) r.error = ERR_WRONGUSAGE;
}

void DistortResample(DistortRequest& r) {
  auto owned = MemAllocPtr<Filter>(sizeof(Filter), 1);
  Filter* f = owned.get();
  if (f == nullptr) {
    r.error = ERR_MEM;
    return;
  }
  f->req = &r;
  f->area = double(r.source[0]) * r.source[1];
  // The weight is 1 at the centre, 0.5 at half the ellipse's radius, where Q is 256, and about
  // 0.063 at its edge.
  for (int i = 0; i < 1024; ++i) f->weights[i] = std::exp(-i * 0.0027076061740622863);
  f->Scale(1, 0, 0, 1);
  const double* c = r.coeffs;
  const double sw = r.source[0];
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      // Mapping is done at pixel centres, and the offsets move the result into the coordinates of
      // the Fit functions, which may start below zero.
      const double dx = x + 0.5 + r.xOffset, dy = y + 0.5 + r.yOffset;
      double sx = 0, sy = 0, validity = 1;
      double da = 1, db = 0, dc = 0, dd = 1;  // dsx/dx, dsx/dy, dsy/dx, dsy/dy
      switch (r.method) {
        case DISTORT_PERSPECTIVE: {
          const double p = c[0] * dx + c[1] * dy + c[2], q = c[3] * dx + c[4] * dy + c[5];
          const double w = c[6] * dx + c[7] * dy + 1;
          validity = w * c[8] >= 0 ? 1.0 : 0.0;
          // w changes by c[6] per column and c[7] per row, so this catches pixels within half a
          // step of the line w = 0. They get a validity between 0 and 1, which scales their alpha.
          if (2 * std::fabs(w) < std::max(std::fabs(c[6]), std::fabs(c[7]))) {
            validity = std::fabs(c[6]) <= std::fabs(c[7]) ? 0.5 - w * c[8] / c[7] : 0.5 - w * c[8] / c[6];
          }
          // On the line itself validity is 0.5, so w == 0 needs its own test before the division.
          if (validity <= 0 || w == 0) {
            validity = 0;
            break;
          }
          sx = p / w;
          sy = q / w;
          da = (c[0] - c[6] * sx) / w;
          db = (c[1] - c[7] * sx) / w;
          dc = (c[3] - c[6] * sy) / w;
          dd = (c[4] - c[7] * sy) / w;
          break;
        }
        case DISTORT_ARC: {
          // The distance from the arc's middle in turns, which c[1] makes into source columns.
          // With 628 columns per turn, 45 degrees is 78.5 columns, half of the 157.
          const double a = Wrap((std::atan2(dy, dx) - c[0]) / kTwoPi);
          const double rad = std::hypot(dx, dy);
          sx = a * c[1] + c[4] + r.source[4] + 0.5;
          // The outer radius shows source row 0 and rows run inward; in the polar case row 0 lies
          // at the inner radius.
          sy = (c[2] - rad) * c[3] + r.source[5];
          da = rad > kEpsilon ? c[1] / (kTwoPi * rad) : 2 * sw;
          db = dc = 0;
          dd = c[3];
          break;
        }
        case DISTORT_POLAR: {
          const double ux = dx - c[2], uy = dy - c[3];
          // atan2 gets x first, so angle 0 points down and grows toward the right. The middle of
          // the two angles falls on the middle column.
          const double a = Wrap((std::atan2(ux, uy) - (c[4] + c[5]) / 2) / kTwoPi) * kTwoPi;
          const double rad = std::hypot(ux, uy);
          sx = a * c[6] + sw / 2 + r.source[4];
          sy = (rad - c[1]) * c[7] + r.source[5];
          da = rad > kEpsilon ? c[6] / (kTwoPi * rad) : 2 * sw;
          db = dc = 0;
          dd = c[7];
          break;
        }
        default: {  // barrel
          const double ux = dx - c[8], uy = dy - c[9];
          const double rad = std::sqrt(ux * ux + uy * uy);
          if (rad > kEpsilon) {
            const double fx = ((c[0] * rad + c[1]) * rad + c[2]) * rad + c[3];
            const double fy = ((c[4] * rad + c[5]) * rad + c[6]) * rad + c[7];
            // The factor's derivative by the radius, divided by the radius once more, so that
            // multiplying by ux * ux or ux * uy gives the chain rule's terms.
            const double gx = ((3 * c[0] * rad + 2 * c[1]) * rad + c[2]) / rad;
            const double gy = ((3 * c[4] * rad + 2 * c[5]) * rad + c[6]) / rad;
            sx = ux * fx + c[8];
            sy = uy * fy + c[9];
            da = gx * ux * ux + fx;
            db = gx * ux * uy;
            dc = gy * ux * uy;
            dd = gy * uy * uy + fy;
          } else {
            sx = c[8];
            sy = c[9];
            da = c[3];
            db = dc = 0;
            dd = c[7];
          }
          break;
        }
      }
      // Pixels without a source are stored as transparent instead of being skipped, so each result
      // pixel is written.
      if (validity <= 0 || !std::isfinite(sx) || !std::isfinite(sy)) {
        Store(r, x, y, Sample{0, 0, 0, 0}, 0);
        continue;
      }
      // From coordinates with centres at a half to column and row numbers: 10.5 is exactly pixel
      // 10.
      sx -= 0.5;
      sy -= 0.5;
      Sample s;
      if (r.smooth) {
        f->Scale(da, db, dc, dd);
        s = (f->tooSmall || f->tooLarge) ? Bilinear(r, sx, sy) : Elliptical(r, *f, sx, sy);
      } else {
        s = Bilinear(r, sx, sy);
      }
      Store(r, x, y, s, std::min(validity, 1.0));
    }
  }
}

int BitmapSetDistort(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height,
                     int32_t method, int32_t argCount, const double* args, int smooth, Bitmap** outBitmap,
                     Bitmap** outMask, Bitmap** outAlpha, int32_t* outWidth, int32_t* outHeight) {
  if (bitmap == nullptr) return ERR_BITMAP;
  DistortRequest r;
  r.method = method;
  r.argCount = argCount;
  r.args = args;
  r.source[0] = std::min(width, bitmap->width);
  r.source[1] = std::min(height, bitmap->height);
  r.smooth = smooth;
  DistortDriver(r);
  if (r.error) return r.error;
  Bitmap* result = BitmapNew(r.width, r.height, 0, nullptr);
  if (result == nullptr) return ERR_BITMAP;
  Bitmap* rMask = nullptr;
  Bitmap* rAlpha = nullptr;
  auto fail = [&](int err) {
    BitmapFree(result);
    MaskFree(rMask);
    AlphaFree(rAlpha);
    return err;
  };
  // Just one plane is made: alpha when the source has it, or when it has neither plane and
  // smoothing gives soft edges; otherwise a mask. The caller's pointer for the other one, if
  // given, receives null.
  if (alpha != nullptr || (mask == nullptr && smooth)) {
    rAlpha = AlphaNew(r.width, r.height, 1, nullptr, BytePitch(0));
    if (rAlpha == nullptr) return fail(ERR_ALLOCALPHA);
  } else {
    rMask = MaskNew(result, r.width, r.height, 1, nullptr, BytePitch(0));
    if (rMask == nullptr) return fail(ERR_ALLOCMASK);
  }
  // The locks go before any result is freed or handed out.
  const int lockError = [&]() -> int {
    ScopedPixelLock src(bitmap, 0);
    ScopedPixelLock dst(src.ok() ? result : nullptr, kLockWrite);
    // One bytesPerPixel steps through both bitmaps, so they must agree in it; their layouts may
    // differ and are kept apart.
    if (!src.ok() || !dst.ok() || src->bytesPerPixel < 2 || src->bytesPerPixel > 4 ||
        dst->bytesPerPixel != src->bytesPerPixel) {
      return ERR_LOCKBMAP;
    }
    r.srcPixels = src.bytes();
    r.srcRowLength = src->rowLength;
    r.format = src->format;
    r.bytesPerPixel = src->bytesPerPixel;
    r.dstPixels = dst.bytes();
    r.dstRowLength = dst->rowLength;
    r.dstFormat = dst->format;
    ScopedPixelLock sm, sa, dm, da;
    bool ok = true;
    if (mask != nullptr) {
      ok = ok && sm.Take(mask, 0);
      r.srcMask = sm.bytes();
      r.srcMaskPitch = BytePitch(sm->rowLength);
    } else if (alpha != nullptr) {
      ok = ok && sa.Take(alpha, 0);
      r.srcAlpha = sa.bytes();
      r.srcAlphaPitch = BytePitch(sa->rowLength);
    }
    if (rMask != nullptr) {
      ok = ok && dm.Take(rMask, kLockWrite);
      r.dstMask = dm.bytes();
      r.dstMaskPitch = BytePitch(dm->rowLength);
    } else {
      ok = ok && da.Take(rAlpha, kLockWrite);
      r.dstAlpha = da.bytes();
      r.dstAlphaPitch = BytePitch(da->rowLength);
    }
    if (!ok) return ERR_LOCKBMAP;
    DistortResample(r);
    return 0;
  }();
  if (lockError != 0) return fail(lockError);
  if (r.error) return fail(r.error);
  // Each result asked for passes to the caller, and the others are freed here. The out pointers
  // are written on success alone.
  if (outBitmap != nullptr)
    *outBitmap = result;
  else
    BitmapFree(result);
  if (outMask != nullptr)
    *outMask = rMask;
  else
    MaskFree(rMask);
  if (outAlpha != nullptr)
    *outAlpha = rAlpha;
  else
    AlphaFree(rAlpha);
  if (outWidth != nullptr) *outWidth = r.width;
  if (outHeight != nullptr) *outHeight = r.height;
  return 0;
}

}  // namespace qz
