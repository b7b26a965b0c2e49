// Reduction of a 16-, 24- or 32-bit picture to at most 256 palette entries
// and one index byte per pixel: exact when the picture has few enough
// colours, else by median cut over a 5-6-5 histogram with a lazily filled
// inverse colour map and optional Floyd-Steinberg error diffusion.
#pragma once

#include <cstdint>

#include "raster/pitch.h"

namespace qz {

// Returns 1 when a palette was produced, 0 when memory ran out (outputs
// untouched). *count is the number of entries wanted on entry and produced on
// return; never more than asked (nor 256). keyColor is 0x00RRGGBB or -1.
int QuantizeToPalette(const void* pixels, int32_t format, int32_t bytesPerPixel, int32_t width,
                      int32_t height, PixelPitch pitch, uint8_t* indices, uint32_t* palette, int32_t* count,
                      int64_t keyColor, int reserve, int dither, int32_t* keyIndex);

}  // namespace qz
