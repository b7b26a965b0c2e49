// Memory for the pixels of large pictures.
#pragma once

#include <cstddef>

namespace qz {

// Memory for pixels (MemAlloc'd, freed with MemFree). A large buffer would
// be first touched page by page, and faulting it in by small pages costs
// more than filling it: its pages are taken from the system at once, and a
// buffer of several megabytes is backed by huge pages where the system
// offers them. A scratch buffer (written whole at once and freed soon, a
// text's planes) skips that: it is most often a block the heap just took
// back, whose pages are there already, and asking for them again walks its
// page table in the kernel on every use.
void* PixelMemAlloc(std::size_t bytes, bool clear, bool scratch = false);

}  // namespace qz
