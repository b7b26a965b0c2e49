// GetAttribute's rows for brushes and background pictures, installed while
// their libraries are open.
#pragma once

namespace qz {

void InstallPictureAttributes();
void InstallBrushAttributes();
void RemovePictureAttributes();
void RemoveBrushAttributes();

}  // namespace qz
