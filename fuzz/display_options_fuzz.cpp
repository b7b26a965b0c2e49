// The display and effect option parser on random tables: every key it
// reads, each given a value of a type chosen by the input (number from the
// input's bytes, percentage or plain text, truth value, sub-table of
// numbers or of filter entries), under random parser flags. Input: one byte
// of flags, then records of {key byte, type byte, four value bytes}.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/vm.h"
#include "graphics/draw/draw_options.h"
#include "graphics/core/geometry.h"

namespace {

const char* const kKeys[] = {"transform",    "scalex",      "scaley",     "width",        "height",
                             "rotate",       "smoothscale", "anchorx",    "anchory",      "hidden",
                             "transparency", "tint",        "tintcolor",  "insertpos",    "shadow",
                             "shadowcolor",  "shadowdir",   "shadowsize", "shadowradius", "shadowsigma",
                             "border",       "bordercolor", "bordersize", "filters",      "name"};
const char* const kFilterNames[] = {"blur",  "tint",  "sepiatone", "waterripple", "QUANTIZE",
                                    "xflip", "swirl", "gamma",     "nofilter"};
const char* const kTexts[] = {"50%", "100%", "250%", "-3%", "abc", "7", "", "1e400"};

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  double Number() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
    switch (bits & 3) {
      case 0: return static_cast<std::int32_t>(bits) / 65536.0;  // fractions and negatives
      case 1: return static_cast<double>(static_cast<std::int32_t>(bits) >> 8);
      case 2: {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }                                                     // NaN, infinities
      default: return static_cast<double>(bits >> 24) - 2;  // small integers
    }
  }
};

// A value of the type `type` chooses.
void PushValue(qz::VmState* vm, Reader& in, std::uint8_t type, int depth) {
  switch (type % 6) {
    case 0: qz::VmPushNumber(vm, in.Number()); break;
    case 1: qz::VmPushString(vm, kTexts[in.Byte() % 8]); break;
    case 2: qz::VmPushBoolean(vm, in.Byte() & 1); break;
    case 3: {  // a list of numbers (a matrix, filter arguments)
      qz::VmNewTable(vm);
      const int n = in.Byte() % 6;
      for (int i = 0; i < n; ++i) {
        qz::VmPushNumber(vm, i);
        qz::VmPushNumber(vm, in.Number());
        qz::VmSetTable(vm, -3);
      }
      break;
    }
    case 4: {  // a list of filter entries
      qz::VmNewTable(vm);
      const int n = in.Byte() % 4;
      for (int i = 0; i < n && depth == 0; ++i) {
        qz::VmPushNumber(vm, i);
        qz::VmNewTable(vm);
        const std::uint8_t shape = in.Byte();
        if (shape & 1) {
          qz::VmPushString(vm, "name");
          qz::VmPushString(vm, kFilterNames[in.Byte() % 9]);
          qz::VmSetTable(vm, -3);
        }
        for (const char* key : {"disable", "priority", "args"}) {
          if ((shape & (key[0] == 'd' ? 2 : key[0] == 'p' ? 4 : 8)) == 0) continue;
          qz::VmPushString(vm, key);
          PushValue(vm, in, in.Byte(), depth + 1);
          qz::VmSetTable(vm, -3);
        }
        qz::VmSetTable(vm, -3);
      }
      break;
    }
    default: {  // a long name
      char text[300];
      const std::size_t n = 250 + in.Byte() % 10;
      std::memset(text, 'n', n);
      text[n] = 0;
      qz::VmPushString(vm, text);
    }
  }
}

std::uint32_t g_flags;
int Parse(qz::VmState* vm) {
  qz::DisplayOptions display;
  qz::EffectOptions effect;
  const int err = qz::GetDisplayOptions(vm, qz::VmGetTop(vm), 100, 50, 0, 0, 1, &display, &effect, g_flags);
  // The matrix a successful read leaves is one the raster can invert, and
  // the levels stay in range.
  if (err == 0 && (qz::CheckScriptMatrix(display.matrix) != 0 || effect.transparency < 0 ||
                   effect.transparency > 255 || effect.name[255] != 0)) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qz::VmState* vm = qz::VmOpen();
  Reader in{data, size};
  g_flags = in.Byte() | qz::DOF_RESET;
  qz::VmSetTop(vm, 0);
  qz::VmPushCClosure(vm, Parse, 0);
  qz::VmNewTable(vm);
  while (in.pos + 2 <= size) {
    qz::VmPushString(vm, kKeys[in.Byte() % (sizeof kKeys / sizeof kKeys[0])]);
    PushValue(vm, in, in.Byte(), 0);
    qz::VmSetTable(vm, -3);
  }
  qz::VmPCall(vm, 1, 0, 0);
  qz::VmSetTop(vm, 0);
  return 0;
}
