// PNG fixtures written by the player's own writer, for tests that load
// pictures from files.
#pragma once

#include <cstdint>
#include <string>

#include "pictures/pictures.h"

namespace qz::test {

// Writes width x height 0xAARRGGBB words (rows of `width` words) to `path`;
// the alpha channel is saved only when `alpha`. The writer's error code.
inline int SavePngFile(const std::string& path, const std::uint32_t* pixels, int width, int height,
                       bool alpha = false) {
  PngSaveRequest save;
  save.fileName = path.c_str();
  save.pixels = pixels;
  save.bytesPerRow = static_cast<std::int64_t>(width) * 4;
  save.width = width;
  save.height = height;
  save.alpha = alpha;
  SavePNG(&save);
  return save.error;
}

}  // namespace qz::test
