// Copying rows of pixels as they are: every opaque blit, refresh and picture
// copy of the player ends here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Copies `rows` rows of `bytes` bytes, row y of the source at src + y *
// srcStride to dst + y * dstStride (strides in bytes; a negative one has
// its rows moved one by one, as memmove moves them). The
// rows may lie in one buffer: a row that meets its source row (the same
// row shifted sideways) is moved as memmove moves it, and when the
// destination starts inside the source the rows are taken from the last
// one up, so that every source row is read before it is written over.
// Rows that do not meet are copied at memory speed: a long row by a vector
// loop, not by the C library's copy, which uses the processor's string
// instructions for such lengths and these are slow on some processors.
void CopyRows(void* dst, std::ptrdiff_t dstStride, const void* src, std::ptrdiff_t srcStride,
              std::size_t bytes, std::int32_t rows);

}  // namespace qz
