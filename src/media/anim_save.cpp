// Saving anims and anim streams: frames become ARGB words (alpha folded
// in) and go to the GIF writer, quantised to a palette, to the AVI writer,
// or to the plug-in anim saver that registered the format number (as ARGB
// words or quantised, as its format entry asks).
#include "media/anim_save.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "graphics/brush.h"
#include "graphics/layers.h"
#include "media/avi_writer.h"
#include "media/anim_state.h"
#include "pictures/pictures.h"
#include "loaders/loader_lists.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/quantise.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The open writer of one file.
struct AnimWriter {
  std::int32_t format = ANMFMT_GIF;
  std::int32_t width = 0, height = 0;
  GifWriter* gif = nullptr;
  AviWriter* avi = nullptr;
  // A plug-in saver: its stream, the plug-in and its format table, whether
  // frames go as pens, and whether alpha may be handed on.
  void* stream = nullptr;
  QzPluginInfo* plugin = nullptr;
  const QzSaverRecord* formats = nullptr;
  bool paletteFrames = false;
  bool alpha = false;
};

// A plug-in of the foreign calling kind is never called: each call yields 0.
bool PluginCallable(const QzPluginInfo* info) {
  return info != nullptr && info->callKind != QZ_PLUGIN_CALLKIND_FOREIGN;
}

// The first enabled anim-saver plug-in, in load order, whose format table
// holds the format number: its stream opened. ERR_UNKNOWNANMOUT when none
// has it, ERR_SAVERALPHA for alpha the entry cannot store, ERR_SAVEANIM
// when the plug-in opens no stream.
int OpenPluginSaver(const char* file, const AnimSaveOptions& o, AnimWriter* w) {
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next) {
    QzPluginInfo* info = node->record != nullptr ? node->record->info : nullptr;
    if (info == nullptr || !(info->capabilities & QZ_PLUGINCAPS_SAVEANIM) || info->disabled) continue;
    const auto* formats = static_cast<const QzSaverRecord*>(info->animSaverFormats);
    for (const QzSaverRecord* f = formats; f != nullptr && f->formatId != 0; ++f) {
      if (f->formatId != w->format) continue;
      if (o.useAlpha && !(f->flags & QZ_ANIMSAVER_ALPHA)) return ERR_SAVERALPHA;
      w->plugin = info;
      w->formats = formats;
      w->paletteFrames = !(f->flags & QZ_ANIMSAVER_TRUECOLOR);
      w->alpha = (f->flags & QZ_ANIMSAVER_ALPHA) != 0;
      const intptr_t mode =
          (o.useAlpha ? QZ_ANIMSTREAM_ALPHA : 0) | (w->paletteFrames ? QZ_ANIMSTREAM_PALETTE : 0);
      if (PluginCallable(info) && info->BeginAnimStream != nullptr)
        w->stream = reinterpret_cast<QzBeginAnimStreamFunc>(info->BeginAnimStream)(file, w->width, w->height,
                                                                                   mode, o.quality, o.fps);
      return w->stream != nullptr ? 0 : ERR_SAVEANIM;
    }
  }
  return ERR_UNKNOWNANMOUT;
}

// The name without its folders, the AVI's title.
const char* FilePart(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash != nullptr ? slash + 1 : file;
}

int OpenWriter(const char* file, std::int32_t width, std::int32_t height, std::int32_t format,
               const AnimSaveOptions& o, AnimWriter* w) {
  *w = AnimWriter{};
  w->format = format;
  w->width = width;
  w->height = height;
  if (format != ANMFMT_GIF && format != ANMFMT_MJPEG) return OpenPluginSaver(file, o, w);
  // Neither built-in writer stores an alpha channel.
  if (o.useAlpha) return ERR_SAVERALPHA;
  if (format == ANMFMT_GIF) return OpenGIFWriter(file, width, height, &w->gif);
  return StartAVIWriter(file, o.fps, width, height, o.quality, FilePart(file), &w->avi);
}

int CloseWriter(AnimWriter* w) {
  int err = 0;
  if (w->gif != nullptr) err = CloseGIFWriter(w->gif);
  if (w->avi != nullptr) err = FinishAVIWriter(w->avi);
  if (w->stream != nullptr && PluginCallable(w->plugin) && w->plugin->FinishAnimStream != nullptr)
    reinterpret_cast<QzFinishAnimStreamFunc>(w->plugin->FinishAnimStream)(w->stream);
  w->gif = nullptr;
  w->avi = nullptr;
  w->stream = nullptr;
  return err;
}

// A frame request to the plug-in saver: 0 or ERR_SAVEANIM.
int HandToPlugin(AnimWriter* w, QzAnimSaverFrame* request) {
  const bool written =
      PluginCallable(w->plugin) && w->plugin->WriteAnimFrame != nullptr &&
      reinterpret_cast<QzWriteAnimFrameFunc>(w->plugin->WriteAnimFrame)(w->stream, request, w->formats) != 0;
  return written ? 0 : ERR_SAVEANIM;
}

// One frame of the writer's size. `hasAlpha`: the frame's ARGB words carry
// an alpha plane's values.
int WriteFrame(AnimWriter* w, const std::uint32_t* argb, bool hasAlpha, std::int32_t delay,
               const AnimSaveOptions& o) {
  if (w->avi != nullptr) return AddAVIFrame(w->avi, argb, w->width);
  QzAnimSaverFrame request{};
  request.delay = delay;
  request.format = w->format;
  if (w->stream != nullptr && !w->paletteFrames) {
    request.pixels = argb;
    request.bytesPerRow = intptr_t{w->width} * 4;
    request.flags = hasAlpha && w->alpha ? QZ_ANIMFRAME_ALPHA : 0;
    return HandToPlugin(w, &request);
  }
  const std::size_t count = static_cast<std::size_t>(w->width) * static_cast<std::size_t>(w->height);
  MemPtr<std::uint8_t[]> pens = MemAllocPtr<std::uint8_t[]>(count, 0);
  if (!pens) return ERR_MEM;
  std::uint32_t palette[256] = {};
  std::int32_t colours = o.colours;
  std::int32_t keyIndex = -1;
  const bool key = o.transparentColor != kAnimNoKey;
  // Without a key colour one GIF entry stays free for the pixels an
  // optimised frame leaves unchanged.
  const int reserve = w->gif != nullptr && !key && o.optimise ? 1 : 0;
  if (!QuantizeToPalette(argb, PIXFMT_BGRA32, 4, w->width, w->height, PixelPitch(w->width), pens.get(),
                         palette, &colours, key ? std::int64_t{o.transparentColor & 0xFFFFFF} : -1, reserve,
                         o.dither ? 1 : 0, &keyIndex))
    return ERR_MEM;
  if (w->stream != nullptr) {
    request.pixels = pens.get();
    request.palette = palette;
    request.bytesPerRow = w->width;
    request.colors = colours;
    if (key && keyIndex >= 0) {
      request.transparentPen = keyIndex;
      request.flags = QZ_ANIMFRAME_TRANSPARENT;
    }
    return HandToPlugin(w, &request);
  }
  GifFrameRequest f;
  f.indices = pens.get();
  f.palette = palette;
  f.colours = colours;
  f.delayMs = delay;
  f.transparentIndex = key ? keyIndex : -1;
  f.optimise = o.optimise;
  // Unchanged pixels may only become transparent through the entry kept free.
  f.unchangedTransparent = reserve != 0;
  return WriteGIFFrame(w->gif, f);
}

}  // namespace

struct AnimStream {
  ObjectHeader header;  // type OBJ_ANIMSTREAM
  AnimWriter writer;
  bool useAlpha = false;
};

namespace {

int FindStream(ObjectID id, AnimStream** out) {
  for (ObjectHeader* h = AnimLib().streams; h != nullptr; h = h->next) {
    if (ObjectIdOf(h) == id) {
      *out = reinterpret_cast<AnimStream*>(h);
      return 0;
    }
  }
  *out = nullptr;
  return ObjectNotFound(id, ERR_FINDANIMSTREAM);
}

int CloseStream(AnimStream* s) {
  UnlinkFromObjectList(&AnimLib().streams, &s->header);
  const int err = CloseWriter(&s->writer);
  s->~AnimStream();
  MemFree(s);
  return err;
}

}  // namespace

int CheckAnimSaveOptions(const AnimSaveOptions& o) {
  if (o.colours < 2 || o.colours > 256) return ERR_WRONGUSAGE;
  if (o.useAlpha && o.transparentColor != kAnimNoKey) return ERR_MASKNALPHA;
  return 0;
}

int SaveAnimObject(AnimNode* anim, const char* file, std::int32_t format, const AnimSaveOptions& o) {
  if (int err = CheckAnimSaveOptions(o)) return err;
  AnimWriter w;
  if (int err = OpenWriter(file, anim->width, anim->height, format, o, &w)) return err;
  int err = 0;
  for (std::int32_t i = 0; i < anim->frameCount && err == 0; ++i) {
    AnimFramePlanes p;
    if ((err = GetAnimFrameBitmaps(anim, i, false, false, &p)) != 0) break;
    std::uint32_t* argb = BitmapSetToARGB(p.bitmap, p.mask, p.alpha, 0, 0, anim->width, anim->height);
    const bool hasAlpha = p.alpha != nullptr;
    FreeAnimFramePlanes(&p);
    if (argb == nullptr) {
      err = ERR_MEM;
      break;
    }
    err = WriteFrame(&w, argb, hasAlpha, GetAnimFrameDelay(anim, i), o);
    MemFree(argb);
  }
  const int closed = CloseWriter(&w);
  return err != 0 ? err : closed;
}

int BeginAnimStreamObject(ObjectID* id, const char* file, std::int32_t width, std::int32_t height,
                          std::int32_t format, const AnimSaveOptions& o) {
  if (file == nullptr || file[0] == '\0' || width <= 0 || height <= 0) return ERR_WRONGUSAGE;
  if (id->pointer == nullptr && id->number != 0) {
    AnimStream* old = nullptr;
    if (FindStream(*id, &old) == 0) CloseStream(old);
  }
  AnimWriter w;
  if (int err = OpenWriter(file, width, height, format, o, &w)) return err;
  void* block = MemAlloc(sizeof(AnimStream), 1);
  if (block == nullptr) {
    CloseWriter(&w);
    return ERR_MEM;
  }
  auto* s = new (block) AnimStream{};
  s->writer = w;
  s->useAlpha = o.useAlpha;
  s->header.type = OBJ_ANIMSTREAM;
  s->header.idNumber = id->number;
  s->header.idPointer = id->number == 0 && id->pointer == nullptr ? s : id->pointer;
  *id = ObjectIdOf(&s->header);
  AppendToObjectList(&AnimLib().streams, &s->header);
  return 0;
}

int WriteAnimStreamFrame(VmState* state, ObjectID streamId, ObjectID brushId, const AnimSaveOptions& o) {
  if (o.colours < 2 || o.colours > 256) return ERR_WRONGUSAGE;
  AnimStream* s = nullptr;
  if (int err = FindStream(streamId, &s)) return err;
  if (s->useAlpha && o.transparentColor != kAnimNoKey) return ERR_MASKNALPHA;
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, brushId, &b, FB_RASTER_ONLY)) return err;
  const std::int32_t fw = s->writer.width, fh = s->writer.height;
  const std::int32_t x = ResolveSpecialX(o.x, b->width, fw, 0.0),
                     y = ResolveSpecialY(o.y, b->height, fh, 0.0);
  MemPtr<std::uint32_t[]> brush(BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height));
  if (!brush) return ERR_MEM;
  if (x == 0 && y == 0 && b->width == fw && b->height == fh)
    return WriteFrame(&s->writer, brush.get(), b->alpha != nullptr, o.delay, o);
  // A frame of the transparency colour (0 without one) with the brush's
  // rectangle, clipped to the frame, copied in.
  const std::size_t count = static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh);
  MemPtr<std::uint32_t[]> frame = MemAllocPtr<std::uint32_t[]>(count * sizeof(std::uint32_t), 0);
  if (!frame) return ERR_MEM;
  const std::uint32_t fill = o.transparentColor != kAnimNoKey ? o.transparentColor & 0xFFFFFF : 0;
  std::fill(frame.get(), frame.get() + count, fill);
  const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + b->width, fw);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + b->height, fh);
  for (std::int64_t row = top; row < bottom && left < right; ++row) {
    const std::uint32_t* from = brush.get() + (row - y) * b->width + (left - x);
    std::copy(from, from + (right - left), frame.get() + row * fw + left);
  }
  return WriteFrame(&s->writer, frame.get(), b->alpha != nullptr, o.delay, o);
}

int FinishAnimStreamObject(ObjectID id) {
  AnimStream* s = nullptr;
  if (int err = FindStream(id, &s)) return err;
  return CloseStream(s);
}

void FreeAnimStreams() {
  while (AnimLib().streams != nullptr) CloseStream(reinterpret_cast<AnimStream*>(AnimLib().streams));
}

ObjectHeader** AnimStreamListHead() { return &AnimLib().streams; }

}  // namespace qz
