/*
 * Answers the native animation, image, font, video and platform calls with fixed results. No state
 * is kept and no handle is looked into; loading an image or opening a video reports an error,
 * while most other calls return zero or do nothing.
 */
#include "platform/optlibs/native_backends.h"

#include <cstdio>

#include "base/error_codes.h"

namespace qz {

void NativeAnimClose(void*) {}
// Reports success but hands out a null handle, so a caller cannot take 0 as proof of an animation
// object.
int NativeAnimOpen(const char*, void** anim) {
  if (anim) *anim = nullptr;
  return 0;
}
int NativeAnimLoadFrame(void*, int, void*) { return 0; }
int NativeAnimQuery(void*, int) { return 0; }

int NativeImageLoad(const char*, void** image) {
  if (image) *image = nullptr;
  return ERR_LOADPICTURE2;
}
void NativeImageFree(void*) {}
int NativeImageQuery(void*, int) { return 0; }

void NativeFontClose(void*) {}
void NativeFontSetStyle(void*, int) {}
void* NativeFontOpen(const char*, int) { return nullptr; }
int NativeFontFind(const char*) { return 0; }
int NativeFontQuery(void*, int) { return 0; }
int NativeFontRender(void*, const char*, void*) { return 0; }
int NativeFontList(void*) { return 0; }
// Hands back its first argument and ignores the other two.
std::intptr_t NativeFontPassThrough(std::intptr_t value, std::intptr_t, std::intptr_t) { return value; }

int NativeVideoOpen(const char* file, void** video, char* detail, std::size_t detailSize) {
  if (video) *video = nullptr;
  // The error detail is the file name, cut to fit `detailSize` with its terminator; a null name
  // gives an empty text.
  if (detail && detailSize) snprintf(detail, detailSize, "%s", file ? file : "");
  return ERR_LOADVIDEO;
}
void NativeVideoClose(void*) {}
void NativeVideoSetParam(void*, int, std::intptr_t) {}
void NativeVideoStop(void*) {}
void NativeVideoPause(void*) {}
void NativeVideoMoveSize(void*, int, int, int, int) {}
void NativeVideoSeek(void*, double) {}
void NativeVideoPauseDisplay(void*) {}
void NativeVideoResumeDisplay(void*) {}
int NativeVideoPlay(void*) { return 0; }
int NativeVideoResume(void*) { return 0; }
int NativeVideoAttr(void*, int) { return 0; }
int NativeVideoAttr2(void*, int, void*) { return 0; }
int NativeVideoQuery(void*, int) { return 0; }
int NativeVideoGetFrame(void*, void*) { return 0; }
// Unlike the other calls on an open video, this one reports an error.
int NativeVideoDump(void*, const char*) { return ERR_WRONGUSAGE; }

int PlatformAppletHook() { return 0; }
int PlatformStartHook() { return 0; }
void PlatformExitHook() {}
int PlatformCanOpenDisplay() { return 1; }
int FontPlatformHookStub() { return 0; }

}  // namespace qz
