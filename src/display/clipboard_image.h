// Pictures on the clipboard travel as "image/png".
#pragma once

#include <cstdint>

namespace qz {

struct ClipboardWindow;

// Offers width x height 0xAARRGGBB pixels as "image/png" (with an alpha
// channel when withAlpha). 0, ERR_CLIPOPEN or ERR_MEM.
int SetClipboardImage(ClipboardWindow* cw, const std::uint32_t* argb, int width, int height, bool withAlpha);

}  // namespace qz
