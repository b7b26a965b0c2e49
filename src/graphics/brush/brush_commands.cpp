// The "brush" library's command handlers, command table and descriptor.
#include <iterator>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "graphics/graphics.h"
#include "graphics/core/object_attributes.h"
#include "graphics/core/object_display.h"
#include "graphics/core/output.h"
#include "graphics/core/select_commands.h"
#include "plugins/plugins.h"
#include "raster/image_cache.h"
#include "runtime/errors.h"
#include "runtime/library_module.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

int CmdDisplayBrush(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  DisplayRequest r;
  r.x = VmCheckSignedInt(state, 2);
  r.y = VmCheckSignedInt(state, 3);
  r.optionArg = 4;
  return DisplayObject(state, OBJ_BRUSH, IdArg(state, 1), r);
}

int CmdDisplayBrushPart(VmState* state) {
  CheckArgCount(state, 7, 8, 0, 0);
  DisplayRequest r;
  r.srcX = VmCheckSignedInt(state, 2);
  r.srcY = VmCheckSignedInt(state, 3);
  r.x = VmCheckSignedInt(state, 4);
  r.y = VmCheckSignedInt(state, 5);
  r.width = VmCheckSignedInt(state, 6);
  r.height = VmCheckSignedInt(state, 7);
  r.optionArg = 8;
  return DisplayObject(state, OBJ_BRUSHPART, IdArg(state, 1), r);
}

const VmCommandEntry kBrushDisplayCommands[] = {
    {"DisplayBrush", CmdDisplayBrush},
    {"DisplayBrushPart", CmdDisplayBrushPart},
    // Output redirection and double buffering.
    {"SelectBrush", CmdSelectBrush},
    {"SelectMask", CmdSelectMask},
    {"SelectAlphaChannel", CmdSelectAlphaChannel},
    {"SetMaskMode", CmdSetMaskMode},
    {"SetAlphaIntensity", CmdSetAlphaIntensity},
    {"BeginDoubleBuffer", CmdBeginDoubleBuffer},
    {"EndDoubleBuffer", CmdEndDoubleBuffer},
    {"Flip", CmdFlip},
    {nullptr, nullptr},
};

// The library's one table, put together from its parts when it opens.
VmCommandEntry g_brushCommands[96];

// Brushes whose free waits for their last user are gone for scripts.
ObjectHeader* FindLiveBrush(ObjectID id) {
  BrushNode* brush = nullptr;
  return FindBrush(nullptr, id, &brush, FB_ACCEPT_HARDWARE) == 0 ? reinterpret_cast<ObjectHeader*>(brush)
                                                                 : nullptr;
}
// A brush layer shows the brush itself (its planes, no offset). A brush
// freed while layers show it (or made for a layer, pending-free from the
// start) goes with the last layer that shows it.
LibraryImage BrushImageOf(const BrushNode* b) {
  return LibraryImage{b->bitmap, b->mask, b->alpha, b->width, b->height};
}
int BrushLayerImage(VmState*, void* record, LibraryImage* out) {
  *out = BrushImageOf(static_cast<const BrushNode*>(record));
  return 0;
}
int FindBrushForLayers(VmState* state, ObjectID id, void** record, LibraryImage* image, int32_t* offsetX,
                       int32_t* offsetY) {
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, id, &b, 0)) return err;
  *record = b;
  *image = BrushImageOf(b);
  *offsetX = *offsetY = 0;
  return 0;
}
constexpr LayerKindOps kBrushLayerRow{.image = BrushLayerImage,
                                      .freeRecord = nullptr,
                                      .purge = FreePendingBrushes,
                                      .find = FindBrushForLayers,
                                      .insert = LayerInsert::kFound};
constexpr ObjectKind kBrushKind{.type = OBJ_BRUSH,
                                .name = "BRUSH",
                                .notFound = ERR_FINDBRUSH,
                                .listHead = BrushListHead,
                                .find = FindLiveBrush,
                                .layer = &kBrushLayerRow};
const ObjectKind* const kBrushObjectKinds[] = {&kBrushKind};
int OpenBrushLibrary(VmState*) {
  JoinCommandTables({kBrushDisplayCommands, kBrushCreateCommands, kBrushEditCommands, kGradientBrushCommands},
                    g_brushCommands, std::size(g_brushCommands));
  InstallBrushAttributes();
  // The image cache holds loader handles by reference.
  SetImageCacheHandleRef(AdjustLoaderHandle);
  return 0;
}
void FreeBrushLibrary(VmState* state) {
  FreeAllBrushes(state);
  ImageCacheFreeAll();
  RemoveBrushAttributes();
}
const LibraryFreeFunction kBrushFree[] = {FreeBrushLibrary};

}  // namespace

const LibraryModule kBrushLibrary = {
    .name = LibraryName::kBrush,
    .open = OpenBrushLibrary,
    .freeAll = kBrushFree,
    .commands = g_brushCommands,
    .constants = kOutputConstants,
    .kinds = kBrushObjectKinds,
    .eventSources = {},
    .services = kBrushServices,
};

}  // namespace qz
