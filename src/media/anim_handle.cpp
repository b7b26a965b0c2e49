// Anim file handles: the anim-adapter plug-ins in their loader list's order,
// then the built-in readers chosen by the first 12 bytes, then the native
// slot.
#include "media/anim_handle.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "media/avi_reader.h"
#include "media/iff_anim.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "platform/optlibs/native_backends.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

constexpr int kOpenModeRead = FILEMODE_READ | FILEMODE_ADAPTERS;

// A plug-in of the foreign calling kind is never called: each call yields 0.
bool PluginCallable(const QzPluginInfo* info) {
  return info != nullptr && info->callKind != QZ_PLUGIN_CALLKIND_FOREIGN;
}

AnimFileHandle* NewHandle(std::uint32_t type) {
  auto* h = static_cast<AnimFileHandle*>(MemAlloc(sizeof(AnimFileHandle), 1));
  // Only the type is written, yet OpenReader compares a fresh handle's decoder with NULL, so the
  // block has to arrive zeroed.
  if (h) h->type = type;
  return h;
}

// The first admitted adapter that takes the file, or NULL.
AnimFileHandle* OpenThroughPlugins(const AnimOpenRequest& request, AnimOpenResult* result, int* error) {
  for (QzPluginInfo* info : AdmittedLoaders(request.loaderList, QZ_PLUGINCAPS_ANIM)) {
    if (!PluginCallable(info) || info->OpenAnim == nullptr) continue;
    // The request carries answers back as well: the adapter writes size, frame count and alpha
    // into it. Zeroing it first means a field the adapter leaves alone reads as 0.
    QzAnimOpenRequest open{};
    open.adapter = request.adapter;
    open.flags = request.loadTransparency ? QZ_ANIMOPEN_TRANSPARENCY : 0;
    void* anim = reinterpret_cast<QzOpenAnimFunc>(info->OpenAnim)(request.fileName, &open);
    // NULL only means that this adapter declines, so the next one is asked.
    if (anim == nullptr) continue;
    AnimFileHandle* h = NewHandle(ANIMHANDLE_PLUGIN);
    if (h == nullptr) {
      // No handle exists yet to carry the opened anim, so it has to be closed here or it would
      // stay open.
      if (info->CloseAnim) reinterpret_cast<QzCloseAnimFunc>(info->CloseAnim)(anim);
      *error = ERR_MEM;
      return nullptr;
    }
    h->decoder = anim;
    // Later calls on the handle go through this block, so it must outlive the handle.
    h->plugin = info;
    result->width = static_cast<std::uint32_t>(open.width);
    result->height = static_cast<std::uint32_t>(open.height);
    result->frameCount = static_cast<std::uint32_t>(open.frameCount);
    result->hasAlpha = open.hasAlpha != 0;
    result->loaderId = info;
    return h;
  }
  return nullptr;
}

// The built-in reader of the file's format: 0 with *handle set (its decoder
// NULL when no reader took the file), or an error code.
int OpenBuiltIn(const AnimOpenRequest& request, AnimOpenResult* result, AnimFileHandle** handle) {
  const char* name = request.fileName;
  VfsHandle* file = VfsOpen(name, kOpenModeRead, request.adapter);
  if (file == nullptr) {
    SetErrorDetail(name);
    return ERR_READFILE;
  }
  if (VfsAdapterFlagBit1(file)) {  // a file adapter that cannot seek
    VfsClose(file);
    return ERR_SEEKFILE;
  }
  unsigned char magic[12];
  // Twelve bytes reach just past the type word at offset 8 in FORM and RIFF files. A shorter file
  // ends the open with an error, so the native slot isn't tried for it.
  if (VfsRead(file, magic, sizeof magic) != sizeof magic) {
    VfsClose(file);
    return ERR_READ;
  }
  std::uint32_t type = ANIMHANDLE_NONE;
  // The two container formats need both words to match, and the four size bytes between them are
  // ignored. For GIF, five bytes are compared, so the letter after the version digits doesn't
  // matter.
  if (std::memcmp(magic, "FORM", 4) == 0 && std::memcmp(magic + 8, "ANIM", 4) == 0)
    type = ANIMHANDLE_IFF;
  else if (std::memcmp(magic, "GIF87", 5) == 0 || std::memcmp(magic, "GIF89", 5) == 0)
    type = ANIMHANDLE_GIF;
  else if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "AVI ", 4) == 0)
    type = ANIMHANDLE_AVI;
  if (type == ANIMHANDLE_NONE) {
    // An unknown format isn't an error here. The handle without a decoder tells OpenReader to try
    // the native slot.
    VfsClose(file);
    *handle = NewHandle(ANIMHANDLE_NONE);
    return *handle ? 0 : ERR_MEM;
  }
  result->loaderId = kLoaderInbuilt;
  AnimFileHandle* h = NewHandle(type);
  // The test above consumed 12 bytes, so the file is rewound for the reader to start at the
  // beginning.
  if (h == nullptr || VfsSeek(file, 0, SEEK_FROM_START) < 0) {
    VfsClose(file);
    MemFree(h);
    return h ? ERR_READ : ERR_MEM;
  }
  // Each reader owns the file from here and closes it when it refuses.
  if (type == ANIMHANDLE_GIF) {
    GifOpenOptions options;
    options.maskMode2 = request.loadTransparency;
    h->decoder = OpenGIFDecoder(file, options, &result->width, &result->height, &result->frameCount);
  } else if (type == ANIMHANDLE_AVI) {
    int refusal = 0;
    h->decoder = OpenAVIReader(file, &result->width, &result->height, &result->frameCount, &refusal);
    // A refusal code ends the whole open, while a NULL decoder without one still lets the native
    // slot try the file.
    if (refusal != 0) {
      MemFree(h);
      *result = AnimOpenResult{};
      return refusal;
    }
  } else {
    h->decoder = OpenIFFAnim(file, request.deinterlace, &result->width, &result->height, &result->frameCount,
                             request.loadTransparency);
  }
  *handle = h;
  return 0;
}

// Whatever reads the file, one frame is no larger than a picture may be;
// an anim whose frames are all kept at once gets that budget for all of
// them, so a few bytes that declare a large screen and many small frames
// are refused before any frame is decoded.
bool WithinFrameBudget(const AnimOpenResult& facts, bool holdAllFrames) {
  return FramesFitAnimBudget(facts.width, facts.height, holdAllFrames ? facts.frameCount : 1);
}

int OpenReader(const AnimOpenRequest& request, AnimFileHandle** handle, AnimOpenResult* result) {
  *result = AnimOpenResult{};
  ApplyLoaderSpec(request.loaderList, QZ_PLUGINCAPS_ANIM);
  int error = 0;
  AnimFileHandle* h = OpenThroughPlugins(request, result, &error);
  // A NULL handle alone could mean that no adapter took the file; the separate error tells a lack
  // of memory apart from that.
  if (error) return error;
  if (h) {
    *handle = h;
    return 0;
  }
  // When the list leaves out the built-in readers, an empty handle is made instead, so the native
  // step below finds the same state in both cases.
  if (MatchLoaderSpec(request.loaderList, "inbuilt", true)) {
    if (int err = OpenBuiltIn(request, result, &h)) return err;
  } else if ((h = NewHandle(ANIMHANDLE_NONE)) == nullptr) {
    return ERR_MEM;
  }
  if (h->decoder == nullptr) {
    void* native = nullptr;
    if (MatchLoaderSpec(request.loaderList, "native", true) && NativeAnimOpen(request.fileName, &native) &&
        native != nullptr) {
      // The handle is reused whatever type it had: a file recognised as GIF whose reader declined
      // becomes a native one here, and the loader noted for the built-in attempt is overwritten.
      h->decoder = native;
      h->type = ANIMHANDLE_NATIVE;
      result->loaderId = kLoaderNative;
    } else {
      // With no decoder there is nothing to close, so freeing the handle is enough.
      MemFree(h);
      *result = AnimOpenResult{};
      SetErrorDetail(request.fileName);
      return ERR_OPENANIM2;
    }
  }
  *handle = h;
  return 0;
}

}  // namespace

bool FramesFitAnimBudget(std::uint64_t width, std::uint64_t height, std::uint64_t frameCount) {
  const std::uint64_t pixels = width * height;  // each below 2^32, so no wrap
  if (pixels > kMaxImagePixels) return false;
  // Dividing the limit avoids a product with the frame count that could overflow, and the zero
  // test guards the division. If the limit were 1000 pixels, a 20 x 10 frame would take 200, so 5
  // frames would fit and a sixth would not.
  return pixels == 0 || frameCount <= kMaxImagePixels / pixels;
}

int OpenAnimHandle(const AnimOpenRequest& request, AnimFileHandle** handle, AnimOpenResult* result) {
  if (int err = OpenReader(request, handle, result)) return err;
  // Whichever reader took the file, its frames are refused at the header
  // when no bitmap could hold them, before any frame is decoded.
  int err = CheckImageSides(result->width, result->height);
  // The budget is checked only when the sides passed, so the first error found is the one
  // returned.
  if (err == 0 && !WithinFrameBudget(*result, request.holdAllFrames)) err = ERR_MEM;
  if (err != 0) {
    // The reader is already open at this point, so it needs the full close and not just MemFree.
    CloseAnimHandle(*handle);
    *handle = nullptr;
    *result = AnimOpenResult{};
    return err;
  }
  return 0;
}

std::uint32_t* AnimHandleLoadFrame(AnimFileHandle* handle, int index, bool loadAlpha, bool* transparency) {
  // Readers that report no transparency, such as the AVI one, leave this false.
  bool flag = false;
  std::uint32_t* frame = nullptr;
  switch (handle->type) {
    case ANIMHANDLE_IFF:
      frame = ReadIFFAnimFrame(static_cast<IffAnimDecoder*>(handle->decoder), index, &flag);
      break;
    case ANIMHANDLE_GIF: frame = ReadGIFFrame(static_cast<GifDecoder*>(handle->decoder), index, &flag); break;
    case ANIMHANDLE_AVI: frame = ReadAVIFrame(static_cast<AviReader*>(handle->decoder), index); break;
    case ANIMHANDLE_NATIVE: NativeAnimLoadFrame(handle->decoder, index, nullptr); break;
    case ANIMHANDLE_PLUGIN:
      if (PluginCallable(handle->plugin) && handle->plugin->LoadFrame) {
        QzAnimFrameRequest r{};
        r.loadAlpha = loadAlpha ? 1 : 0;
        r.handleFlags = handle->flags ? 1 : 0;
        frame = reinterpret_cast<QzLoadFrameFunc>(handle->plugin->LoadFrame)(handle->decoder, index, &r);
        flag = r.transparency != 0;
      }
      break;
    default: break;
  }
  // Without a frame the answer is false even if the reader set the flag, so callers can't act on
  // transparency of a missing buffer.
  if (transparency) *transparency = frame != nullptr && flag;
  return frame;
}

int AnimHandleFrameDelay(AnimFileHandle* handle, int index) {
  switch (handle->type) {
    case ANIMHANDLE_IFF: return GetIFFAnimDelay(static_cast<IffAnimDecoder*>(handle->decoder), index);
    case ANIMHANDLE_GIF: {
      const int ms = GetGIFFrameDelay(static_cast<GifDecoder*>(handle->decoder), index);
      // A negative delay is turned into 0, so -1 gives 0 and 40 stays 40.
      return ms > 0 ? ms : 0;
    }
    case ANIMHANDLE_AVI: return GetAVIFrameDelay(static_cast<AviReader*>(handle->decoder), index);
    case ANIMHANDLE_NATIVE: return NativeAnimQuery(handle->decoder, index);
    case ANIMHANDLE_PLUGIN:
      if (PluginCallable(handle->plugin) && handle->plugin->GetFrameDelay)
        return static_cast<int>(
            reinterpret_cast<QzGetFrameDelayFunc>(handle->plugin->GetFrameDelay)(handle->decoder, index));
      return 0;
    default: return 0;
  }
}

void AnimHandleReleaseFrame(AnimFileHandle* handle, std::uint32_t* frame) {
  if (frame == nullptr) return;
  if (handle->type == ANIMHANDLE_PLUGIN) {
    if (PluginCallable(handle->plugin) && handle->plugin->FreeFrame)
      reinterpret_cast<QzFreeFrameFunc>(handle->plugin->FreeFrame)(frame);
    // The return keeps a plug-in's buffer away from MemFree, which is for the frames of the other
    // readers.
    return;
  }
  MemFree(frame);
}

void CloseAnimHandle(AnimFileHandle* handle) {
  if (handle == nullptr) return;
  // The decoder is closed while the handle still exists, since type, decoder and plugin are read
  // from it. A handle of type ANIMHANDLE_NONE has only itself to free.
  switch (handle->type) {
    case ANIMHANDLE_IFF: CloseIFFAnim(static_cast<IffAnimDecoder*>(handle->decoder)); break;
    case ANIMHANDLE_GIF: CloseGIFDecoder(static_cast<GifDecoder*>(handle->decoder)); break;
    case ANIMHANDLE_AVI: CloseAVIReader(static_cast<AviReader*>(handle->decoder)); break;
    case ANIMHANDLE_NATIVE: NativeAnimClose(handle->decoder); break;
    case ANIMHANDLE_PLUGIN:
      if (PluginCallable(handle->plugin) && handle->plugin->CloseAnim)
        reinterpret_cast<QzCloseAnimFunc>(handle->plugin->CloseAnim)(handle->decoder);
      break;
    default: break;
  }
  MemFree(handle);
}

bool IsAnimFile(const char* fileName, const char* loaderList, const char* adapter) {
  AnimOpenRequest request;
  request.fileName = fileName;
  request.loaderList = loaderList;
  request.adapter = adapter;
  // Only the size of one frame has to fit, so a long anim that couldn't be held in memory whole is
  // still recognised.
  request.holdAllFrames = false;
  AnimFileHandle* handle = nullptr;
  AnimOpenResult facts;
  if (OpenAnimHandle(request, &handle, &facts) != 0) return false;
  // The frame count matters only for GIF: an AVI with a single frame still counts as an anim.
  const bool anim = !(handle->type == ANIMHANDLE_GIF && facts.frameCount < 2);
  CloseAnimHandle(handle);
  return anim;
}

bool IsIFFAnimHandle(const AnimFileHandle* handle) {
  return handle != nullptr && handle->type == ANIMHANDLE_IFF;
}

}  // namespace qz
