// The layout walk on tagged strings: every tag, value and bracket form,
// word wrapping against a width taken from the input, tab stops, and the
// renderer's replay of the breaks the first pass recorded. Input: one byte
// of controls, one of wrap width, then the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/vm.h"
#include "text/text.h"
#include "text/text_layout.h"
#include "text/text_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qz::VmState* vm = qz::VmOpen();
  static qz::Font* font = [] {
    qz::Font* f = nullptr;
    qz::GetDefaultFont(&f);
    // The text system's shutdown frees the default font when the run ends.
    std::atexit([] { qz::ShutdownText(nullptr); });
    return f;
  }();
  if (size < 2 || font == nullptr) return 0;
  const std::uint8_t controls = data[0];
  qz::TextRecord record;
  record.style = {qz::TEXTSTYLE_NORMAL, 0xFFFFFF, 0, 0x0093DD, 4, 3, 2, font};
  record.text.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  record.tabStops[0] = 16;
  record.tabStops[1] = 40;
  record.tabCount = 2;
  record.hasWordWrap = record.hasTabRecord = true;
  const std::int32_t aligns[] = {qz::TEXTALIGN_LEFT, qz::TEXTALIGN_RIGHT, qz::TEXTALIGN_CENTER,
                                 qz::TEXTALIGN_JUSTIFIED};
  qz::LayoutControls c;
  c.align = aligns[controls & 3];
  c.tabsAsSpaces = (controls & 4) != 0;
  c.tagsOff = (controls & 8) != 0;
  c.wrapWidth = data[1];
  qz::LayoutResult result;
  if (qz::LayoutText(vm, &record, c, &result) != 0) return 0;
  // Every run lies inside the output.
  for (const qz::TextRun& run : result.runs) {
    if (run.start + run.length > result.output.size()) __builtin_trap();
  }
  if (size < 512) {
    record.align = c.align;
    record.rightMargin = data[1];
    record.hasWordWrap = record.hasTabRecord = (controls & 16) != 0;
    qz::TextImage image;
    qz::RenderStyledText(vm, &record, (controls & 32) ? qz::TEXTMODE_PRINT : qz::TEXTMODE_OBJECT, c.tagsOff,
                         &image);
  }
  return 0;
}
