/*
 * Keeps named pictures in a singly linked list, oldest entry first. Adding appends at the tail and
 * finding walks from the head, so of two entries with matching names the older one answers. An
 * entry holds one reference on its handle, a successful find takes one more for the caller, and
 * emptying the list drops the entry's own. Reference changes go through a callback that must be
 * installed before handles are added, or the counts will not balance when it appears later.
 */
#include "raster/image_cache.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/text_encoding.h"

namespace qz {

namespace {

ImageCacheEntry* g_head = nullptr;
LoaderHandleRef g_ref = nullptr;

void Ref(void* handle, int delta) {
  if (handle != nullptr && g_ref != nullptr) g_ref(handle, delta);
}

}  // namespace

void SetImageCacheHandleRef(LoaderHandleRef ref) { g_ref = ref; }

int ImageCacheFind(const char* name, int wantAlpha, int32_t* width, int32_t* height, intptr_t* word,
                   void** handle, Bitmap** alpha, intptr_t* word2) {
  if (alpha != nullptr) *alpha = nullptr;
  if (name == nullptr) return ERR_CACHEERROR;
  ImageCacheEntry* e = g_head;
  // Names match without regard to case only: the collating comparison would
  // also take "résumé.png" for "resume.png".
  while (e != nullptr && StrCaseCmp(e->name, name) != 0) e = e->next;
  if (e == nullptr || (wantAlpha && e->alpha == nullptr)) return ERR_CACHEERROR;
  // The copy comes before the outputs and the reference, so a failed clone returns with no
  // reference to give back.
  if (wantAlpha) {
    Bitmap* copy = AlphaClone(e->alpha, e->alpha->width, e->alpha->height);
    if (copy == nullptr) return ERR_MEM;
    if (alpha != nullptr)
      *alpha = copy;
    else
      AlphaFree(copy);
  }
  if (width != nullptr) *width = e->width;
  if (height != nullptr) *height = e->height;
  if (word != nullptr) *word = e->word;
  if (word2 != nullptr) *word2 = e->word2;
  Ref(e->handle, +1);
  if (handle != nullptr) *handle = e->handle;
  return 0;
}

int ImageCacheAdd(const char* name, int32_t width, int32_t height, intptr_t word, void* handle,
                  const Bitmap* alpha, intptr_t word2) {
  auto e = MemAllocPtr<ImageCacheEntry>(sizeof(ImageCacheEntry), 1);
  if (e == nullptr) return ERR_MEM;
  if (alpha != nullptr) {
    e->alpha = AlphaClone(alpha, alpha->width, alpha->height);
    if (e->alpha == nullptr) return ERR_MEM;
  }
  if (name != nullptr) {
    // A name keeps at most 1023 bytes, so a longer one is cut and its full form no longer matches
    // in a find.
    std::strncpy(e->name, name, kImageCacheNameBytes - 1);
    e->name[kImageCacheNameBytes - 1] = '\0';
  }
  e->width = width;
  e->height = height;
  e->word = word;
  e->word2 = word2;
  e->handle = handle;
  Ref(handle, +1);
  // Walking the links instead of the entries lets an empty list and a list with a tail take the
  // same store.
  ImageCacheEntry** p = &g_head;
  while (*p != nullptr) p = &(*p)->next;
  *p = e.release();
  return 0;
}

void ImageCacheFreeAll() {
  while (g_head != nullptr) {
    ImageCacheEntry* e = g_head;
    // The head moves on first, so the callback sees a list that no longer holds the entry being
    // freed.
    g_head = e->next;
    Ref(e->handle, -1);
    if (e->alpha != nullptr) AlphaFree(e->alpha);
    MemFree(e);
  }
}

int ImageCacheCount() {
  int n = 0;
  for (const ImageCacheEntry* e = g_head; e != nullptr; e = e->next) ++n;
  return n;
}

}  // namespace qz
