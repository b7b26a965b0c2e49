// The native image, animation, font and video back ends. Other platforms
// decode and render through their system services here; this platform has
// none, so each operation answers at once with its fixed result and the
// player's own decoders and renderers do the work.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Animations: never recognised.
void NativeAnimClose(void* anim);
int NativeAnimOpen(const char* file, void** anim);          // 0: not recognised
int NativeAnimLoadFrame(void* anim, int frame, void* out);  // 0
int NativeAnimQuery(void* anim, int attribute);             // 0

// Images.
int NativeImageLoad(const char* file, void** image);  // ERR_LOADPICTURE2
void NativeImageFree(void* image);
int NativeImageQuery(void* image, int attribute);  // 0

// Fonts.
void NativeFontClose(void* font);
void NativeFontSetStyle(void* font, int style);
void* NativeFontOpen(const char* name, int size);               // null
int NativeFontFind(const char* name);                           // 0
int NativeFontQuery(void* font, int attribute);                 // 0
int NativeFontRender(void* font, const char* text, void* out);  // 0
int NativeFontList(void* out);                                  // 0
std::intptr_t NativeFontPassThrough(std::intptr_t value, std::intptr_t a, std::intptr_t b);

// Video: opening fails with ERR_LOADVIDEO; the file name is copied into
// `detail` (when given) for the error message.
int NativeVideoOpen(const char* file, void** video, char* detail, std::size_t detailSize);
void NativeVideoClose(void* video);
void NativeVideoSetParam(void* video, int param, std::intptr_t value);
void NativeVideoStop(void* video);
void NativeVideoPause(void* video);
void NativeVideoMoveSize(void* video, int x, int y, int width, int height);
void NativeVideoSeek(void* video, double position);
void NativeVideoPauseDisplay(void* display);
void NativeVideoResumeDisplay(void* display);
int NativeVideoPlay(void* video);                             // 0
int NativeVideoResume(void* video);                           // 0
int NativeVideoAttr(void* video, int attribute);              // 0
int NativeVideoAttr2(void* video, int attribute, void* out);  // 0
int NativeVideoQuery(void* video, int attribute);             // 0
int NativeVideoGetFrame(void* video, void* out);              // 0
int NativeVideoDump(void* video, const char* file);           // ERR_WRONGUSAGE

// Platform hooks of start-up and shutdown.
int PlatformAppletHook();  // 0
int PlatformStartHook();   // 0
void PlatformExitHook();
int PlatformCanOpenDisplay();  // 1
int FontPlatformHookStub();    // 0

}  // namespace qz
