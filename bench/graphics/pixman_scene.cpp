/*
 * Builds the scenes that benchmarks draw into, holding the pixels twice: in the player's own
 * bitmaps and in packed vectors that pixman images point at. Both copies are filled in one pass
 * from the same colour values, so the two sides work on equal pixels. PixmanRecompose touches only
 * the pixman copies: it reads the background and the tile and writes the scene's screen.
 */
#include "pixman_scene.h"

#include <algorithm>

#include "display/display.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"

namespace qz::bench {

VmState* OpenGraphicsState(std::span<const LibraryModule* const> libraries) {
  VmState* vm = VmOpen();
  InstallRuntimeHost();
  InitEventQueue();
  InstallLibraries(libraries);
  if (OpenLibraries(vm) != 0) return nullptr;
  // The fill loops below write bitmap pixels as uint32_t, which relies on this 32-bit format.
  SetGlobalPixelFormat(PIXFMT_BGRA32);
  return vm;
}

int UniqueObjectId() {
  // Ids run 100, 101 and so on; the plain counter has no lock, so calls must come from one thread.
  static int next = 100;
  return next++;
}

// The initialisers save the old display and style before the body changes either, so nested guards
// restore correctly when destroyed innermost first.
UseDisplay::UseDisplay(Display* display) : before_(CurrentDisplay()), style_(CurrentDrawStyle()) {
  SelectDisplayObject(display, true);
  ResetDrawStyle(&CurrentDrawStyle());
}

UseDisplay::~UseDisplay() {
  SelectDisplayObject(before_, true);
  CurrentDrawStyle() = style_;
}

Display* MakeCurrentDisplay(int32_t width, int32_t height, int id) {
  Display* display = NewDisplayRecord();
  display->width = width;
  display->height = height;
  if (AddDisplay(display, ObjectID{id, nullptr}) != 0) return nullptr;
  SelectDisplayObject(display, true);
  return display;
}

bool MakePatternDisplay(int32_t width, int32_t height, int id, PatternDisplay* out) {
  out->width = width;
  out->height = height;
  out->display = MakeCurrentDisplay(width, height, id);
  if (out->display == nullptr) return false;
  out->background.resize(static_cast<size_t>(width) * height);
  {
    ScopedPixelLock pic(out->display->bgpic->current.bitmap, kLockWrite);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // The pattern repeats every 256 pixels: x = 300, y = 10 gives 0x2C0A40.
        const uint32_t c = static_cast<uint32_t>((x & 0xFF) << 16 | (y & 0xFF) << 8 | 0x40);
        // The bitmap is indexed by its own rowLength, while the vector's rows are exactly width
        // pixels long.
        static_cast<uint32_t*>(pic->pixels)[y * pic->rowLength + x] = c;
        out->background[static_cast<size_t>(y) * width + x] = 0xFF000000u | c;
      }
    }
  }
  out->screen = out->background;
  // pixman keeps the pointer without copying the pixels, so neither vector may be reallocated
  // while its image is in use. The stride is in bytes, hence width * 4.
  out->bg = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, out->background.data(), width * 4);
  out->dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, out->screen.data(), width * 4);
  return true;
}

BrushNode* AddPlainBrush(int id, int32_t side, uint32_t colour) {
  BrushTemplate t;
  t.bitmap = BitmapNew(side, side, 0, nullptr);
  if (t.bitmap == nullptr) return nullptr;
  BitmapFillRect(t.bitmap, 0, 0, side, side, colour);
  t.width = t.height = t.rowLength = side;
  ObjectID brushId{id, nullptr};
  BrushNode* brush = nullptr;
  return AddBrushNode(&brushId, t, &brush) == 0 ? brush : nullptr;
}

bool MakeAlphaTile(int32_t side, uint32_t (*colourAt)(int32_t x, int32_t y),
                   uint8_t (*alphaAt)(int32_t x, int32_t y), AlphaTile* out) {
  out->side = side;
  out->bitmap = BitmapNew(side, side, 0, nullptr);
  out->alpha = AlphaNew(side, side, 1, nullptr, BytePitch(0));
  if (out->bitmap == nullptr || out->alpha == nullptr) return false;
  out->colour.resize(static_cast<size_t>(side) * side);
  out->plane.resize(static_cast<size_t>(side) * side);
  {
    ScopedPixelLock pixels(out->bitmap, kLockWrite);
    ScopedPixelLock a(out->alpha, kLockWrite);
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) {
        const uint32_t c = colourAt(x, y);
        const uint8_t v = alphaAt(x, y);
        static_cast<uint32_t*>(pixels->pixels)[y * pixels->rowLength + x] = c;
        a.bytes()[y * a->rowLength + x] = v;
        out->colour[static_cast<size_t>(y * side + x)] = 0xFF000000u | c;
        out->plane[static_cast<size_t>(y * side + x)] = v;
      }
    }
  }
  out->src = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side, out->colour.data(), side * 4);
  // One byte per pixel makes the stride equal to side; pixman needs strides that are multiples of
  // 4 bytes, so side must be one too, as 64 is.
  out->mask =
      pixman_image_create_bits(PIXMAN_a8, side, side, reinterpret_cast<uint32_t*>(out->plane.data()), side);
  return true;
}

void PixmanRecompose(PatternDisplay* scene, const AlphaTile& tile, const std::vector<Placed>& placed,
                     int32_t x, int32_t y, int32_t w, int32_t h) {
  // SRC overwrites the rectangle, which clears tiles left there by an earlier call before OVER
  // blends the new ones.
  pixman_image_composite32(PIXMAN_OP_SRC, scene->bg, nullptr, scene->dst, x, y, 0, 0, x, y, w, h);
  for (const Placed& p : placed) {
    // Clips the tile to the rectangle. With x = 10, w = 20 and a 64-pixel tile at 4, x1 is 10 and
    // x2 is 30: 20 columns, read from tile column 6.
    const int32_t x1 = std::max(x, p.x), y1 = std::max(y, p.y);
    const int32_t x2 = std::min(x + w, p.x + tile.side), y2 = std::min(y + h, p.y + tile.side);
    // A tile that only touches the rectangle's edge gives x2 == x1 or y2 == y1 and is skipped.
    if (x2 <= x1 || y2 <= y1) continue;
    pixman_image_composite32(PIXMAN_OP_OVER, tile.src, tile.mask, scene->dst, x1 - p.x, y1 - p.y, x1 - p.x,
                             y1 - p.y, x1, y1, x2 - x1, y2 - y1);
  }
}

}  // namespace qz::bench
