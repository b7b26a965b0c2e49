// PNG encoding and decoding of clipboard images, in memory, with libpng.
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

// Writes width x height 0xAARRGGBB pixels as a PNG file (RGBA when
// withAlpha, else RGB). 0, or ERR_MEM when libpng fails.
int WritePNGImage(const std::uint32_t* argb, int width, int height, bool withAlpha,
                  std::vector<unsigned char>* png);

// Reads a PNG file into 0xAARRGGBB pixels (alpha 0xFF where the file has
// none). 0, or ERR_LOADPICTURE2 for data that is not a readable PNG.
int LoadPNGImage(const unsigned char* data, std::size_t length, std::vector<std::uint32_t>* argb, int* width,
                 int* height, bool* hasAlpha);

}  // namespace qz
