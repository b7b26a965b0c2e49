// The brush library's commands with random arguments on small brushes: each
// input is a run of calls {command byte, argument count byte, arguments},
// every argument {type byte, value bytes}. Brushes 1 (plain), 2 (with a
// mask) and 3 (with an alpha channel) are made afresh for every input. An
// editing command that fails must leave its brush as it was.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/library_module.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"

namespace {

struct Command {
  const char* name;
  bool edits;  // changes the brush its first argument names, in place
};
const Command kCommands[] = {
    {"scalebrush", true},
    {"rotatebrush", true},
    {"transformbrush", true},
    {"flipbrush", true},
    {"cropbrush", true},
    {"trimbrush", true},
    {"barreldistortbrush", true},
    {"polardistortbrush", true},
    {"arcdistortbrush", true},
    {"perspectivedistortbrush", true},
    {"setbrushtransparency", true},
    {"changebrushtransparency", true},
    {"deletemask", true},
    {"deletealphachannel", true},
    {"invertmask", true},
    {"invertalphachannel", true},
    {"reducealphachannel", true},
    {"tintbrush", true},
    {"mixbrush", true},
    {"replacecolors", true},
    {"invertbrush", true},
    {"brushtogray", true},
    {"brushtomonochrome", true},
    {"sepiatonebrush", true},
    {"solarizebrush", true},
    {"modulatebrush", true},
    {"contrastbrush", true},
    {"gammabrush", true},
    {"sharpenbrush", true},
    {"edgebrush", true},
    {"embossbrush", true},
    {"blurbrush", true},
    {"pixelatebrush", true},
    {"swirlbrush", true},
    {"charcoalbrush", true},
    {"oilpaintbrush", true},
    {"waterripplebrush", true},
    {"quantizebrush", true},
    {"readbrushpixel", false},
    {"writebrushpixel", true},
    {"floodfill", true},
    {"rasterizebrush", true},
    {"createbrush", false},
    {"copybrush", false},
    {"freebrush", false},
    {"rgbarraytobrush", false},
    {"brushtorgbarray", false},
    {"createshadowbrush", false},
    {"createborderbrush", false},
    {"converttobrush", false},
    {"getbrushlink", false},
    {"creategradientbrush", false},
    {"createtexturedbrush", false},
    {"creategradientbgpic", false},
    {"createtexturedbgpic", false},
};
const char* const kTexts[] = {"50%", "250%", "0%", "-5%", "x", "", "#CENTER", "1e400"};

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  // Small sizes and positions, fractions, the special positions and values
  // no pixel routine may see. No number asks for a picture bigger than a
  // few megabytes, so memory stays within the fuzzer's limit.
  double Number() {
    const std::uint8_t kind = Byte();
    const std::int32_t v = static_cast<std::int8_t>(Byte()) * 16 + Byte() % 16;
    switch (kind % 8) {
      case 0: return v;
      case 1: return v / 64.0;
      case 2: return std::nan("");
      case 3: return kind & 8 ? INFINITY : -INFINITY;
      case 4: return kind & 8 ? 1e300 : -1e300;
      case 5: return -100000 + v;  // #CENTER and its band
      case 6: return static_cast<double>(static_cast<std::uint32_t>(v) * 0x01010101u);  // colours
      default: return (v & 7) - 1;  // -1 .. 6: IDs, kinds, flags
    }
  }
};

void PushValue(qz::VmState* vm, Reader& in) {
  const std::uint8_t type = in.Byte();
  switch (type % 5) {
    case 0:
    case 1: qz::VmPushNumber(vm, in.Number()); break;
    case 2: qz::VmPushString(vm, kTexts[in.Byte() % 8]); break;
    case 3: {
      qz::VmNewTable(vm);
      const int n = in.Byte() % 10;
      for (int i = 0; i < n; ++i) {
        qz::VmPushNumber(vm, in.Number());
        qz::VmRawSetI(vm, -2, i);
      }
      if (type & 8) {  // named keys of the option tables
        for (const char* key : {"mask", "alphachannel", "colors", "balance", "centerx", "id"}) {
          qz::VmPushString(vm, key);
          qz::VmPushNumber(vm, in.Number());
          qz::VmSetTable(vm, -3);
        }
      }
      break;
    }
    default: qz::VmPushNil(vm);
  }
}

struct Snapshot {
  std::int32_t width = 0, height = 0;
  bool mask = false, alpha = false;
  std::vector<std::uint32_t> pixels;
};
bool Take(qz::VmState* vm, int id, Snapshot* s) {
  qz::BrushNode* b = nullptr;
  if (qz::FindBrush(vm, qz::ObjectID{id, nullptr}, &b, qz::FB_ACCEPT_HARDWARE) != 0) return false;
  s->width = b->width;
  s->height = b->height;
  s->mask = b->mask != nullptr;
  s->alpha = b->alpha != nullptr;
  std::uint32_t* p = qz::BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height);
  s->pixels.assign(p, p + b->width * b->height);
  qz::MemFree(p);
  return true;
}

std::int64_t LargestBrushArea(qz::VmState* vm) {
  std::int64_t largest = 0;
  for (int id = 1; id <= 4; ++id) {
    qz::BrushNode* b = nullptr;
    if (qz::FindBrush(vm, qz::ObjectID{id, nullptr}, &b, qz::FB_ACCEPT_HARDWARE) == 0)
      largest = std::max<std::int64_t>(largest, std::int64_t{b->width} * b->height);
  }
  return largest;
}

void MakeBrushes() {
  const int sizes[3][2] = {{8, 6}, {7, 5}, {6, 4}};
  for (int i = 0; i < 3; ++i) {
    const int w = sizes[i][0], h = sizes[i][1];
    qz::BrushTemplate t;
    t.width = t.rowLength = w;
    t.height = h;
    t.bitmap = qz::BitmapNew(w, h, 0, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        qz::BitmapWritePixel(t.bitmap, x, y, (x * 0x230000 + y * 0x3100 + x * y) & 0xFFFFFF, 0);
    if (i == 1) {
      t.mask = qz::MaskNew(t.bitmap, w, h, 1, nullptr, qz::BytePitch(0));
      qz::MaskFillRect(t.mask, 1, 1, w - 2, h - 2, qz::MASKMODE_SET);
    }
    if (i == 2) {
      t.alpha = qz::AlphaNew(w, h, 1, nullptr, qz::BytePitch(0));
      qz::BitmapPixelOp(t.alpha, 0, 0, w, h / 2, 200);
    }
    qz::ObjectID id{i + 1, nullptr};
    qz::AddBrushNode(&id, t, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qz::VmState* vm = [] {
    qz::VmState* state = qz::VmOpen();
    qz::InstallRuntimeHost();
    qz::OpenLibrary(state, qz::kBrushLibrary);
    qz::OpenLibrary(state, qz::kBGPicLibrary);
    return state;
  }();
  qz::FreeAllBrushes(vm);
  qz::FreeAllBGPics(vm);
  MakeBrushes();
  Reader in{data, size};
  for (int calls = 0; calls < 16 && in.pos < size; ++calls) {
    const Command& c = kCommands[in.Byte() % (sizeof kCommands / sizeof kCommands[0])];
    const int argc = in.Byte() % 12;
    qz::VmSetTop(vm, 0);
    qz::VmPushString(vm, c.name);
    qz::VmGetTable(vm, qz::VM_GLOBALSINDEX);
    // The first argument names one of the brushes most of the time.
    int target = 0;
    for (int i = 0; i < argc; ++i) {
      if (i == 0 && (in.Byte() & 3) != 0) {
        target = 1 + in.Byte() % 4;
        qz::VmPushNumber(vm, target);
      } else {
        PushValue(vm, in);
      }
    }
    Snapshot before, after;
    const bool had = c.edits && target != 0 && Take(vm, target, &before);
    const int err = qz::VmPCall(vm, argc, qz::VM_MULTRET, 0);
    if (had && err != 0) {
      if (!Take(vm, target, &after) || after.width != before.width || after.height != before.height ||
          after.mask != before.mask || after.alpha != before.alpha || after.pixels != before.pixels) {
        __builtin_trap();  // a failing edit changed its brush
      }
    }
    // Large brushes are allowed, but editing them again and again only
    // makes the run slow: the input ends at the first one.
    if (LargestBrushArea(vm) > (1 << 20)) break;
  }
  return 0;
}
