// Text on the current output: TextOut and Print records filled from the
// text state, the rendered image turned into bitmap planes, and the layer
// records of text output (a clone of the record with its image).
#pragma once

#include <cstdint>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "graphics/graphics.h"
#include "text/text.h"
#include "text/text_render.h"

namespace qz {

// The colour bitmap with a mask (plain output) or an alpha plane
// (anti-aliased or translucent text) of a rendered image. 0, ERR_BITMAP,
// ERR_ALLOCMASK or ERR_ALLOCALPHA; nothing is kept on an error.
int MakeTextPlanes(const TextImage& image, LibraryImage* out);
void FreeTextPlanes(LibraryImage* planes);

// A layer record that holds such planes in `image` (text output, paths),
// copied with planes of its own (LayerKindOps::copyRecord). 0 or an error.
template <typename Record>
int CopyPlanesRecord(const void* record, void** out) {
  const auto* r = static_cast<const Record*>(record);
  LibraryImage image;
  if (int err = CopyLibraryImage(r->image, &image)) return err;
  Record* made = nullptr;
  try {
    made = new Record{*r};
  } catch (const std::bad_alloc&) {
    FreeTextPlanes(&image);
    return ERR_MEM;
  }
  made->image = image;
  *out = made;
  return 0;
}

// Renders `record` with its font scaled by sx x sy (1 x 1: at its size);
// the font is back at its own size afterwards.
int RenderScaledText(VmState* vm, TextRecord* record, int mode, bool tagsOff, double sx, double sy,
                     TextImage* out);
// Whether a layer's matrix only enlarges or shrinks, so that text in a
// scalable font can be rendered at the new size instead.
bool ScalesOnly(const double m[4]);

// A record of the text state's style and the current font, the text,
// alignment #LEFT, no wrap width and the text encoding.
TextRecord TextStateRecord(VmState* vm, std::string text);
// The current font, the built-in one when start-up has not set one yet
// (raises ERR_MEM or ERR_FT2 when even that cannot be had).
Font* CurrentFont(VmState* vm);

// The keys of a text table: "align", "wordwrap", "encoding", "color", and
// with `wrapTable` "wordwraptable". 0 or ERR_WRONGUSAGE / ERR_INTERNAL.
int ReadTextTable(VmState* vm, int table, bool wrapTable, TextRecord* record);
// A record's alignment, wrap width and encoding: 0 or ERR_WRONGUSAGE.
int CheckTextRecord(const TextRecord& record);

// Renders the record in `mode` (TextOut or Print) and shows it at its
// position (TextOut) or cursor (Print), reading the display options from
// the table at `optionArg` (0 for none). Print moves the display's text
// cursor. `tagsOff` draws "[" as it stands. 0 or an error; nothing is
// drawn then.
int OutputText(VmState* vm, TextRecord* record, int mode, int optionArg, bool tagsOff = false);

// Print's record: the current display's cursor, margins and tab stops.
// ERR_WRONGUSAGE without a display.
int PrintRecord(VmState* vm, std::string text, TextRecord* out);

// How layers show what TextOut and Print drew: their kinds' layer row.
extern const LayerKindOps kTextOutputLayers;

// A TextOut or Print layer's own record: the clone of what was drawn, how,
// and its image with the image's offset from the text origin, and the y of
// its last line (a Print of several lines starts at the left margin).
struct TextLayerRecord {
  TextRecord record;
  LibraryImage image;
  int mode;
  bool tagsOff;
  std::int32_t offsetX, offsetY;
  std::int32_t lastY;
};

// The style keys of TextOut and Print layers (LayerKindOps::readStyle
// and pushStyle).
int ReadTextLayerStyle(VmState* vm, int table, LibraryLayerStyle* style);
void PushTextLayerStyle(VmState* vm, std::uint32_t type, const void* record);

// A style key's list of numbers from index 0, at most `most` of them: 0, or
// ERR_TABEXPECTED2 (the key as detail) for a value that is not a table,
// ERR_NUMTABLEARG for an entry that is not a finite number, ERR_INTERNAL
// for more than `most`. *given tells whether the key was there.
int ReadStyleNumberList(VmState* vm, int table, const char* key, std::size_t most, std::vector<double>* out,
                        bool* given);
// Sets `key` to the list of `count` numbers in the table on the stack's top.
void PushStyleNumberList(VmState* vm, const char* key, const double* values, std::size_t count);

// The special positions that a text cursor cannot take.
inline constexpr std::int32_t kSpecialLeft = -90000, kSpecialRight = -80000, kSpecialCenter = -100000;
inline constexpr std::int32_t kSpecialTop = -70000, kSpecialBottom = -60000;

}  // namespace qz
