#include "text/vector_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qz {

namespace {

// Cells are 1/256 of a pixel on each side; outline points (1/64) are scaled up.
constexpr int kPixelBits = 8;
constexpr long kOnePixel = 1L << kPixelBits;

// FreeType keeps cell and row sums in an int. A straight piece adds at most
// 256 to a cell's cover and 256 * 512 to its area, and crosses each cell
// once; with fewer pieces than this no sum can leave 32 bits, so 64-bit
// sums here give the same values.
constexpr std::size_t kMaxPieces = 8000;

// FreeType's grey rasteriser sweeps bands of this many rows with room for
// this many cells (its 16 KB pool less a row list); a band of more cells is
// halved and every edge crossing each half walked again in full.
constexpr std::int32_t kBandRows = 85;
constexpr long kBandCells = 654;

// FreeType refuses outlines whose control box reaches beyond this (1/64 pixel).
constexpr FT_Pos kMaxOutlineCoordinate = 0x1000000L;

long Upscale(FT_Pos v) { return v * (kOnePixel >> 6); }
int Trunc(long v) { return static_cast<int>(v >> kPixelBits); }
int Fract(long v) { return static_cast<int>(v & (kOnePixel - 1)); }

constexpr std::uint32_t kNoBlock = 0xFFFFFFFFu;

// A cell's sums from one visit (a long visit may take several).
struct RowCell {
  std::int32_t x, cover, area;
};

// The visits of a row, a few to a block; a row's blocks are chained, the
// last first.
constexpr std::uint32_t kBlockCells = 6;
struct CellBlock {
  explicit CellBlock(std::uint32_t b) : before(b) {}
  std::uint32_t before;  // the row's block before this one
  std::uint32_t count = 0;
  RowCell cells[kBlockCells];  // the first `count` are set
};

// Buffers kept from one scan to the next while they stay small, so that a
// path painted again finds them allocated and touched.
struct ScanBuffers {
  std::vector<CellBlock> blocks;
  std::vector<std::uint32_t> lastInRow;
  std::vector<long> cover, area;
  std::vector<std::uint64_t> used;

  void Trim() {
    constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
    if (blocks.capacity() * sizeof(CellBlock) > kKeptBytes) std::vector<CellBlock>().swap(blocks);
    if (lastInRow.capacity() * sizeof(std::uint32_t) > kKeptBytes)
      std::vector<std::uint32_t>().swap(lastInRow);
    if (cover.capacity() * sizeof(long) > kKeptBytes) {
      std::vector<long>().swap(cover);
      std::vector<long>().swap(area);
      std::vector<std::uint64_t>().swap(used);
    }
  }
};

struct Vec {
  long x, y;
};

// a / b for 0 <= a < 256 * |b|, as FreeType divides while walking a line:
// by a 32-bit reciprocal prepared once per line, which rounds down where
// a true division lands on or just above a whole number.
struct Reciprocal {
  std::uint64_t r = 0;
  void Prepare(bool needed, long b) {
    r = needed ? 0xFFFFFFFFu / static_cast<std::uint64_t>(std::labs(b)) : 0;
  }
  int Divide(long a) const { return static_cast<int>((static_cast<std::uint64_t>(a) * r) >> 32); }
};

// The cell a walk is in and what it has summed there so far.
struct Current {
  std::int32_t x = INT32_MIN, y = -1;  // none yet: kept nowhere
  long cover = 0, area = 0;
};

// Walks lines and curves cell by cell and keeps each cell's cover and area
// as FreeType sums them; consecutive pieces in one cell make one record.
class CellWalker {
 public:
  CellWalker(std::int32_t width, std::int32_t height, ScanBuffers* buffers)
      : width_(width), height_(height), blocks_(&buffers->blocks), lastInRow_(buffers->lastInRow.data()) {}

  void MoveTo(long x, long y) {
    SetCell(&cell_, Trunc(x), Trunc(y));
    x_ = x;
    y_ = y;
  }

  void LineTo(long toX, long toY);
  void ConicTo(Vec control, Vec to);
  void CubicTo(Vec control1, Vec control2, Vec to);

  // False when there were too many pieces for FreeType's 32-bit sums
  // (while those are asked for), or a curve FreeType could not split.
  bool Finish() {
    Keep(cell_);
    return !Overflowed();
  }
  bool Overflowed() const { return refused_ || pieces_ > maxPieces_; }
  void LimitPieces(std::size_t n) { maxPieces_ = n; }
  void Refuse() { refused_ = true; }

 private:
  // Rows outside the clip box keep nothing, nor do columns right of it.
  void Keep(const Current& c) {
    if (static_cast<std::uint32_t>(c.y) >= static_cast<std::uint32_t>(height_) || c.x >= width_) return;
    if (c.cover != static_cast<std::int32_t>(c.cover) || c.area != static_cast<std::int32_t>(c.area)) {
      KeepInParts(c);
      return;
    }
    Record(c.x, c.y, static_cast<std::int32_t>(c.cover), static_cast<std::int32_t>(c.area));
  }

  void Record(std::int32_t x, std::int32_t y, std::int32_t cover, std::int32_t area) {
    std::uint32_t* last = lastInRow_ + y;
    CellBlock* block = *last == kNoBlock ? nullptr : blocks_->data() + *last;
    if (block == nullptr || block->count == kBlockCells) block = NewBlock(last);
    block->cells[block->count++] = {x, cover, area};
  }

  // A visit of very many pieces (only when the pieces are not limited)
  // whose sums leave 32 bits: kept as several records of the same cell,
  // which the sweep adds up again in 64 bits.
  [[gnu::noinline]] void KeepInParts(const Current& c) {
    constexpr long kPart = 1L << 30;
    long cover = c.cover, area = c.area;
    while (cover != static_cast<std::int32_t>(cover) || area != static_cast<std::int32_t>(area)) {
      const long partCover = std::clamp(cover, -kPart, kPart), partArea = std::clamp(area, -kPart, kPart);
      Record(c.x, c.y, static_cast<std::int32_t>(partCover), static_cast<std::int32_t>(partArea));
      cover -= partCover;
      area -= partArea;
    }
    Record(c.x, c.y, static_cast<std::int32_t>(cover), static_cast<std::int32_t>(area));
  }

  [[gnu::noinline]] CellBlock* NewBlock(std::uint32_t* last) {
    const std::uint32_t index = static_cast<std::uint32_t>(blocks_->size());
    blocks_->emplace_back(*last);
    *last = index;
    return &blocks_->back();
  }

  // Columns left of the clip box fall into one cell just left of it, whose
  // cover still counts for the row.
  void SetCell(Current* c, int ex, int ey) {
    ex = std::max(ex, -1);
    if (ex == c->x && ey == c->y) return;
    Keep(*c);
    *c = {ex, ey, 0, 0};
  }

  bool OutsideRows(int a, int b) const { return (a >= height_ && b >= height_) || (a < 0 && b < 0); }

  std::int32_t width_, height_;
  std::vector<CellBlock>* blocks_;
  std::uint32_t* lastInRow_;
  long x_ = 0, y_ = 0;
  Current cell_;
  std::size_t pieces_ = 0, maxPieces_ = kMaxPieces;
  bool refused_ = false;
};

void CellWalker::LineTo(long toX, long toY) {
  ++pieces_;
  int ey1 = Trunc(y_);
  const int ey2 = Trunc(toY);
  if (OutsideRows(ey1, ey2)) {
    x_ = toX;
    y_ = toY;
    return;
  }
  int ex1 = Trunc(x_);
  const int ex2 = Trunc(toX);
  int fx1 = Fract(x_), fy1 = Fract(y_);
  const long dx = toX - x_, dy = toY - y_;
  x_ = toX;
  y_ = toY;
  constexpr int one = static_cast<int>(kOnePixel);
  Current c = cell_;
  auto add = [&c](long cover, long area) {
    c.cover += cover;
    c.area += area;
  };
  if (ex1 == ex2 && ey1 == ey2) {
    // within one cell: only the last piece below
  } else if (dy == 0) {
    SetCell(&c, ex2, ey2);
    cell_ = c;
    return;
  } else if (dx == 0) {
    if (dy > 0) {
      do {
        add(one - fy1, (one - fy1) * fx1 * 2);
        fy1 = 0;
        ++ey1;
        SetCell(&c, ex1, ey1);
      } while (ey1 != ey2);
    } else {
      do {
        add(-fy1, -fy1 * fx1 * 2);
        fy1 = one;
        --ey1;
        SetCell(&c, ex1, ey1);
      } while (ey1 != ey2);
    }
  } else {
    // prod tells on which side the line leaves the cell and where: the
    // line's equation at the cell's lower left corner, updated from cell
    // to cell.
    long prod = dx * fy1 - dy * fx1;
    Reciprocal rx, ry;
    rx.Prepare(ex1 != ex2, dx);
    ry.Prepare(ey1 != ey2, dy);
    do {
      int fx2, fy2;
      if (prod - dx * kOnePixel > 0 && prod <= 0) {  // left
        fx2 = 0;
        fy2 = rx.Divide(-prod);
        prod -= dy * kOnePixel;
        add(fy2 - fy1, (fy2 - fy1) * (fx1 + fx2));
        fx1 = one;
        fy1 = fy2;
        --ex1;
      } else if (prod - dx * kOnePixel + dy * kOnePixel > 0 && prod - dx * kOnePixel <= 0) {  // up
        prod -= dx * kOnePixel;
        fx2 = ry.Divide(-prod);
        fy2 = one;
        add(fy2 - fy1, (fy2 - fy1) * (fx1 + fx2));
        fx1 = fx2;
        fy1 = 0;
        ++ey1;
      } else if (prod + dy * kOnePixel >= 0 && prod - dx * kOnePixel + dy * kOnePixel <= 0) {  // right
        prod += dy * kOnePixel;
        fx2 = one;
        fy2 = rx.Divide(prod);
        add(fy2 - fy1, (fy2 - fy1) * (fx1 + fx2));
        fx1 = 0;
        fy1 = fy2;
        ++ex1;
      } else {  // down
        fx2 = ry.Divide(prod);
        fy2 = 0;
        prod += dx * kOnePixel;
        add(fy2 - fy1, (fy2 - fy1) * (fx1 + fx2));
        fx1 = fx2;
        fy1 = one;
        --ey1;
      }
      SetCell(&c, ex1, ey1);
    } while (ex1 != ex2 || ey1 != ey2);
  }
  const int fx2 = Fract(toX), fy2 = Fract(toY);
  add(fy2 - fy1, (fy2 - fy1) * (fx1 + fx2));
  cell_ = c;
}

// A conic arc as 2^n lines by forward differences in 32.32 fixed point,
// n chosen from the arc's deviation from its chord.
void CellWalker::ConicTo(Vec control, Vec to) {
  const Vec p0{x_, y_};
  if (OutsideRows(Trunc(p0.y), Trunc(control.y)) && OutsideRows(Trunc(control.y), Trunc(to.y)) &&
      OutsideRows(Trunc(p0.y), Trunc(to.y))) {
    x_ = to.x;
    y_ = to.y;
    return;
  }
  const long bx = control.x - p0.x, by = control.y - p0.y;
  const long ax = to.x - control.x - bx, ay = to.y - control.y - by;
  long d = std::max(std::labs(ax), std::labs(ay));
  if (d <= kOnePixel / 4) {
    LineTo(to.x, to.y);
    return;
  }
  int shift = 0;
  do {
    d >>= 2;
    ++shift;
  } while (d > kOnePixel / 4);
  auto left = [](long v, int s) { return static_cast<long>(static_cast<unsigned long>(v) << s); };
  const long rx = left(ax, 33 - 2 * shift), ry = left(ay, 33 - 2 * shift);
  long qx = left(bx, 33 - shift) + left(ax, 32 - 2 * shift);
  long qy = left(by, 33 - shift) + left(ay, 32 - 2 * shift);
  long px = left(p0.x, 32), py = left(p0.y, 32);
  for (unsigned count = 1u << shift; count > 0; --count) {
    px += qx;
    py += qy;
    qx += rx;
    qy += ry;
    LineTo(px >> 32, py >> 32);
    if (Overflowed()) return;
  }
}

// Halves a cubic arc in place: base[0..3] (end first) become base[0..6].
void SplitCubic(Vec* base) {
  long a, b, c;
  base[6].x = base[3].x;
  a = base[0].x + base[1].x;
  b = base[1].x + base[2].x;
  c = base[2].x + base[3].x;
  base[5].x = c >> 1;
  c += b;
  base[4].x = c >> 2;
  base[1].x = a >> 1;
  a += b;
  base[2].x = a >> 2;
  base[3].x = (a + c) >> 3;

  base[6].y = base[3].y;
  a = base[0].y + base[1].y;
  b = base[1].y + base[2].y;
  c = base[2].y + base[3].y;
  base[5].y = c >> 1;
  c += b;
  base[4].y = c >> 2;
  base[1].y = a >> 1;
  a += b;
  base[2].y = a >> 2;
  base[3].y = (a + c) >> 3;
}

// A cubic arc halved until its control points lie within half a pixel of
// the chord's trisection points, each part then drawn as a line.
void CellWalker::CubicTo(Vec control1, Vec control2, Vec to) {
  Vec stack[16 * 3 + 1];
  Vec* arc = stack;
  arc[0] = to;
  arc[1] = control2;
  arc[2] = control1;
  arc[3] = {x_, y_};
  auto above = [this](const Vec* a) {
    for (int i = 0; i < 4; ++i)
      if (Trunc(a[i].y) < height_) return false;
    return true;
  };
  auto below = [](const Vec* a) {
    for (int i = 0; i < 4; ++i)
      if (Trunc(a[i].y) >= 0) return false;
    return true;
  };
  if (above(arc) || below(arc)) {
    x_ = to.x;
    y_ = to.y;
    return;
  }
  constexpr long flat = kOnePixel / 2;
  for (;;) {
    if (std::labs(2 * arc[0].x - 3 * arc[1].x + arc[3].x) > flat ||
        std::labs(2 * arc[0].y - 3 * arc[1].y + arc[3].y) > flat ||
        std::labs(arc[0].x - 3 * arc[2].x + 2 * arc[3].x) > flat ||
        std::labs(arc[0].y - 3 * arc[2].y + 2 * arc[3].y) > flat) {
      if (arc + 3 > stack + 16 * 3 - 3) {  // never at coordinates FreeType takes
        Refuse();
        return;
      }
      SplitCubic(arc);
      arc += 3;
      continue;
    }
    LineTo(arc[0].x, arc[0].y);
    if (Overflowed() || arc == stack) return;
    arc -= 3;
  }
}

// Walks the outline's contours as FreeType decomposes them: a contour
// closes with a line back to its start unless a curve ends there; a
// leading conic control point starts the contour at the last point, or
// halfway to it when that is a control point too. False for an outline
// FreeType would refuse.
bool WalkOutline(const FT_Outline& outline, CellWalker* walker) {
  const FT_Vector* points = outline.points;
  const char* tags = outline.tags;
  auto at = [points](int i) { return Vec{Upscale(points[i].x), Upscale(points[i].y)}; };
  int first = 0;
  for (int n = 0; n < outline.n_contours; ++n) {
    const int last = outline.contours[n];
    if (last < first) return false;
    int limit = last;
    FT_Vector start = points[first];
    int i = first;
    int tag = FT_CURVE_TAG(tags[first]);
    if (tag == FT_CURVE_TAG_CUBIC) return false;
    if (tag == FT_CURVE_TAG_CONIC) {
      if (FT_CURVE_TAG(tags[last]) == FT_CURVE_TAG_ON) {
        start = points[last];
        --limit;
      } else {
        start = {(start.x + points[last].x) / 2, (start.y + points[last].y) / 2};
      }
      --i;
    }
    const Vec v0{Upscale(start.x), Upscale(start.y)};
    walker->MoveTo(v0.x, v0.y);
    bool closed = false;
    while (i < limit && !closed) {
      ++i;
      tag = FT_CURVE_TAG(tags[i]);
      if (tag == FT_CURVE_TAG_ON) {
        const Vec v = at(i);
        walker->LineTo(v.x, v.y);
      } else if (tag == FT_CURVE_TAG_CONIC) {
        FT_Vector control = points[i];
        for (;;) {
          const Vec c{Upscale(control.x), Upscale(control.y)};
          if (i >= limit) {
            walker->ConicTo(c, v0);
            closed = true;
            break;
          }
          ++i;
          tag = FT_CURVE_TAG(tags[i]);
          if (tag == FT_CURVE_TAG_ON) {
            walker->ConicTo(c, at(i));
            break;
          }
          if (tag != FT_CURVE_TAG_CONIC) return false;
          const FT_Vector middle{(control.x + points[i].x) / 2, (control.y + points[i].y) / 2};
          walker->ConicTo(c, {Upscale(middle.x), Upscale(middle.y)});
          control = points[i];
        }
      } else {
        if (i + 1 > limit || FT_CURVE_TAG(tags[i + 1]) != FT_CURVE_TAG_CUBIC) return false;
        const Vec c1 = at(i), c2 = at(i + 1);
        i += 2;
        if (i <= limit) {
          walker->CubicTo(c1, c2, at(i));
        } else {
          walker->CubicTo(c1, c2, v0);
          closed = true;
        }
      }
      if (walker->Overflowed()) return true;
    }
    if (!closed) walker->LineTo(v0.x, v0.y);
    first = last + 1;
  }
  return true;
}

// The coverage of an accumulated area (1/512 of a pixel's 256 x 256 cells)
// by the fill rule: the winding number's magnitude, capped, or its parity.
int CoverageOf(long area, bool evenOdd) {
  long coverage = area >> (kPixelBits * 2 + 1 - 8);
  if (coverage < 0) coverage = ~coverage;
  if (evenOdd) {
    coverage &= 511;
    if (coverage >= 256) coverage = 511 - coverage;
  } else if (coverage >= 256) {
    coverage = 255;
  }
  return static_cast<int>(coverage);
}

// Takes runs of one row in order, joining a run to the one before when it
// continues it at the same coverage.
class SpanOut {
 public:
  explicit SpanOut(std::vector<CoverageSpan>* spans) : spans_(spans) {}
  void Add(std::int32_t y, std::int32_t x, std::int32_t length, int coverage) {
    if (coverage == 0) return;
    if (y == y_ && x == x_ + length_ && coverage == coverage_) {
      length_ += length;
      return;
    }
    Finish();
    y_ = y;
    x_ = x;
    length_ = length;
    coverage_ = coverage;
  }
  void Finish() {
    if (length_ != 0) spans_->push_back(CoverageSpan{y_, x_, length_, static_cast<std::uint8_t>(coverage_)});
    length_ = 0;
  }

 private:
  std::vector<CoverageSpan>* spans_;
  // The run still growing.
  std::int32_t y_ = -1, x_ = 0, length_ = 0;
  int coverage_ = 0;
};

// Sweeps one row's cells in column order: a cell's pixel gets the coverage
// of the area left of its right edge, the pixels between two cells the
// coverage of the cover carried so far.
class RowSweep {
 public:
  RowSweep(SpanOut* out, std::int32_t y, std::int32_t width, bool evenOdd)
      : out_(out), y_(y), width_(width), evenOdd_(evenOdd) {}
  void Cell(std::int32_t cx, long cover, long area) {
    if (carried_ != 0 && cx > x_) out_->Add(y_, x_, cx - x_, CoverageOf(carried_, evenOdd_));
    carried_ += cover * (kOnePixel * 2);
    const long a = carried_ - area;
    if (a != 0 && cx >= 0) out_->Add(y_, cx, 1, CoverageOf(a, evenOdd_));
    x_ = cx + 1;
  }
  void End() {
    if (carried_ != 0 && x_ < width_) out_->Add(y_, x_, width_ - x_, CoverageOf(carried_, evenOdd_));
  }

 private:
  SpanOut* out_;
  std::int32_t y_, width_;
  bool evenOdd_;
  long carried_ = 0;
  std::int32_t x_ = 0;
};

// A row of this many records or fewer is sorted in place; a longer one is
// summed into columns.
constexpr std::uint32_t kShortRow = 24;

// Sweeps each row once, its cells of one column summed.
void Sweep(ScanBuffers* b, std::int32_t width, std::int32_t height, bool evenOdd,
           std::vector<CoverageSpan>* spans) {
  // Column x is at x + 1: the cell left of the clip box is column -1.
  const std::size_t columns = static_cast<std::size_t>(width) + 1;
  bool summing = false;
  spans->reserve(b->blocks.size() * 2 + static_cast<std::size_t>(height));
  SpanOut out(spans);
  const CellBlock* blocks = b->blocks.data();
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint32_t at = b->lastInRow[static_cast<std::size_t>(y)];
    if (at == kNoBlock) continue;
    // A short row is gathered and sorted; a long one is summed into
    // columns straight from its blocks.
    RowCell row[kShortRow];
    std::size_t n = 0;
    for (std::uint32_t k = at; k != kNoBlock && n <= kShortRow; k = blocks[k].before) {
      const CellBlock& block = blocks[k];
      if (n + block.count > kShortRow) {
        n = kShortRow + 1;
        break;
      }
      for (std::uint32_t i = 0; i < block.count; ++i) row[n++] = block.cells[i];
    }
    RowSweep sweep(&out, y, width, evenOdd);
    if (n <= kShortRow) {
      for (std::size_t i = 1; i < n; ++i) {
        const RowCell c = row[i];
        std::size_t j = i;
        for (; j > 0 && row[j - 1].x > c.x; --j) row[j] = row[j - 1];
        row[j] = c;
      }
      for (std::size_t i = 0; i < n;) {
        const std::int32_t x = row[i].x;
        long c = 0, a = 0;
        for (; i < n && row[i].x == x; ++i) {
          c += row[i].cover;
          a += row[i].area;
        }
        sweep.Cell(x, c, a);
      }
      sweep.End();
      continue;
    }
    if (!summing) {
      b->cover.resize(std::max(b->cover.size(), columns));
      b->area.resize(std::max(b->area.size(), columns));
      b->used.assign((columns + 63) / 64, 0);
      summing = true;
    }
    long* cover = b->cover.data();
    long* area = b->area.data();
    std::uint64_t* used = b->used.data();
    std::size_t lo = columns, hi = 0;
    for (; at != kNoBlock; at = blocks[at].before) {
      const CellBlock& block = blocks[at];
      for (std::uint32_t k = 0; k < block.count; ++k) {
        const RowCell& c = block.cells[k];
        const std::size_t i = static_cast<std::size_t>(c.x + 1);
        const std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if ((used[i >> 6] & bit) == 0) {
          used[i >> 6] |= bit;
          cover[i] = 0;
          area[i] = 0;
          lo = std::min(lo, i);
          hi = std::max(hi, i);
        }
        cover[i] += c.cover;
        area[i] += c.area;
      }
    }
    for (std::size_t w = lo >> 6; w <= hi >> 6; ++w) {
      std::uint64_t bits = used[w];
      used[w] = 0;
      while (bits != 0) {
        const std::size_t i = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        sweep.Cell(static_cast<std::int32_t>(i) - 1, cover[i], area[i]);
      }
    }
    sweep.End();
  }
  out.Finish();
}

}  // namespace

namespace {

// The pieces of an outline as SideCoverSpans takes them: the cover each
// row gets from pieces left of the box; `mixed` once a piece may reach in.
struct SideCover {
  FT_Pos right, top;  // the box's far edges (26.6)
  std::vector<long>* cover;
  FT_Vector at{};
  bool mixed = false;

  // A piece from `at` through `count` control points to `to`.
  void Piece(const FT_Vector* controls, int count, const FT_Vector& to) {
    bool left = at.x < 0 && to.x < 0, beyondRight = at.x >= right && to.x >= right;
    bool below = at.y < 0 && to.y < 0, above = at.y >= top && to.y >= top;
    for (int i = 0; i < count; ++i) {
      left = left && controls[i].x < 0;
      beyondRight = beyondRight && controls[i].x >= right;
      below = below && controls[i].y < 0;
      above = above && controls[i].y >= top;
    }
    if (left && !below && !above) {
      // Every cell of it falls into the column just left of the box, whose
      // cover in a row is what the piece climbs there, from its start to
      // its end however it runs between.
      const long from = Upscale(at.y), end = Upscale(to.y);
      const long first = std::min(from, end) >> kPixelBits, last = std::max(from, end) >> kPixelBits;
      const long rows = static_cast<long>(cover->size());
      auto climb = [&](long row) {
        if (row < 0 || row >= rows) return;
        const long bottom = row * kOnePixel, ceiling = bottom + kOnePixel;
        (*cover)[static_cast<std::size_t>(row)] +=
            std::clamp(end, bottom, ceiling) - std::clamp(from, bottom, ceiling);
      };
      climb(first);
      if (last != first) climb(last);
      // The rows between it crosses whole.
      const long whole = end > from ? kOnePixel : -kOnePixel;
      long* row = cover->data();
      for (long r = std::max(first + 1, 0L), stop = std::min(last, rows); r < stop; ++r) row[r] += whole;
    } else if (!left && !beyondRight && !below && !above && !(count == 0 && at.y == to.y)) {
      // A level line makes no cover; anything else may reach into the box.
      mixed = true;
    }
    at = to;
  }
};

int SideMoveTo(const FT_Vector* to, void* user) {
  static_cast<SideCover*>(user)->at = *to;
  return 0;
}
int SideLineTo(const FT_Vector* to, void* user) {
  auto* side = static_cast<SideCover*>(user);
  side->Piece(nullptr, 0, *to);
  return side->mixed ? 1 : 0;
}
int SideConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* side = static_cast<SideCover*>(user);
  side->Piece(control, 1, *to);
  return side->mixed ? 1 : 0;
}
int SideCubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
  auto* side = static_cast<SideCover*>(user);
  const FT_Vector controls[2] = {*control1, *control2};
  side->Piece(controls, 2, *to);
  return side->mixed ? 1 : 0;
}

}  // namespace

bool SideCoverSpans(const FT_Outline& outline, std::int32_t width, std::int32_t height,
                    std::vector<CoverageSpan>* spans, bool rowBlocks) {
  spans->clear();
  if (width <= 0 || height <= 0 || outline.n_points <= 0 || outline.n_contours <= 0) return false;
  for (int i = 0; i < outline.n_points; ++i) {
    const FT_Vector& p = outline.points[i];
    if (p.x < -kMaxOutlineCoordinate || p.x > kMaxOutlineCoordinate || p.y < -kMaxOutlineCoordinate ||
        p.y > kMaxOutlineCoordinate)
      return false;
  }
  thread_local std::vector<long> cover;
  cover.assign(static_cast<std::size_t>(height), 0);
  SideCover side{FT_Pos{width} * 64, FT_Pos{height} * 64, &cover};
  const FT_Outline_Funcs funcs{SideMoveTo, SideLineTo, SideConicTo, SideCubicTo, 0, 0};
  FT_Outline copy = outline;
  if (FT_Outline_Decompose(&copy, &funcs, &side) != 0 || side.mixed) return false;
  const bool evenOdd = (outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
  spans->reserve(rowBlocks ? 4 : static_cast<std::size_t>(height));
  const long* rows = cover.data();
  for (std::int32_t y = 0; y < height;) {
    // Rows [y, end) have the same cover, hence the same coverage.
    const long here = rows[y];
    std::int32_t end = y + 1;
    while (end < height && rows[end] == here) ++end;
    const int coverage = here == 0 ? 0 : CoverageOf(here * (kOnePixel * 2), evenOdd);
    if (coverage != 0 && rowBlocks) {
      if (!spans->empty() && spans->back().y + spans->back().rows == y && spans->back().coverage == coverage)
        spans->back().rows += end - y;
      else
        spans->push_back(CoverageSpan{y, 0, width, static_cast<std::uint8_t>(coverage), end - y});
    } else if (coverage != 0) {
      for (std::int32_t r = y; r < end; ++r)
        spans->push_back(CoverageSpan{r, 0, width, static_cast<std::uint8_t>(coverage)});
    }
    y = end;
  }
  return true;
}

ScanResult ScanOutlineSpans(const FT_Outline& outline, std::int32_t width, std::int32_t height,
                            std::vector<CoverageSpan>* spans, ScanSums sums) {
  spans->clear();
  if (outline.n_points <= 0 || outline.n_contours <= 0 || width <= 0 || height <= 0) return ScanResult::kDone;
  if (outline.points == nullptr || outline.tags == nullptr || outline.contours == nullptr ||
      outline.n_points != outline.contours[outline.n_contours - 1] + 1)
    return ScanResult::kDeclined;
  // Each line crosses about as many cells as its steps across and up: the
  // control polygon's steps tell how many cells to expect.
  std::size_t expected = static_cast<std::size_t>(outline.n_points) * 2;
  for (int i = 0; i < outline.n_points; ++i) {
    const FT_Vector& p = outline.points[i];
    if (p.x < -kMaxOutlineCoordinate || p.x > kMaxOutlineCoordinate || p.y < -kMaxOutlineCoordinate ||
        p.y > kMaxOutlineCoordinate)
      return ScanResult::kDeclined;
    if (i > 0) {
      const FT_Vector& q = outline.points[i - 1];
      expected += static_cast<std::size_t>((std::labs(p.x - q.x) + std::labs(p.y - q.y)) >> 6);
    }
  }
  thread_local ScanBuffers buffers;
  ScanResult result = ScanResult::kDone;
  try {
    buffers.blocks.clear();
    buffers.blocks.reserve(
        std::min<std::size_t>(expected / 4 + static_cast<std::size_t>(height), std::size_t{1} << 20));
    buffers.lastInRow.assign(static_cast<std::size_t>(height), kNoBlock);
    CellWalker walker(width, height, &buffers);
    if (sums == ScanSums::kWide) walker.LimitPieces(SIZE_MAX);
    const bool evenOdd = (outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
    if (WalkOutline(outline, &walker) && walker.Finish())
      Sweep(&buffers, width, height, evenOdd, spans);
    else
      result = ScanResult::kDeclined;
  } catch (const std::bad_alloc&) {
    result = ScanResult::kNoMemory;
  }
  if (result != ScanResult::kDone) spans->clear();
  buffers.Trim();
  return result;
}

bool FitsFreeTypeBands(const FT_Outline& outline, std::int32_t height) {
  // Past this many points or bands the estimate costs more than it saves,
  // and so many edges in a row would likely overflow the pool anyway.
  constexpr int kMostPoints = 4096;
  constexpr std::int32_t kMostBands = 256;
  if (outline.n_points <= 0 || outline.n_contours <= 0 || height <= 0) return true;
  if (outline.n_points > kMostPoints || height > kMostBands * kBandRows || outline.points == nullptr ||
      outline.contours == nullptr)
    return false;
  // Each edge of the control polygon (which holds its curves) crosses about
  // as many cells as it steps across and up; those are shared among the
  // bands it passes through by the rows it has in each.
  long cells[kMostBands] = {};
  const std::int32_t bands = (height + kBandRows - 1) / kBandRows;
  auto edge = [&](const FT_Vector& p, const FT_Vector& q) {
    const long top = std::min(p.y, q.y) >> 6, bottom = std::max(p.y, q.y) >> 6;
    if (bottom < 0 || top >= height) return;
    const long rows = bottom - top + 1;
    // A level line makes no cells on its way, and left of the box every
    // cell of a row is the one just left of it.
    const long across = std::labs(std::max<long>(q.x, -64) - std::max<long>(p.x, -64));
    const long steps = p.y == q.y ? 2 : ((across + std::labs(q.y - p.y)) >> 6) + 2;
    const long first = std::max(top, 0L), last = std::min<long>(bottom, height - 1);
    for (long band = first / kBandRows; band <= last / kBandRows; ++band) {
      const long from = std::max(first, band * kBandRows),
                 to = std::min(last, band * kBandRows + kBandRows - 1);
      cells[band] += steps * (to - from + 1) / rows + 1;
    }
  };
  int start = 0;
  for (int n = 0; n < outline.n_contours; ++n) {
    const int end = outline.contours[n];
    if (end < start || end >= outline.n_points) return false;
    for (int i = start + 1; i <= end; ++i) edge(outline.points[i - 1], outline.points[i]);
    edge(outline.points[end], outline.points[start]);
    start = end + 1;
  }
  return std::all_of(cells, cells + bands, [](long c) { return c <= kBandCells; });
}

}  // namespace qz
