#include "raster/adapter_bitmap.h"

#include "raster/pixel_format.h"

namespace qz {

bool AdapterKeepsBitmaps() { return DisplayAdapterHasFlag(QZ_ADAPTER_BITMAPS); }
bool AdapterKeepsVideoBitmaps() { return DisplayAdapterHasFlag(QZ_ADAPTER_VIDEOBITMAPS); }

int32_t AdapterPixelFormat() {
  const QzDisplayAdapter* a = GetDisplayAdapter();
  return a != nullptr ? a->pixelFormat : kDefaultPixelFormat;
}

void* AdapterNewBitmap(int32_t kind, int32_t width, int32_t height, int32_t clear, const QzAdapterTag* tags) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a == nullptr || a->ops.AllocBitMap == nullptr) return nullptr;
  return a->ops.AllocBitMap(kind, width, height, clear, tags);
}

void AdapterFreeBitmap(void* handle) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a != nullptr && a->ops.FreeBitMap != nullptr && handle != nullptr) a->ops.FreeBitMap(handle);
}

intptr_t AdapterLockBitmap(void* handle, int32_t write, QzAdapterLockRecord* record) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a == nullptr || a->ops.LockBitMap == nullptr || handle == nullptr) return 0;
  return a->ops.LockBitMap(handle, write, record, 0);
}

void AdapterUnlockBitmap(intptr_t lock) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a != nullptr && a->ops.UnLockBitMap != nullptr) a->ops.UnLockBitMap(lock);
}

intptr_t AdapterGetBitmapAttr(void* handle, int32_t attribute) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a == nullptr || a->ops.GetBitMapAttr == nullptr || handle == nullptr) return 0;
  return a->ops.GetBitMapAttr(handle, attribute, 0);
}

void* AdapterAllocVideoBitmap(int32_t width, int32_t height, uint32_t flags, int32_t* syncWord,
                              const QzAdapterTag* extra) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a == nullptr || a->ops.AllocVideoBitMap == nullptr) return nullptr;
  return a->ops.AllocVideoBitMap(width, height, flags, syncWord, extra);
}

void AdapterFreeVideoBitmap(void* handle) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a != nullptr && a->ops.FreeVideoBitMap != nullptr && handle != nullptr) a->ops.FreeVideoBitMap(handle);
}

intptr_t AdapterVideoBitmapMethod(void* handle, int32_t method, intptr_t argument) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a == nullptr || a->ops.DoVideoBitMapMethod == nullptr) return 0;
  return a->ops.DoVideoBitMapMethod(handle, method, argument);
}

void* AdapterReadVideoPixels(void* handle, int32_t* hasAlpha, int32_t* format) {
  *hasAlpha = 0;
  *format = QZ_ADAPTER_DEFAULT_PIXELFORMAT;
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a == nullptr || a->ops.ReadVideoPixels == nullptr || handle == nullptr) return nullptr;
  const QzAdapterTag tags[3] = {
      {1, 0, reinterpret_cast<uintptr_t>(hasAlpha)}, {2, 0, reinterpret_cast<uintptr_t>(format)}, {0, 0, 0}};
  return a->ops.ReadVideoPixels(handle, tags);
}

void AdapterFreeVideoPixels(void* pixels) {
  QzDisplayAdapter* a = CallableDisplayAdapter();
  if (a != nullptr && a->ops.FreeVideoPixels != nullptr && pixels != nullptr) a->ops.FreeVideoPixels(pixels);
}

uint32_t AdapterDisplayFlags(uint32_t asked) {
  const QzDisplayAdapter* a = GetDisplayAdapter();
  if (a == nullptr) return 0;
  uint32_t offered = 0;
  if (a->flags & QZ_ADAPTER_VIDEOBITMAPS) offered |= 8;
  if (a->flags & 0x2) offered |= 32;
  if (a->extraWord & 1) offered |= 4;
  if (a->extraWord & 2) offered |= 16;
  if (a->extraWord & 4) offered |= 64;
  if (a->extraWord & 8) offered |= 128;
  if (a->extraWord & QZ_ADAPTEREXTRA_BLENDEDBLIT) offered |= 2;
  return offered & asked;
}

uint32_t ColorToAdapter(uint32_t color) {
  if (!DisplayAdapterHasFlag(QZ_ADAPTER_INVERTEDALPHA)) return color;
  return (color & 0x00FFFFFF) | ((255 - (color >> 24)) << 24);
}

}  // namespace qz
