// What the brush library's source files share: the command handlers (the
// table is in brush_commands.cpp) and the helpers that make records.
#pragma once

#include <cstdint>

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

// The clipboard commands' way to brushes, installed while the library is open.
void InstallClipboardBrushes();
void RemoveClipboardBrushes();

// The command tables of the library's parts, each ended by a null row;
// the library registers them as one.
extern const VmCommandEntry kBrushCreateCommands[];
extern const VmCommandEntry kBrushEditCommands[];
extern const VmCommandEntry kGradientBrushCommands[];
// The gradient and textured picture commands of the "bgpic" library.
extern const VmCommandEntry kGradientBGPicCommands[];

}  // namespace qz
