// The layer path of GetAttribute: what a script reads of a layer of the
// current picture. The layer record answers its place, size, stack
// position, type, group and the object it shows; the libraries whose layers
// step through frames (anims), play (videos) or hold text (TextOut, Print)
// answer the rest through the attribute operation of their kind's layer
// row.
#pragma once

namespace qz {

// The LAYER row of GetAttribute, while the layers library is open.
void InstallLayerAttributes();
void RemoveLayerAttributes();

}  // namespace qz
