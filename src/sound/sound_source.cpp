/*
 * Opens a sound file, a plug-in stream or a script-fed queue as a SoundSource and hands out its
 * frames through one read call. OpenSoundSource asks the plug-ins first and then the built-in
 * readers, and records the winner in `type`, on which reading, seeking, naming and closing branch.
 * The read functions deliver from `position` without moving it; ReadSourceFrames advances it
 * afterwards. Custom streams are filled by QueueStreamFrames and drained by ReadCustom, which
 * share a queue guarded by queueMutex and per-block atomics. LoadSamplePCM and OpenMusicStream
 * build on this, the latter turning a Protracker file into a loaded module instead of a source.
 */
#include "sound/sound_source.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/files.h"
#include "loaders/loader_lists.h"
#include "runtime/errors.h"
#include "sound/protracker.h"
#include "sound/sound_clock.h"
#include "sound/sound_readers.h"

namespace qz {

namespace {

constexpr int kOpenModeRead = FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_SEEKREAD;
// Enough to reach the Protracker tag: four bytes at offset 1080 end at 1084.
constexpr int kDetectBytes = 1084;

// The report shows the file part of the name.
int FailWithName(int err, const char* name) {
  SetErrorDetail(name);
  return err;
}

// `got` is tested before each comparison because the bytes of `head` past it were never written,
// and a failed read may make it negative. The result 0 means no match, and ReaderForType turns it
// into null.
int DetectType(const unsigned char* head, std::int64_t got) {
  if (got >= 12 && std::memcmp(head, "FORM", 4) == 0) {
    if (std::memcmp(head + 8, "8SVX", 4) == 0) return SOURCE_8SVX;
    if (std::memcmp(head + 8, "16SV", 4) == 0) return SOURCE_16SV;
  }
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
    return SOURCE_WAVE;
  if (got >= kDetectBytes && std::memcmp(head + 1080, "M.K.", 4) == 0) return SOURCE_PROTRACKER;
  return 0;
}

// The built-in readers: true when one of them took the file.
bool OpenBuiltIn(SoundSource* s, const char* name, const char* adapter, int* error) {
  // *error is set only when the file cannot be opened. A file that opens but is refused leaves it
  // alone, which lets OpenSoundSource tell the two failures apart.
  VfsHandle* file = VfsOpen(name, kOpenModeRead, adapter);
  if (!file) {
    *error = ERR_READFILE;
    return false;
  }
  unsigned char head[kDetectBytes];
  const std::int64_t got = VfsRead(file, head, sizeof head);
  const int type = DetectType(head, got);
  // The readers' open functions work through s->file, so it must be set before one is called.
  s->file = file;
  // No reader serves this type: the handle stays open in the source, and OpenMusicStream later
  // loads the whole module through it.
  if (type == SOURCE_PROTRACKER) {
    s->type = type;
    s->seekable = 0;
    return true;
  }
  if (const SoundReader* reader = ReaderForType(type)) {
    if (reader->open(s)) {
      s->type = type;
      // Parsing the header moved the file without recording where it ended up. No data offset
      // equals -1, so the first ReadFramesAt is forced to seek.
      s->fileAt = -1;
      s->seekable = VfsAdapterFlagBit1(file) ? 0 : 1;
      // ClampToFile returns before setting the size when the file's length is unknown, so the size
      // is worked out here for both cases.
      s->size = s->frames * s->bytesPerFrame;
      return true;
    }
  }
  // The handle is cleared as well as closed, so the refused source keeps no pointer to a closed
  // file.
  VfsClose(file);
  s->file = nullptr;
  return false;
}

// Makes `frame` the new start of the playing time. At a rate of 44100, frame 66150 is 1500000
// microseconds, stored as 1 second and 500000 micros. A zero playStartUs makes SourcePositionMs
// report this base alone.
void ResetPosition(SoundSource* s, std::int64_t frame) {
  s->position = frame;
  const std::int64_t us = s->rate > 0 ? frame * 1000000 / s->rate : 0;
  s->seekBase.seconds = static_cast<std::uint32_t>(us / 1000000);
  s->seekBase.micros = static_cast<std::uint32_t>(us % 1000000);
  s->playStartUs = 0;
}

// The blocks were built with placement new, so each needs an explicit destructor call before its
// memory is freed. Their sample data lie in the same allocation and go with them. Nothing is
// locked here; that is left to the caller.
void FreeCustomBlocks(CustomStream* c) {
  while (ExecNode* node = RemHead(&c->queue)) {
    auto* buffer = reinterpret_cast<StreamBuffer*>(node);
    buffer->~StreamBuffer();
    MemFree(buffer);
  }
}

// Silence of the stream's format: 128 for unsigned 8-bit data, else 0.
void FillSilence(const SoundSource* s, unsigned char* out, std::int64_t frames) {
  const bool unsignedBytes = s->bits == 8 && !(s->flags & SOUNDFLAG_SIGNED);
  std::memset(out, unsignedBytes ? 128 : 0, static_cast<std::size_t>(frames * s->bytesPerFrame));
}

// Fills `out` from the first unfinished blocks of the queue, crossing from one to the next. With
// 256 frames wanted and 100 left in the current block, the first pass copies 100 and marks the
// block done, and the second takes 156 from the next one.
std::int64_t ReadCustom(SoundSource* s, unsigned char* out, std::int64_t wanted, int* end) {
  CustomStream* c = s->custom;
  const int bpf = s->bytesPerFrame;
  std::int64_t copied = 0;
  while (copied < wanted) {
    StreamBuffer* current = nullptr;
    {
      MutexLock lock(&c->queueMutex);
      // The list ends in a sentinel whose succ is null and which is no StreamBuffer; on an empty
      // queue head is that sentinel and the loop does not run.
      for (ExecNode* n = c->queue.head; n->succ; n = n->succ) {
        auto* b = reinterpret_cast<StreamBuffer*>(n);
        if (!b->done.load(std::memory_order_acquire)) {
          current = b;
          break;
        }
      }
    }
    // A dry queue plays silence and keeps the stream running.
    if (!current) {
      // The silence counts as delivered: with 600 of 1024 frames copied, 424 silent ones follow
      // and 1024 is returned, so the caller's position moves on by all of them.
      FillSilence(s, out + copied * bpf, wanted - copied);
      return wanted;
    }
    // A block without data is the end mark. It is not marked done, so later reads stop here again
    // until the queue is cleared.
    if (!current->data) {
      *end = 1;
      return copied;
    }
    const std::int64_t at = current->readPos.load(std::memory_order_relaxed);
    const std::int64_t n = std::min(wanted - copied, current->frames - at);
    std::memcpy(out + copied * bpf, current->data + at * bpf, static_cast<std::size_t>(n * bpf));
    copied += n;
    current->readPos.store(at + n, std::memory_order_relaxed);
    // This must come after the copy: QueueStreamFrames may free a block as soon as it sees `done`.
    // The release here pairs with its acquire there.
    if (at + n >= current->frames) current->done.store(1, std::memory_order_release);
  }
  return copied;
}

// Guards the calls through a plug-in's function pointers; a null plug-in or one of the foreign
// call kind is not called.
bool PluginServes(const QzPluginInfo* info) {
  return info != nullptr && info->callKind != QZ_PLUGIN_CALLKIND_FOREIGN;
}

// Step one of the open: the sound plug-ins the loader list admits, in the
// order they joined. The first stream a plug-in opens ends the search:
// *opened set and the source set up. Its bit size
// is left to the sample and music paths, which refuse sizes other than 8
// and 16 bits (ERR_8OR16BITONLY); a stream of other than one or two
// channels, or without a usable rate, has frames no reader of the source
// can size, and is closed again: ERR_OPENSOUND2.
int OpenThroughPlugins(SoundSource* s, const char* name, const char* loaderList, const char* adapter,
                       int subsong, bool* opened) {
  *opened = false;
  for (QzPluginInfo* info : AdmittedLoaders(loaderList, QZ_PLUGINCAPS_SOUND)) {
    // These three functions are required. SeekStream and GetFormatName are optional and are tested
    // where they are used.
    if (!PluginServes(info) || !info->OpenStream || !info->StreamSamples || !info->CloseStream) continue;
    QzSoundRequest request{};
    request.subsong = subsong;
    request.subsongs = 1;
    request.adapter = adapter;
    void* stream = reinterpret_cast<QzOpenStreamFunc>(info->OpenStream)(name, &request);
    if (!stream) continue;
    // The upper limit on the rate keeps the cast to int below in range.
    const bool sized = (request.channels == 1 || request.channels == 2) && request.bits >= 0 &&
                       request.bits <= 64 && request.rate > 0 && request.rate <= 0x7FFFFFFF;
    if (!sized) {
      reinterpret_cast<QzCloseStreamFunc>(info->CloseStream)(stream);
      return ERR_OPENSOUND2;
    }
    s->type = SOURCE_PLUGIN;
    s->plugin = info;
    s->pluginStream = stream;
    s->channels = static_cast<int>(request.channels);
    s->bits = static_cast<int>(request.bits);
    s->rate = static_cast<int>(request.rate);
    s->bytesPerFrame = s->channels * s->bits / 8;
    // -1 stands for an unknown length, in frames and in bytes alike. Such a stream has no
    // duration, and LoadSamplePCM refuses it.
    s->frames = request.frames > 0 ? request.frames : -1;
    s->size = s->frames > 0 ? s->frames * s->bytesPerFrame : -1;
    // Only the byte order and sign flags are taken over from the plug-in; 16-bit data then count
    // as signed whatever it reported.
    s->flags = static_cast<std::uint32_t>(request.flags) & (SOUNDFLAG_BIGENDIAN | SOUNDFLAG_SIGNED);
    if (s->bits == 16) s->flags |= SOUNDFLAG_SIGNED;
    s->seekable = (request.flags & QZ_SOUNDREQ_SEEKABLE) != 0;
    s->subsongs = request.subsongs > 0 ? static_cast<int>(request.subsongs) : 1;
    *opened = true;
    return 0;
  }
  // No plug-in took the file, which is not an error: *opened stays false and the caller goes on to
  // the built-in readers.
  return 0;
}

// A short delivery counts as the end even when the plug-in did not say so, and a negative count
// becomes 0.
std::int64_t ReadPlugin(SoundSource* s, unsigned char* out, std::int64_t wanted, int* end) {
  const auto* info = static_cast<const QzPluginInfo*>(s->plugin);
  if (!PluginServes(info)) {
    *end = 1;
    return 0;
  }
  QzStreamRequest request{out, static_cast<intptr_t>(wanted), 0, 0};
  reinterpret_cast<QzStreamSamplesFunc>(info->StreamSamples)(s->pluginStream, &request);
  // A plug-in that claims more than it was asked for delivers no more than that.
  const std::int64_t got = std::clamp<std::int64_t>(request.written, 0, wanted);
  *end = request.end != 0 || got < wanted;
  return got;
}

}  // namespace

// Returns 0 with a source in *out that the caller must give to CloseSoundSource, or an error code
// with *out null. *loaderId is the plug-in that took the file and stays null for a built-in
// reader.
int OpenSoundSource(const char* name, const char* loaderList, const char* adapter, int subsong,
                    int streamFlag, SoundSource** out, void** loaderId) {
  *out = nullptr;
  if (loaderId) *loaderId = nullptr;
  auto owned = MemAllocPtr<SoundSource>(sizeof(SoundSource), 1);
  if (!owned) return ERR_MEM;
  SoundSource* s = owned.get();
  s->streamFlag = streamFlag;
  s->seekable = 1;
  s->subsongs = 1;
  bool opened = false;
  if (int err = OpenThroughPlugins(s, name, loaderList, adapter, subsong, &opened))
    return FailWithName(err, name);
  if (opened) {
    if (loaderId) *loaderId = s->plugin;
  } else if (MatchLoaderSpec(loaderList, "inbuilt", true)) {
    int error = 0;
    opened = OpenBuiltIn(s, name, adapter, &error);
    // A zero `error` means the file was opened but not recognised, and falls through to
    // ERR_OPENSOUND2 below.
    if (!opened && error) return FailWithName(error, name);
  }
  // The native loader of this platform recognises no file, so whatever the
  // built-in readers refused stays refused.
  if (!opened) return FailWithName(ERR_OPENSOUND2, name);
  // The sample and music paths read a negative code as a bit size they cannot play.
  s->format = SourceFormatCode(s->bits, s->channels, s->flags);
  *out = owned.release();
  return 0;
}

// The custom queue is emptied without taking its mutex, which is then destroyed, so no other
// thread may still be using the source.
void CloseSoundSource(SoundSource* s) {
  if (!s) return;
  if (s->file) VfsClose(s->file);
  if (s->type == SOURCE_PLUGIN && PluginServes(static_cast<const QzPluginInfo*>(s->plugin))) {
    reinterpret_cast<QzCloseStreamFunc>(static_cast<const QzPluginInfo*>(s->plugin)->CloseStream)(
        s->pluginStream);
  }
  if (s->custom) {
    FreeCustomBlocks(s->custom);
    DestroyMutex(&s->custom->queueMutex);
    MemFree(s->custom);
  }
  MemFree(s->conversion);
  MemFree(s);
}

const char* SourceFormatName(const SoundSource* s) {
  if (const SoundReader* reader = ReaderForType(s->type)) return reader->name;
  if (s->type == SOURCE_CUSTOM) return "Custom stream";
  if (s->type == SOURCE_PROTRACKER) return "Protracker";
  if (s->type == SOURCE_PLUGIN) {
    const auto* info = static_cast<const QzPluginInfo*>(s->plugin);
    if (PluginServes(info) && info->GetFormatName) {
      return reinterpret_cast<QzGetFormatNameFunc>(info->GetFormatName)(s->pluginStream);
    }
  }
  return nullptr;
}

// A refused seek changes nothing and is not reported. For the built-in readers only `position`
// moves; the file itself follows at the next read, when ReadFramesAt finds that the wanted offset
// differs from fileAt.
void SeekSource(SoundSource* s, std::int64_t frame) {
  if (ReaderForType(s->type) && (frame < 0 || frame >= s->frames)) return;
  if (s->type == SOURCE_PLUGIN) {
    // A stream that cannot seek can still start over.
    const auto* info = static_cast<const QzPluginInfo*>(s->plugin);
    if (frame < 0 || (frame != 0 && !s->seekable) || !PluginServes(info) || !info->SeekStream) return;
    // A non-zero result means the plug-in did not seek, so the old position and time base are
    // kept.
    if (reinterpret_cast<QzSeekStreamFunc>(info->SeekStream)(s->pluginStream, static_cast<intptr_t>(frame)) !=
        0) {
      return;
    }
  }
  ResetPosition(s, frame);
}

// Asking for zero frames or fewer delivers nothing and does not report the end. A source with no
// read function, such as a Protracker one, reports the end at once.
std::int64_t ReadSourceFrames(SoundSource* s, void* buffer, std::int64_t frames, int* end) {
  int ended = 0;
  std::int64_t got = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  if (frames > 0) {
    if (const SoundReader* reader = ReaderForType(s->type)) {
      got = reader->read(s, out, frames, &ended);
    } else if (s->type == SOURCE_CUSTOM) {
      got = ReadCustom(s, out, frames, &ended);
    } else if (s->type == SOURCE_PLUGIN) {
      got = ReadPlugin(s, out, frames, &ended);
    } else {
      ended = 1;
    }
  }
  // This is the one place where reading advances the position; the readers count on it being
  // unchanged while they work.
  s->position += got;
  s->lastFrames = got;
  s->lastBytes = got * s->bytesPerFrame;
  if (end) *end = ended;
  return got;
}

// Adds the time since playStartUs to the base left by the last seek and wraps at the duration.
// With a base of 1500 ms, 3000 ms played and a length of 4000 ms, 4500 wraps to 500.
std::int64_t SourcePositionMs(const SoundSource* s) {
  const std::int64_t baseMs = std::int64_t{s->seekBase.seconds} * 1000 + s->seekBase.micros / 1000;
  if (s->playStartUs == 0) return baseMs;
  const std::int64_t ms = (SoundNowUs() - s->playStartUs) / 1000 + baseMs;
  // Streams without a length, and sources shorter than a millisecond, have
  // no pass to wrap in.
  const std::int64_t duration = GetSourceAttr(s, STREAMATTR_DURATION);
  return duration > 0 ? ms % duration : ms;
}

std::int64_t GetSourceAttr(const SoundSource* s, int code) {
  switch (code) {
    case STREAMATTR_DURATION:
      // Unknown length or rate gives -1; otherwise 22050 frames at 44100 give 500 ms.
      if (s->frames < 0 || s->rate <= 0) return -1;
      return s->frames * 1000 / s->rate;
    case STREAMATTR_POSITION: return SourcePositionMs(s);
    case STREAMATTR_FORMAT: return s->format;
    case STREAMATTR_RATE: return s->rate;
    case STREAMATTR_BITRATE:
      if (s->bitRate) return s->bitRate;
      // The division comes first and truncates, so the result is a multiple of 8: 44100 frames of
      // 4 bytes are 176400 bytes, 172 after dividing by 1024, and 1376 in the end.
      if (s->size > 0 && s->bytesPerFrame > 0 && s->bits > 0)
        return std::int64_t{s->rate} * s->bytesPerFrame / 1024 * 8;
      return 0;
    default: return -1;
  }
}

// Decodes a whole file into one buffer that the caller releases with FreeSamplePCM. The source is
// closed on success and failure alike, since the buffer belongs to `out`.
int LoadSamplePCM(const char* name, const char* loaderList, const char* adapter, SamplePCM* out) {
  *out = SamplePCM{};
  SoundSource* s = nullptr;
  void* loaderId = nullptr;
  if (int err = OpenSoundSource(name, loaderList, adapter, 0, 0, &s, &loaderId)) return err;
  int err = 0;
  if (s->size <= 0 || s->bytesPerFrame == 0 || s->bits == 0) {
    // An empty file is refused as well: a sample needs frames.
    err = ERR_STREAMASSAMPLE;
  } else if (s->format < 0) {
    err = ERR_8OR16BITONLY;
  } else if (!(out->data = static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(s->size), 0)))) {
    err = ERR_MEM;
  } else {
    const std::int64_t got = ReadSourceFrames(s, out->data, s->frames, nullptr);
    // The size follows the frames actually read, so a source that ends early gives a shorter
    // sample than the buffer could hold.
    out->size = got * s->bytesPerFrame;
    out->rate = s->rate;
    out->format = s->format;
    out->flags = s->flags;
    out->loaderId = loaderId;
  }
  CloseSoundSource(s);
  return err;
}

void FreeSamplePCM(SamplePCM* pcm) {
  MemFree(pcm->data);
  *pcm = SamplePCM{};
}

const char* GetSoundFormatName(const char* name, const char* loaderList, const char* adapter) {
  SoundSource* s = nullptr;
  if (OpenSoundSource(name, loaderList, adapter, 0, 0, &s, nullptr) != 0) return "Unknown";
  const char* formatName = SourceFormatName(s);
  CloseSoundSource(s);
  return formatName ? formatName : "Unknown";
}

// Gives either an open source to stream from or, for Protracker files, a module with its file
// image. On failure nothing is left for the caller to close.
int OpenMusicStream(const char* name, const char* loaderList, const char* adapter, int subsong,
                    MusicHandle* out) {
  *out = MusicHandle{};
  SoundSource* s = nullptr;
  void* loaderId = nullptr;
  if (int err = OpenSoundSource(name, loaderList, adapter, subsong, 1, &s, &loaderId)) return err;
  out->loaderId = loaderId;
  if (s->type != SOURCE_PROTRACKER) {
    // A channel plays 8 or 16 bits only; a plug-in's stream may have others.
    if (s->format < 0) {
      CloseSoundSource(s);
      *out = MusicHandle{};
      return ERR_8OR16BITONLY;
    }
    out->kind = MUSIC_STREAM;
    out->source = s;
    out->seekable = s->seekable;
    out->subsongs = s->subsongs;
    return 0;
  }
  void* image = nullptr;
  std::int64_t size = 0;
  // The load uses the handle the source already holds, so the source can be closed only
  // afterwards, and is closed whether or not the load worked.
  int err = VfsLoadFile(name, loaderList, s->file, 0, &image, &size, true, 0);
  CloseSoundSource(s);
  if (err) return err == ERR_MEM ? err : FailWithName(err, name);
  MemPtr<unsigned char[]> image8(static_cast<unsigned char*>(image));
  // A state size of 0 means the image is not a playable module, although the tag matched.
  if (ProtrackerStateSize(image8.get(), size) == 0) return FailWithName(ERR_OPENSOUND2, name);
  std::unique_ptr<ProtrackerModule> module(new (std::nothrow) ProtrackerModule);
  if (!module) return ERR_MEM;
  if (!LoadProtracker(module.get(), image8.get(), size, kModuleMixRate))
    return FailWithName(ERR_OPENSOUND2, name);
  out->kind = MUSIC_MODULE;
  // Module and image are released from their owners only here, after the last step that can fail,
  // so the early returns above free both.
  out->module = module.release();
  out->image = image8.release();
  out->imageSize = size;
  out->subsongs = 1;
  return 0;
}

// Serves both kinds of handle: the source is closed only for a stream, and a module is deleted
// before the image it was loaded from.
void CloseMusicStream(MusicHandle* music) {
  if (music->kind == MUSIC_STREAM) CloseSoundSource(music->source);
  delete music->module;
  MemFree(music->image);
  *music = MusicHandle{};
}

int CreateCustomStream(void* scriptState, int rate, int format, SoundSource** out) {
  *out = nullptr;
  if (format < SOUNDFMT_S8_MONO || format > SOUNDFMT_S16_STEREO) return ERR_WRONGUSAGE;
  auto ownedSource = MemAllocPtr<SoundSource>(sizeof(SoundSource), 1);
  auto ownedStream = MemAllocPtr<CustomStream>(sizeof(CustomStream), 1);
  if (!ownedSource || !ownedStream) return ERR_MEM;
  // The mutex is set up while both blocks still have owners, so a failure frees them. Nothing
  // after the releases below can fail.
  if (InitRecursiveMutex(&ownedStream->queueMutex) != 0) return ERR_SEMAPHORE;
  SoundSource* s = ownedSource.release();
  CustomStream* c = ownedStream.release();
  NewList(&c->queue);
  c->scriptState = scriptState;
  c->rate = rate;
  c->bits = FormatBits(format);
  c->channels = FormatChannels(format);
  c->bytesPerFrame = FormatBytesPerFrame(format);
  c->format = format;
  s->custom = c;
  s->type = SOURCE_CUSTOM;
  s->rate = rate;
  s->bits = c->bits;
  s->channels = c->channels;
  s->bytesPerFrame = c->bytesPerFrame;
  // Custom data are signed at 8 bits too, so FillSilence writes 0 for them and not 128.
  s->flags = SOUNDFLAG_SIGNED;
  s->format = format;
  // A queue has no known length, so the duration is -1 and the playing time does not wrap.
  s->size = -1;
  s->frames = -1;
  s->seekable = 0;
  s->subsongs = 1;
  s->streamFlag = 1;
  *out = s;
  return 0;
}

// Appends a copy of the frames, or an end mark when `end` is set. Header and samples share one
// allocation, with the data right behind the header. It is built before the lock is taken, which
// keeps the allocation and the copy from holding up ReadCustom.
int QueueStreamFrames(SoundSource* s, const void* data, std::int64_t frames, bool end) {
  CustomStream* c = s->custom;
  const std::int64_t bytes = end ? 0 : frames * c->bytesPerFrame;
  void* block = MemAlloc(sizeof(StreamBuffer) + static_cast<std::size_t>(bytes), 1);
  if (!block) return ERR_MEM;
  auto* b = new (block) StreamBuffer{};
  if (!end) {
    b->data = reinterpret_cast<unsigned char*>(b + 1);
    if (data) std::memcpy(b->data, data, static_cast<std::size_t>(bytes));
    b->size = bytes;
    b->frames = frames;
  }
  MutexLock lock(&c->queueMutex);
  // Played blocks are freed here and not by the reader. ReadCustom finishes blocks in queue order,
  // so the loop can stop at the first one not done.
  while (!IsListEmpty(&c->queue)) {
    auto* head = reinterpret_cast<StreamBuffer*>(c->queue.head);
    if (!head->done.load(std::memory_order_acquire)) break;
    RemoveNode(&head->node);
    head->~StreamBuffer();
    MemFree(head);
  }
  AddTail(&c->queue, &b->node);
  // An end block carries no frames, whatever count the script gave it.
  if (!end) c->queuedSoFar += frames;
  return 0;
}

// Drops the end mark along with the rest, so the stream can be fed again; `position` is left as it
// is.
void ClearCustomStream(SoundSource* s) {
  CustomStream* c = s->custom;
  MutexLock lock(&c->queueMutex);
  FreeCustomBlocks(c);
  c->queuedSoFar = 0;
}

std::int64_t CustomStreamQueuedFrames(SoundSource* s) {
  CustomStream* c = s->custom;
  std::int64_t queued = 0;
  MutexLock lock(&c->queueMutex);
  for (ExecNode* n = c->queue.head; n->succ; n = n->succ) {
    auto* b = reinterpret_cast<StreamBuffer*>(n);
    // Played blocks still in the queue add 0, as does an end mark. A finished block of 1000 frames
    // and another of 1000 read up to 400 give 600.
    queued += b->frames - b->readPos.load(std::memory_order_relaxed);
  }
  return queued;
}

}  // namespace qz
