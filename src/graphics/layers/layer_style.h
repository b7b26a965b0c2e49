// Layer style tables: every property of a layer read as one table and
// changed through a table of the same keys. The single-purpose layer
// commands (transparency, tint, scale, rotation, matrix, anchor, filters)
// build such a table and apply it the same way, so they share its checks,
// its error codes and its refresh.
#pragma once

#include <cstdint>

#include "runtime/library_module.h"

namespace qz {

struct BGPicNode;
struct Display;
struct VmState;
struct LayerNode;
struct ShapeLayerRecord;
struct PolygonTable;
struct ShadowOptions;
struct BorderOptions;

// Applies the style table at stack index `table` (absolute) to one layer.
// Every key is read and checked before the layer changes: on an error the
// layer is left as it was. The old and new bounds go to the program-wide
// dirty list, which the caller flushes. 0 or an error code.
int ApplyLayerStyle(VmState* state, BGPicNode* picture, LayerNode* layer, int table);

// The layer follows its picture scaled by fx, fy: its place and its size
// (scale, requested size or matrix) grow by the factors, the rest of its
// style stays. As ApplyLayerStyle, the bounds go to the program-wide list.
int ScaleLayerWithPicture(VmState* state, BGPicNode* picture, LayerNode* layer, double fx, double fy);

// Pushes the layer's style table.
void PushLayerStyle(VmState* state, BGPicNode* picture, LayerNode* layer);

// Applies the table at `table` to the layer or every member of the group
// named by argument `layerArg`, stopping at the first error (earlier
// members keep their changes). The caller flushes.
int ApplyStyleToLayerArg(VmState* state, BGPicNode* picture, int layerArg, int table);

// The refusal of the layer commands and the current picture: 0 with both,
// else the refusal (ERR_NOLAYERS while layers are off).
int OpenLayerPicture(Display** display, BGPicNode** picture);
// Recomposes what the layer commands collected in the program-wide list.
void FlushLayerChanges(VmState* state, Display* display);

// Whether the table at `table` has a value under `key`.
bool HasStyleKey(VmState* state, int table, const char* key);

// A shape layer's own keys read into `next` (a copy of `current` with them
// applied; a polygon's new vertices go to `vertices`, which the caller
// frees unless it keeps them); form style bits 32 and 64 switch the shadow
// and border given. *changed tells whether any was given. 0 or an error
// code.
int ReadShapeStyleKeys(VmState* state, int table, const ShapeLayerRecord& current, ShapeLayerRecord* next,
                       PolygonTable* vertices, ShadowOptions* shadow, BorderOptions* border, bool* changed);
void PushShapeStyleKeys(VmState* state, const ShapeLayerRecord& record);

// The style, transform and effect commands of the layers library.
extern const VmCommandEntry kLayerStyleCommands[];

}  // namespace qz
