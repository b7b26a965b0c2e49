// What an anim layer keeps: the anim whose frames it steps through and the
// planes of the frame it shows. The anim is the listed one until that is
// changed or freed; from then on the layers hold a copy (or the freed anim
// itself) that only they see, freed with the last of them.
#pragma once

#include <cstdint>

#include "graphics/graphics.h"
#include "media/anim.h"

namespace qz {

struct AnimLayerFrame {
  LibraryImage image;      // the shown frame's planes
  bool ownsImage = false;  // made for the record (disk frames), else the anim's
  bool noScale = false;    // disk frames at their stored size (plays)
  AnimNode* anim = nullptr;
  std::int32_t frame = 0;          // shown, from 0
  AnimLayerFrame* next = nullptr;  // every live record, for the anim library
};

// A record showing frame `frame` (from 0) of the anim. 0, ERR_MEM or the
// frame's error.
int NewAnimLayerFrame(AnimNode* anim, std::int32_t frame, bool noScale, AnimLayerFrame** out);
// The record shows frame `frame` (from 0) of its anim. 0 or the frame's
// error (the record then shows what it showed).
int ShowAnimLayerFrame(AnimLayerFrame* record, std::int32_t frame);
// Frees the record; an anim only layers held goes with its last record.
void FreeAnimLayerFrame(VmState* state, AnimLayerFrame* record);

// The record gets a copy of its anim of its own unless it is the only one
// holding it already. 0 or the copy's error.
int OwnAnimForLayer(AnimLayerFrame* record);
// The record's anim made its own for drawing into frame `frame` (from 1)
// (see LayerKindOps::ownForDrawing).
int OwnAnimFrameForDrawing(VmState* state, void* record, std::int32_t frame, ObjectHeader** object);
// A record holding a new blank anim of its own (see
// LayerKindOps::newBlankRecord).
int NewBlankAnimLayerRecord(VmState* state, std::int32_t width, std::int32_t height, std::int32_t frames,
                            std::uint32_t colour, std::uint32_t planes, bool clear, void** record,
                            LibraryImage* image);
// When the anim is freed: true when records show it; it then leaves the
// anim list and is freed with the last of them.
bool HandAnimToLayers(AnimNode* anim);

}  // namespace qz
