/*
 * Keeps one pointer to the seam in use, never null, so Layers() can dereference it unchecked.
 */
#include "graphics/layers/layer_seam.h"

namespace qz {

namespace {

int NoLayerShows(uint32_t, ObjectID) { return 0; }
int NoLayerDetached(uint32_t, ObjectID, void*) { return 0; }
void NoLayerRetargeted(uint32_t, ObjectID, ObjectID) {}

constexpr LayerSeam kNoLayers{NoLayerShows, NoLayerDetached, NoLayerRetargeted};
const LayerSeam* g_seam = &kNoLayers;

}  // namespace

const LayerSeam& Layers() { return *g_seam; }
// Only the address is kept, so the caller's table must outlive its installation.
void SetLayerSeam(const LayerSeam* seam) { g_seam = seam != nullptr ? seam : &kNoLayers; }

}  // namespace qz
