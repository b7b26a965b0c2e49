// Video pictures as pixels of a bitmap's layout.
#pragma once

#include <cstdint>

namespace qz {

// Converts rows of 32-bit pixels in the byte order A, R, G, B into pixel
// format `format` (PixelFormat 0..13; 5-bit channels take the top 5 bits,
// 6-bit green the top 6). Row lengths are in pixels. Formats outside
// 0..13 write nothing.
void ConvertARGBPixels(const std::uint8_t* source, std::uint8_t* target, std::int32_t width,
                       std::int32_t height, std::int32_t sourceRowLength, std::int32_t targetRowLength,
                       std::int32_t format);
// Bytes per pixel of a colour format 0..13 (0 for others).
int ARGBTargetBytes(std::int32_t format);

}  // namespace qz
