// Format-32 properties from 32-bit words. XChangeProperty takes format-32
// data as an array of C longs and narrows every element on its way out;
// words that are kept as 32-bit values go out as they are.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

namespace qz {

// XChangeProperty(dpy, window, property, type, 32, mode, words, count), with
// the words as uint32_t instead of long.
void ChangeProperty32(::Display* dpy, Window window, Atom property, Atom type, int mode,
                      const uint32_t* words, std::size_t count);

}  // namespace qz
