/*
 * Encodes pixels as a PNG in memory and offers the finished bytes on the clipboard.
 */
#include "display/clipboard_image.h"

#include <vector>

#include "base/error_codes.h"
#include "pictures/pictures.h"
#include "platform/x11/x11_clipboard.h"

namespace qz {

int SetClipboardImage(ClipboardWindow* cw, const std::uint32_t* argb, int width, int height, bool withAlpha) {
  std::vector<unsigned char> png;
  PngSaveRequest request;
  request.memory = &png;
  request.pixels = argb;
  // Rows are taken as unpadded; widening first keeps width * 4 from overflowing.
  request.bytesPerRow = static_cast<std::int64_t>(width) * 4;
  request.width = width;
  request.height = height;
  request.alpha = withAlpha;
  SavePNG(&request);
  // An encoding error of any kind becomes ERR_MEM, and nothing is offered.
  if (request.error) return ERR_MEM;
  return SetClipboardOffer(cw, kClipImage, png.data(), png.size());
}

}  // namespace qz
