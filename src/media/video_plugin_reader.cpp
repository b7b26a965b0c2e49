// Video-adapter plug-ins behind the one video reader interface: a reader
// handle is a small record of the plug-in and the handle its open gave.
#include "base/memory.h"
#include "media/video_reader.h"

namespace qz {

namespace {

// Adapts a plug-in's function slots to the reader calls in kPluginVideoReaderOps. OpenPluginVideo
// makes this record, and the engine passes it back as the opaque reader; each operation looks up
// its slot through `info`, casts it and calls it with `handle`. Close ends the record's life, so
// no operation may follow it. `info` is only borrowed and must outlive the record.
struct PluginVideo {
  const QzPluginInfo* info;
  void* handle;
};

PluginVideo* Of(void* reader) { return static_cast<PluginVideo*>(reader); }

// The cast is unchecked: the signature spelled out at each call must match the plug-in's function
// exactly, since a mismatch still compiles.
template <typename F>
F Slot(QzPluginFunc f) {
  return reinterpret_cast<F>(f);
}

// A missing slot behaves as a reader at its end that can do nothing.
int ReadPacket(void* r, QzVideoPacket* packet) {
  const QzPluginFunc f = Of(r)->info->NextPacket;
  // Without the slot the result must be -1, end of stream; other negative values mean "try again"
  // and could keep a caller reading forever.
  return f ? Slot<int (*)(void*, QzVideoPacket*)>(f)(Of(r)->handle, packet) : -1;
}

int DecodePicture(void* r, QzVideoPacket* packet, QzVideoPicture* picture) {
  const QzPluginFunc f = Of(r)->info->DecodeVideoFrame;
  return f ? Slot<int (*)(void*, QzVideoPacket*, QzVideoPicture*)>(f)(Of(r)->handle, packet, picture) : -1;
}

int DecodeSound(void* r, QzVideoPacket* packet, QzVideoSound* sound) {
  const QzPluginFunc f = Of(r)->info->DecodeAudioFrame;
  return f ? Slot<int (*)(void*, QzVideoPacket*, QzVideoSound*)>(f)(Of(r)->handle, packet, sound) : -1;
}

void FreePacket(void* r, QzVideoPacket* packet) {
  if (const QzPluginFunc f = Of(r)->info->FreePacket)
    Slot<void (*)(void*, QzVideoPacket*)>(f)(Of(r)->handle, packet);
}

int Seek(void* r, std::int64_t position, int byUnits) {
  const QzPluginFunc f = Of(r)->info->SeekVideo;
  return f ? Slot<int (*)(void*, std::int64_t, int)>(f)(Of(r)->handle, position, byUnits) : -1;
}

void FlushPicture(void* r) {
  if (const QzPluginFunc f = Of(r)->info->FlushVideo) Slot<void (*)(void*)>(f)(Of(r)->handle);
}

void FlushSound(void* r) {
  if (const QzPluginFunc f = Of(r)->info->FlushAudio) Slot<void (*)(void*)>(f)(Of(r)->handle);
}

void Close(void* r) {
  // The plug-in closes first because its handle is read from the record, which is freed even
  // without a CloseVideo slot.
  if (const QzPluginFunc f = Of(r)->info->CloseVideo) Slot<void (*)(void*)>(f)(Of(r)->handle);
  MemFree(r);
}

std::int64_t FrameCount(void* r) {
  const QzPluginFunc f = Of(r)->info->GetVideoFrames;
  return f ? Slot<std::int64_t (*)(void*)>(f)(Of(r)->handle) : -1;
}

const char* Name(void* r) {
  const QzPluginFunc f = Of(r)->info->GetVideoFormat;
  const char* name = f ? Slot<const char* (*)(void*)>(f)(Of(r)->handle) : nullptr;
  // Callers get an empty string, not null, when the plug-in gives no name.
  return name ? name : "";
}

}  // namespace

// Opening goes through OpenPluginVideo, which knows the plug-in.
const VideoReaderOps kPluginVideoReaderOps = {nullptr,    ReadPacket, DecodePicture, DecodeSound,
                                              FreePacket, Seek,       FlushPicture,  FlushSound,
                                              Close,      FrameCount, Name};

void* OpenPluginVideo(const QzPluginInfo* info, const char* fileName, QzVideoInfo* videoInfo) {
  if (info->OpenVideo == nullptr || info->callKind == QZ_PLUGIN_CALLKIND_FOREIGN) return nullptr;
  // Allocated before the plug-in opens the file, so a failed allocation leaves no plug-in handle
  // to close.
  MemPtr<PluginVideo> record = MemAllocPtr<PluginVideo>(sizeof(PluginVideo), 1);
  if (!record) return nullptr;
  record->info = info;
  record->handle = Slot<void* (*)(const char*, QzVideoInfo*)>(info->OpenVideo)(fileName, videoInfo);
  // A refused file leaves only the record, which MemPtr frees on return.
  if (!record->handle) return nullptr;
  return record.release();
}

}  // namespace qz
