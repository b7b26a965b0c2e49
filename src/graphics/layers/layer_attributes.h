// The layer path of GetAttribute: what a script reads of a layer of the
// current picture. The layer record answers its place, size, stack
// position, type, group and the object it shows; the libraries whose layers
// step through frames (anims), play (videos) or hold text (TextOut, Print)
// answer the rest through the hook they register for their layer type.
#pragma once

#include <cstdint>

namespace qz {

struct VmState;
struct LayerNode;

// Answers `attribute` of a layer of the hook's type: the number of values
// pushed or an error code. Called only with the attributes the type has
// (frames for anims, the video attributes for videos, the font attributes
// and ATTRTEXT for text layers).
using LayerAttributeHook = int (*)(VmState* vm, LayerNode* layer, int attribute);
// Registers (null: removes) the hook of a layer type.
void SetLayerAttributeHook(uint32_t type, LayerAttributeHook hook);

// The LAYER row of GetAttribute, while the layers library is open.
void InstallLayerAttributes();
void RemoveLayerAttributes();

}  // namespace qz
