// GetAttribute's rows for brushes and background pictures, installed while
// their libraries are open.
#pragma once

#include <cstdint>

#include "base/object_id.h"

namespace qz {

struct Display;

void InstallPictureAttributes();
void InstallBrushAttributes();
void RemovePictureAttributes();
void RemoveBrushAttributes();
// What the display's rows read of the picture it shows (the bgpic
// library's DisplayPictureService::shown).
int ShownPictureAttributes(Display* display, ObjectID* id, int32_t* width, int32_t* height, int32_t* layers,
                           int32_t* sprites);

}  // namespace qz
