// The image cache: named pictures kept by the loaders for reuse (a loader
// handle with one reference held, its size, two caller words and an owned
// alpha plane). Names match without regard to case, in the program's text
// mode. Main thread only.
#pragma once

#include <cstdint>

#include "raster/bitmap.h"

namespace qz {

inline constexpr int32_t kImageCacheNameBytes = 1024;

struct ImageCacheEntry {
  ImageCacheEntry* next;
  char name[kImageCacheNameBytes];
  int32_t width, height;
  intptr_t word;
  void* handle;  // loader handle, one reference held
  intptr_t word2;
  Bitmap* alpha;  // owned
};

// How the cache takes (+1) and drops (-1) references on loader handles; set
// by the loaders. Without it handles are kept as they are.
using LoaderHandleRef = void (*)(void* handle, int delta);
void SetImageCacheHandleRef(LoaderHandleRef ref);

// 0, ERR_CACHEERROR for a miss or an alpha copy asked of an entry without
// alpha, ERR_MEM when the copy cannot be made. The handle gains one
// reference for the caller; an alpha copy is the caller's.
int ImageCacheFind(const char* name, int wantAlpha, int32_t* width, int32_t* height, intptr_t* word,
                   void** handle, Bitmap** alpha, intptr_t* word2);
// 0 or ERR_MEM. Takes a reference on the handle and a copy of the alpha plane.
int ImageCacheAdd(const char* name, int32_t width, int32_t height, intptr_t word, void* handle,
                  const Bitmap* alpha, intptr_t word2);
// Releases every handle and alpha plane and empties the cache.
void ImageCacheFreeAll();
int ImageCacheCount();

}  // namespace qz
