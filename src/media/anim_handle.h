// Anim file handles: one interface over whoever reads an animation file (an
// anim-adapter plug-in, a built-in reader or the native slot). Frames come
// as MemAlloc'd width x height words 0xAARRGGBB, top row first, and go back
// through AnimHandleReleaseFrame (a plug-in's frames to its FreeFrame).
#pragma once

#include <cstdint>

#include "quazelite_plugin.h"

namespace qz {

enum AnimHandleType : std::uint32_t {
  ANIMHANDLE_NONE = 0,
  ANIMHANDLE_IFF = 1,
  ANIMHANDLE_GIF = 2,
  ANIMHANDLE_AVI = 3,
  ANIMHANDLE_NATIVE = 4,
  ANIMHANDLE_PLUGIN = 5
};

struct AnimFileHandle {
  void* decoder;  // the reader's state or the plug-in's handle
  std::uint32_t type;
  std::uint32_t flags;   // handed to a plug-in's LoadFrame as its last word
  QzPluginInfo* plugin;  // the adapter of type 5
};

struct AnimOpenRequest {
  const char* fileName = nullptr;
  const char* loaderList = nullptr;  // NULL, "" or "default": every loader
  const char* adapter = nullptr;     // the file adapters' loader list
  int deinterlace = 0;               // IFF ANIM: 0 field repair from the previous field, 1 line doubling
  bool loadTransparency = false;
  // The caller keeps every frame in memory at once (an in-memory anim, a
  // sprite), rather than one at a time (a disk-based anim, a single frame).
  bool holdAllFrames = true;
};

struct AnimOpenResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frameCount = 0;
  bool hasAlpha = false;
  // 0 (kLoaderInbuilt) a built-in reader, 1 (kLoaderNative) the native slot,
  // else the adapter's info block.
  const void* loaderId = nullptr;
};

// 0 with *handle set, or ERR_READFILE (file name as detail), ERR_SEEKFILE
// (a file adapter that cannot seek), ERR_READ (under 12 bytes), ERR_MEM (also
// for frames larger than a picture may be, or, with holdAllFrames, more
// frame pixels in all than one picture may have), or ERR_OPENANIM2 (file
// name as detail) when no reader takes the file.
int OpenAnimHandle(const AnimOpenRequest& request, AnimFileHandle** handle, AnimOpenResult* result);
// Frames kept in memory at once share one picture's pixel budget.
bool FramesFitAnimBudget(std::uint64_t width, std::uint64_t height, std::uint64_t frameCount);

// A new frame buffer (frames from 0) or NULL; *transparency (may be NULL)
// is cleared first and set when the frame's alpha bytes carry a mask.
std::uint32_t* AnimHandleLoadFrame(AnimFileHandle* handle, int index, bool loadAlpha, bool* transparency);
// Milliseconds; 0 when the reader has none.
int AnimHandleFrameDelay(AnimFileHandle* handle, int index);
void AnimHandleReleaseFrame(AnimFileHandle* handle, std::uint32_t* frame);
void CloseAnimHandle(AnimFileHandle* handle);
// Whether the file opens as an animation of more than one frame (a GIF of
// one frame is a picture).
bool IsAnimFile(const char* fileName, const char* loaderList, const char* adapter);
bool IsIFFAnimHandle(const AnimFileHandle* handle);

}  // namespace qz
