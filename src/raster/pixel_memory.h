// Memory for the pixels of large pictures.
#pragma once

#include <cstddef>

namespace qz {

// Memory for pixels (MemAlloc'd, freed with MemFree). A buffer of several
// megabytes is first touched page by page, and faulting it in by small pages
// costs more than filling it: such buffers are backed by huge pages where
// the system offers them.
void* PixelMemAlloc(std::size_t bytes, bool clear);

}  // namespace qz
