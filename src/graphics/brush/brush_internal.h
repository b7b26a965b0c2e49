// What the brush library's source files share: the command handlers (the
// table is in brush_commands.cpp) and the helpers that make records.
#pragma once

#include <cstdint>
#include <optional>

#include "base/object_id.h"
#include "engine/vm.h"

namespace qz {

struct Bitmap;
struct BrushNode;
struct VmState;

void FreeBrushPlanes(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha);
// Appends a raster brush of the three planes (taken by the record; freed
// when the record cannot be made). 0 or ERR_MEM.
int AddBrushFromPlanes(ObjectID* id, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width,
                       int32_t height, uint32_t keyColor, BrushNode** out);

struct BlankBrushFlags {
  bool mask = false, alpha = false, clear = false, noFill = false;
};
// A blank brush filled with `color`: ERR_BADDIMENSIONS, ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA or ERR_MEM.
int CreateBrushCore(ObjectID* id, int32_t width, int32_t height, uint32_t color, const BlankBrushFlags& flags,
                    BrushNode** out);
// Frees the brush a numbered ID names before the number is used again.
int FreeOldBrush(VmState* state, ObjectID id);
// A vector brush drawn again from its loader under the matrix at w x h:
// its planes and size replaced, flagged transformed. 0 or an error (the
// brush unchanged).
int RenderVectorBrush(BrushNode* brush, const double matrix[4], int32_t w, int32_t h);
// ConvertToBrush of vector paths: the table at `index` of path entries
// into brush `dest` (its ID pushed when automatic, as argument `destIndex`
// asks). 0 or an error.
int ConvertPathsToBrush(VmState* state, int index, ObjectID dest, int destIndex);

// Unlinks and frees a record at once (no checks, no layer copies).
void FreeBrushRecord(VmState* state, BrushNode* brush);

// Hardware brushes (brush_hardware.cpp). Whether a "hardware" request is
// honoured: the display adapter keeps offscreen bitmaps of its own.
bool HardwareBrushesOffered();
struct Display;
struct BrushTemplate;
// The display of a hardware bitmap: the display `id` names (its lookup
// error), or the current one without `id`; it must be open
// (ERR_HWBMCLOSEDISP).
int GetHardwareBitmapDisplay(const ObjectID* id, Display** out);
// The brush's memory planes become one video bitmap of the display (its
// transparency in the adapter's pixels) and the brush a hardware brush
// bound to it. 0 (also when the adapter refuses but lets pictures stay in
// memory: the brush is then unchanged), ERR_BITMAP or ERR_LOCKBMAP.
int MoveBrushToAdapter(BrushNode* brush, Display* display);
// Records that a brush loaded while preloading becomes a hardware brush of
// `display` (none: the current display, else display 1) when it opens.
void DeferHardwareBrush(BrushNode* brush, std::optional<ObjectID> display);
// Memory planes from w x h ARGB words: a mask (visible where the alpha byte
// is not 0) for channel bit 1, an alpha plane for bit 2. 0 or the raster's
// error.
int MemoryPlanesFromARGB(const uint32_t* argb, int32_t w, int32_t h, uint32_t channels, Bitmap** bitmap,
                         Bitmap** mask, Bitmap** alpha);
// A copy of a hardware brush under *dest (an automatic ID written back; a
// brush of that number freed first): a hardware brush of `display`, or in
// memory without one (or when the adapter refuses and allows that). 0,
// ERR_READVIDEOPIXELS, ERR_BITMAP or the raster's error; nothing is made
// then.
int CopyHardwareBrush(VmState* state, const BrushNode* source, Display* display, ObjectID* dest);

// The clipboard commands' way to brushes (the library's descriptor
// provides it).
extern const LibraryService kBrushServices[3];

// The command tables of the library's parts, each ended by a null row;
// the library registers them as one.
extern const VmCommandEntry kBrushCreateCommands[];
extern const VmCommandEntry kBrushEditCommands[];
extern const VmCommandEntry kGradientBrushCommands[];
// The gradient and textured picture commands of the "bgpic" library.
extern const VmCommandEntry kGradientBGPicCommands[];

}  // namespace qz
