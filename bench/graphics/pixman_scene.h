// What the layer and sprite benchmarks set up alike: a script state with
// the graphics libraries open, a current display whose picture holds a
// pattern, a tile with an alpha plane, each also as pixman images, and
// pixman's recomposition of a rectangle from the picture and the tiles
// placed over it (the anchor both benchmarks run beside the player).
#pragma once

#include <pixman.h>

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/draw.h"

namespace qz {
struct Bitmap;
struct BrushNode;
struct Display;
struct LibraryModule;
struct VmState;
}  // namespace qz

namespace qz::bench {

// The script state with `libraries` (kept for its life) open and 32-bit
// pixels; null when one does not open.
VmState* OpenGraphicsState(std::span<const LibraryModule* const> libraries);

// An id no other benchmark's display or brush has: the worlds of the
// benchmarks live side by side in one process, and a command that looks
// an object up by its id must find its own benchmark's.
int UniqueObjectId();

// For one benchmark run: `display` current and the draw style reset; at
// the end the display that was current and the style as they were.
// Benchmarks run in any order (random interleaving): none may draw into
// another's display or leave it a style.
class UseDisplay {
 public:
  explicit UseDisplay(Display* display);
  ~UseDisplay();
  UseDisplay(const UseDisplay&) = delete;
  UseDisplay& operator=(const UseDisplay&) = delete;

 private:
  Display* before_;
  DrawStyle style_;
};

// A closed display of width x height with id `id`, made current; null
// when it cannot be added.
Display* MakeCurrentDisplay(int32_t width, int32_t height, int id);

// A closed display of width x height with id `id`, made current, whose
// picture holds a pattern; the same pattern for pixman (a8r8g8b8) and a
// screen holding it (x8r8g8b8) to compose into.
struct PatternDisplay {
  Display* display = nullptr;
  int32_t width = 0, height = 0;
  std::vector<uint32_t> background, screen;
  pixman_image_t* bg = nullptr;
  pixman_image_t* dst = nullptr;
};
bool MakePatternDisplay(int32_t width, int32_t height, int id, PatternDisplay* out);

// A side x side tile of colour `colourAt` (0xRRGGBB) through the alpha
// `alphaAt`: the player's bitmap and alpha plane, and pixman's opaque
// colour and a8 plane.
struct AlphaTile {
  int32_t side = 0;
  Bitmap* bitmap = nullptr;
  Bitmap* alpha = nullptr;
  std::vector<uint32_t> colour;
  std::vector<uint8_t> plane;
  pixman_image_t* src = nullptr;
  pixman_image_t* mask = nullptr;
};
bool MakeAlphaTile(int32_t side, uint32_t (*colourAt)(int32_t x, int32_t y),
                   uint8_t (*alphaAt)(int32_t x, int32_t y), AlphaTile* out);

// A side x side brush of one colour (0xRRGGBB), added as brush `id`; null
// when it cannot be made.
BrushNode* AddPlainBrush(int id, int32_t side, uint32_t colour);

struct Placed {
  int32_t x, y;
};
// pixman's recomposition of (x, y, w, h) on `scene`: the picture (SRC),
// then each placed tile that meets the rectangle, in order (OVER through
// its a8 plane).
void PixmanRecompose(PatternDisplay* scene, const AlphaTile& tile, const std::vector<Placed>& placed,
                     int32_t x, int32_t y, int32_t w, int32_t h);

}  // namespace qz::bench
