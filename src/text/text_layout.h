// Text layout: the inline tags, runs of one style on one line, line breaks
// at line feeds, tab stops and by word wrapping. The renderer aligns and
// draws the runs; TextExtent and TextWidth measure one run directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "text/text.h"

namespace qz {

struct TextRun {
  std::size_t start = 0, length = 0;  // bytes of LayoutResult::output
  std::int32_t x = 0, y = 0;          // pen and line, relative to the layout origin
  bool wordStart = false;             // after a space, tab or line break
  TextExtentRecord extent{};
  TextStyle style{};
};

struct LayoutControls {
  bool replayWordWrap = false;  // break before the words the record's table names
  bool replayTabs = false;      // take the tab stops the record's tab record names
  std::int32_t startX = 0;
  bool tabsAsSpaces = true;
  std::int32_t wrapWidth = 0;  // 0: no wrapping
  bool tagsOff = false;
  std::int32_t align = TEXTALIGN_LEFT;
};

struct LayoutResult {
  std::string output;  // the visible characters the runs point into
  std::vector<TextRun> runs;
  std::int32_t finalX = 0;
  std::int32_t lastY = 0;
  std::int32_t spaceWidth = 0;
};

// Lays out `record`'s text. When the record has a word-wrap table (and no
// replay) the words before which lines broke are appended to it, and tabs
// to its tab record likewise. `vm` resolves "#NAME" values in tags (may be
// null: such a value is then an error). 0, or ERR_TEXTSYNTAX, ERR_UNKTEXTFMT,
// ERR_TEXTARG, ERR_SQBRACKETCLOSE, ERR_WRONGUSAGE, ERR_VALUEEXPECTED,
// ERR_MEM or a font engine's error.
int LayoutText(VmState* vm, TextRecord* record, const LayoutControls& controls, LayoutResult* out);

}  // namespace qz
