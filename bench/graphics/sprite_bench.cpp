// The sprite pass beside pixman doing the same work in the same process: a
// frame of 50 32 x 32 alpha sprites on a 640 x 480 picture without layers,
// each moved 4 pixels (its old and new places recomposed from the picture
// and every sprite there, the union shown); pixman restores the picture
// into the same rectangles (SRC) and composes the same sprites over them
// (OVER through their a8 planes).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers_library.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"

namespace {

using namespace qz;

constexpr int32_t kSide = 32, kSprites = 50, kWidth = 640, kHeight = 480;

struct Placed {
  int32_t x, y;
};

struct World {
  VmState* vm = nullptr;
  Display* display = nullptr;
  std::vector<Placed> placed;
  std::vector<uint32_t> colour, background, screen;
  std::vector<uint8_t> plane;
  pixman_image_t *src = nullptr, *mask = nullptr, *bg = nullptr, *dst = nullptr;
  bool ok = false;

  World() {
    vm = VmOpen();
    InstallRuntimeHost();
    InitEventQueue();
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kBrushLibrary,
                                                      &kBGPicLibrary, &kLayersLibrary,  &kSpriteLibrary};
    InstallLibraries(kLibraries);
    if (OpenLibraries(vm) != 0) return;
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    display = NewDisplayRecord();
    display->width = kWidth;
    display->height = kHeight;
    if (AddDisplay(display, ObjectID{1, nullptr}) != 0) return;
    SelectDisplayObject(display, true);
    background.resize(kWidth * kHeight);
    {
      ScopedPixelLock pic(display->bgpic->current.bitmap, kLockWrite);
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
          const uint32_t c = static_cast<uint32_t>((x & 0xFF) << 16 | (y & 0xFF) << 8 | 0x40);
          static_cast<uint32_t*>(pic->pixels)[y * pic->rowLength + x] = c;
          background[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | c;
        }
    }
    screen = background;
    Bitmap* bitmap = BitmapNew(kSide, kSide, 0, nullptr);
    Bitmap* alpha = AlphaNew(kSide, kSide, 1, nullptr, BytePitch(0));
    colour.resize(kSide * kSide);
    plane.resize(kSide * kSide);
    {
      ScopedPixelLock pixels(bitmap, kLockWrite);
      ScopedPixelLock a(alpha, kLockWrite);
      for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
          const uint32_t c = static_cast<uint32_t>(x * 7 << 16 | y * 7 << 8 | (x + y));
          const uint8_t v = static_cast<uint8_t>((x * 8 + y) & 0xFF);
          static_cast<uint32_t*>(pixels->pixels)[y * pixels->rowLength + x] = c;
          a.bytes()[y * a->rowLength + x] = v;
          colour[static_cast<size_t>(y * kSide + x)] = 0xFF000000u | c;
          plane[static_cast<size_t>(y * kSide + x)] = v;
        }
    }
    uint32_t seed = 777;
    for (int i = 0; i < kSprites; ++i) {
      SpriteFrames f;
      f.width = f.height = kSide;
      f.count = 1;
      f.bitmaps = static_cast<Bitmap**>(MemAlloc(sizeof(Bitmap*), true));
      f.masks = static_cast<Bitmap**>(MemAlloc(sizeof(Bitmap*), true));
      f.alphas = static_cast<Bitmap**>(MemAlloc(sizeof(Bitmap*), true));
      if (BitmapSetCopy(bitmap, nullptr, alpha, 0, 0, kSide, kSide, 0, 0, 0, &f.bitmaps[0], &f.masks[0],
                        &f.alphas[0]) != 0)
        return;
      ObjectID id{i + 1, nullptr};
      if (AddSpriteNode(&id, f, nullptr) != 0) return;
      seed = seed * 1103515245u + 12345u;
      const auto x = static_cast<int32_t>((seed >> 8) % (kWidth - kSide - 8));
      seed = seed * 1103515245u + 12345u;
      const auto y = static_cast<int32_t>((seed >> 8) % (kHeight - kSide));
      if (ShowSpriteAt(vm, id, x, y, 1) != 0) return;
      placed.push_back({x, y});
    }
    BitmapFree(bitmap);
    AlphaFree(alpha);
    src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, colour.data(), kSide * 4);
    mask =
        pixman_image_create_bits(PIXMAN_a8, kSide, kSide, reinterpret_cast<uint32_t*>(plane.data()), kSide);
    bg = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, background.data(), kWidth * 4);
    dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, screen.data(), kWidth * 4);
    ok = true;
  }

  // pixman's recomposition of a rectangle: the picture, then every sprite
  // that meets it, in order.
  void PixmanRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, dst, x, y, 0, 0, x, y, w, h);
    for (const Placed& p : placed) {
      const int32_t x1 = std::max(x, p.x), y1 = std::max(y, p.y);
      const int32_t x2 = std::min(x + w, p.x + kSide), y2 = std::min(y + h, p.y + kSide);
      if (x2 <= x1 || y2 <= y1) continue;
      pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, x1 - p.x, y1 - p.y, x1 - p.x, y1 - p.y, x1, y1,
                               x2 - x1, y2 - y1);
    }
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_SpriteFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no scene");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    const int32_t d = (step++ & 1) ? -4 : 4;
    for (int i = 0; i < kSprites; ++i) {
      Placed& p = w.placed[static_cast<size_t>(i)];
      p.x += d;
      ShowSpriteAt(w.vm, ObjectID{i + 1, nullptr}, p.x, p.y, 1);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpriteFrame);

void BM_PixmanSpriteFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no scene");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    const int32_t d = (step++ & 1) ? -4 : 4;
    for (int i = 0; i < kSprites; ++i) {
      Placed& p = w.placed[static_cast<size_t>(i)];
      const int32_t x = std::min(p.x, p.x + d);
      p.x += d;
      w.PixmanRect(x, p.y, kSide + 4, kSide);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PixmanSpriteFrame);

}  // namespace
