// The picture a display shows until the graphics library supplies its own
// background pictures: a plain bitmap of the display's size, filled with the
// display's back-fill colour, registered in a picture list of its own.
#pragma once

#include <cstdint>

#include "base/object_types.h"
#include "runtime/object_registry.h"

namespace qz {

struct Bitmap;

struct BGPic {
  ObjectHeader head;  // type OBJ_BGPIC
  int32_t width, height;
  Bitmap* bitmap;
  // The picture's mask and alpha plane (either may be null; the picture
  // owns them). A display showing a picture with either takes its window
  // shape from them.
  Bitmap* mask;
  Bitmap* alpha;
  uint32_t fillColor;
  int32_t shownBy;  // displays showing it
};

inline constexpr uint32_t kObjectTypeBGPic = OBJ_BGPIC;

// Makes a picture node of `width` x `height` filled with `color` (0xRRGGBB)
// and appends it to the picture list under `id` (automatic when both halves
// are 0). 0, ERR_MEM or ERR_BITMAP.
int AddBGPicNode(const BGPic* templ, ObjectID id, int32_t width, int32_t height, uint32_t color, BGPic** out);
// Frees a picture unless a display shows it (ERR_MODIFYABGPIC). A number
// that names nothing is ERR_FINDBGPIC.
int FreeBGPicByID(ObjectID id);
BGPic* FindBGPicNode(ObjectID id);
// Frees every picture (shutdown).
void FreeAllBGPicNodes();

}  // namespace qz
