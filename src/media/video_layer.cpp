// Videos shown by layers: the VIDEO row of the layer type table, the frame
// a layer shows (a placeholder, a grabbed frame, or the pictures of the
// video playing in it), DisplayVideoFrame and the layer commands that play,
// stop, pause, resume, seek and set the volume of a layer's video.
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "scene/pending_refresh.h"
#include "graphics/graphics.h"
#include "graphics/layers.h"
#include "media/video.h"
#include "media/video_library_state.h"
#include "media/video_player.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz {

struct VideoLayerFrame {
  LibraryImage image;  // the frame the layer shows (owned)
  VideoNode* video;    // null once the video library has gone
  BGPicNode* picture;  // the picture whose stack holds the layer
};

namespace {

void FreeImage(LibraryImage* image) {
  if (image->bitmap) BitmapFree(image->bitmap);
  if (image->mask) MaskFree(image->mask);
  if (image->alpha) AlphaFree(image->alpha);
  *image = LibraryImage{};
}

int LayerImageOf(VmState*, void* record, LibraryImage* out) {
  *out = static_cast<VideoLayerFrame*>(record)->image;
  return out->bitmap ? 0 : ERR_WRONGUSAGE;
}

// The layer goes: its video stops playing and is no longer a layer video;
// a video closed while the layer showed it is freed by the purge after.
void FreeLayerFrame(VmState*, void* record) {
  auto* f = static_cast<VideoLayerFrame*>(record);
  if (VideoNode* v = f->video) {
    v->layerFrame = nullptr;
    const int s = v->state.load();
    if (s == VIDSTATE_PLAYING || s == VIDSTATE_PAUSED || s == VIDSTATE_ENDED) StopVideoPlayback(v, false);
    v->layer = false;
  }
  FreeImage(&f->image);
  MemFree(f);
}

void PurgeClosedVideos(VmState* state) { FreePendingVideos(state); }

LayerNode* LayerOf(const VideoLayerFrame* f) {
  const LayerList* list = f->picture ? LayersOf(f->picture) : nullptr;
  for (LayerNode* l = list ? list->head : nullptr; l; l = l->next)
    if (l->type == OBJ_VIDEO && l->object == f) return l;
  return nullptr;
}

// The layer's frame changed: its cached images are made again and its area
// is recomposed where the picture is shown.
void RefreshLayerFrame(VmState* state, Display* d, VideoLayerFrame* f) {
  LayerNode* l = LayerOf(f);
  if (!l) return;
  FreeLayerCaches(l);
  if (!IsIdentityMatrix(l->display.matrix) && TransformLayerImage(state, l) != 0) return;
  if (l->hidden || !d || d->bgpic != f->picture || !d->layersOn || d->state != DISPSTATE_OPEN) return;
  const LayerRect r = GetLayerBounds(l, l->images.drawn());
  RefreshLayersRect(state, d, r.x, r.y, r.w, r.h);
}

// The drain's hand-over of a picture of a video playing in a layer.
void TakeLayerPicture(VmState* state, Display* d, PendingRefresh* r) {
  VideoNode* v = FindVideoByPlayer(static_cast<const VideoPlayer*>(r->owner));
  if (!v || !v->layerFrame || !r->bitmap) return;
  VideoLayerFrame* f = v->layerFrame;
  if (r->width != f->image.width || r->height != f->image.height) return;
  FreeImage(&f->image);
  f->image = LibraryImage{r->bitmap, nullptr, nullptr, r->width, r->height};
  r->bitmap = nullptr;
  RefreshLayerFrame(state, d, f);
}

// A record holding `image` (taken) for `v`; ERR_MEM frees the image.
int NewLayerFrame(VideoNode* v, LibraryImage* image, VideoLayerFrame** out) {
  auto* f = static_cast<VideoLayerFrame*>(MemAlloc(sizeof(VideoLayerFrame), 1));
  if (!f) {
    FreeImage(image);
    return ERR_MEM;
  }
  f->image = *image;
  *image = LibraryImage{};
  f->video = v;
  f->picture = CurrentLayerPicture();
  *out = f;
  return 0;
}

// Inserts a layer showing the record at x, y on the current picture; the
// layer owns the record from then on, and on an error it is freed.
int InsertFrameLayer(VmState* state, VideoNode* v, VideoLayerFrame* f, std::int32_t x, std::int32_t y,
                     DisplayOptions* display, EffectOptions* effect, VideoLayerPlace place = {}) {
  LibraryImageShow show;
  show.position = place.position;
  show.hidden = place.hidden;
  show.type = OBJ_VIDEO;
  show.id = ObjectIdOf(&v->header);
  show.record = f;
  show.layerOwnsRecord = true;
  show.image = f->image;
  show.x = x;
  show.y = y;
  DisplayOptions defaultDisplay;
  EffectOptions defaultEffect;
  if (!display) {
    ResetDisplayOptions(&defaultDisplay);
    display = &defaultDisplay;
  }
  if (!effect) {
    ResetEffectOptions(&defaultEffect);
    effect = &defaultEffect;
  }
  if (int err = ShowLibraryImage(state, show, display, effect)) {
    f->video = nullptr;
    FreeLayerFrame(state, f);
    return err;
  }
  v->layerFrame = f;
  v->layer = true;
  return 0;
}

// Removes the layer that shows `v` (a start that failed).
void RemoveFrameLayer(VmState* state, VideoNode* v) {
  VideoLayerFrame* f = v->layerFrame;
  if (!f) return;
  if (LayerNode* l = LayerOf(f)) RemoveLayerItem(state, f->picture, l, false, nullptr);
}

// A black frame of the video's size.
int BlackFrame(const VideoNode* v, LibraryImage* out) {
  std::vector<std::uint32_t> black;
  try {
    black.assign(static_cast<std::size_t>(v->sourceWidth) * static_cast<std::size_t>(v->sourceHeight),
                 0xFF000000u);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  *out = LibraryImage{};
  if (int err = BitmapFromARGB(black.data(), kNoKeyColor, v->sourceWidth, v->sourceHeight,
                               PixelPitch(v->sourceWidth), 0, 0, &out->bitmap, &mask, &alpha))
    return err;
  out->width = v->sourceWidth;
  out->height = v->sourceHeight;
  return 0;
}

// The frame at `ms` as an image of the video's size. The next playback
// starts there.
int GrabbedFrame(VideoNode* v, std::int64_t ms, LibraryImage* out) {
  *out = LibraryImage{};
  const std::uint32_t* pixels = nullptr;
  std::int32_t w = 0, h = 0;
  if (int err = GrabVideoFrame(v->player, ms, 1, 15, false, &pixels, &w, &h)) return err;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  if (int err = BitmapFromARGB(pixels, kNoKeyColor, w, h, PixelPitch(w), 0, 0, &out->bitmap, &mask, &alpha))
    return err;
  out->width = w;
  out->height = h;
  if (ms > 0) SeekVideoPlayer(v->player, ms);
  return 0;
}

VideoNode* LayerVideo(LayerNode* l) {
  auto* f = static_cast<VideoLayerFrame*>(l->object);
  return f ? f->video : nullptr;
}

int RunLayerCommand(VmState* state, LayerNode* layer, VideoLayerOp op) {
  VideoNode* v = LayerVideo(layer);
  if (!v) return ERR_FINDVIDEO;
  switch (op) {
    case VideoLayerOp::kPlay: return PlayVideoInLayer(state, v, -1);
    case VideoLayerOp::kStop: return StopVideoPlayback(v, false);
    case VideoLayerOp::kPause: return PauseVideoObject(v);
    case VideoLayerOp::kResume: return ResumeVideoObject(v);
    case VideoLayerOp::kSeek: return SeekVideoObject(state, v, ScriptInt32(VmCheckNumber(state, 2)));
    case VideoLayerOp::kVolume: {
      int fraction = 0;
      double volume = GetNumberOrPercent(state, 2, 64, false, &fraction);
      if (fraction) volume *= 64;
      SetVideoObjectVolume(v, VmNumberToSigned(volume));
      return 0;
    }
  }
  return ERR_WRONGUSAGE;
}

// What GetAttribute reads of a video layer is read of the video it shows.
int LayerVideoAttribute(VmState* vm, LayerNode* layer, int attribute) {
  VideoNode* v = LayerVideo(layer);
  return v != nullptr ? PushVideoAttribute(vm, v, attribute) : ERR_FINDVIDEO;
}

// InsertLayer of a video: its first frame as a layer at that place. Video
// layers came with applets of version 6.0.
int InsertVideoLayer(VmState* state, ObjectID id, int32_t position, int32_t x, int32_t y, bool hidden) {
  if (!CheckAppletVersion(6, 0)) {
    SetErrorDetail("6.0");
    return ERR_OLDAPPLET;
  }
  VideoNode* v = nullptr;
  if (int err = FindVideo(id, 0, &v)) return err;
  return DisplayVideoFrame(state, v, x, y, 0, nullptr, nullptr, VideoLayerPlace{position, hidden});
}

// A new record for a layer that a style table turns into a video layer:
// the video's first frame, the video (a clone while it plays or another
// layer shows it) bound to the record. A record the layer does not take
// frees the binding, and the purge after frees an unused clone.
int NewLayerRecord(VmState* state, ObjectID id, std::int32_t, void** record, LibraryImage* image) {
  VideoNode* v = nullptr;
  if (int err = FindVideo(id, 0, &v)) return err;
  VideoNode* shown = nullptr;
  if (int err = VideoForNewLayer(state, v, &shown)) return err;
  LibraryImage frame;
  int err = GrabbedFrame(shown, 0, &frame);
  VideoLayerFrame* f = nullptr;
  if (err == 0) err = NewLayerFrame(shown, &frame, &f);
  if (err != 0) {
    if (shown != v) FreePendingVideos(state);
    return err;
  }
  shown->layerFrame = f;
  shown->layer = true;
  *record = f;
  *image = f->image;
  return 0;
}

// The video a record shows (a clone has an ID of its own).
ObjectID ShownVideoId(const void* record) {
  const VideoNode* v = static_cast<const VideoLayerFrame*>(record)->video;
  return v ? ObjectIdOf(&v->header) : ObjectID{};
}

constexpr LayerKindOps kVideoLayerRow{.image = LayerImageOf,
                                      .freeRecord = FreeLayerFrame,
                                      .purge = PurgeClosedVideos,
                                      .newRecord = NewLayerRecord,
                                      .shownId = ShownVideoId,
                                      .attribute = LayerVideoAttribute,
                                      .insert = LayerInsert::kItself,
                                      .insertLayer = InsertVideoLayer,
                                      .control = RunLayerCommand};

}  // namespace

const LayerKindOps kVideoLayers = kVideoLayerRow;

void RegisterVideoLayers() { SetVideoLayerSink(TakeLayerPicture); }

void UnregisterVideoLayers() { SetVideoLayerSink(nullptr); }

void ForgetLayerFrame(VideoNode* v) {
  if (v->layerFrame) v->layerFrame->video = nullptr;
  v->layerFrame = nullptr;
}

int StartVideoInNewLayer(VmState* state, VideoNode* v, std::int32_t x, std::int32_t y, int channel,
                         DisplayOptions* display, EffectOptions* effect) {
  LibraryImage black;
  if (int err = BlackFrame(v, &black)) return err;
  VideoLayerFrame* f = nullptr;
  if (int err = NewLayerFrame(v, &black, &f)) return err;
  if (int err = InsertFrameLayer(state, v, f, x, y, display, effect)) return err;
  if (int err = PlayVideoInLayer(state, v, channel)) {
    RemoveFrameLayer(state, v);
    return err;
  }
  return 0;
}

int PlayVideoInLayer(VmState*, VideoNode* v, int channel) {
  if (!v->layerFrame) return ERR_WRONGUSAGE;
  if (v->state.load() == VIDSTATE_ENDED) StopVideoPlayback(v, false);
  if (v->state.load() == VIDSTATE_PLAYING) return ERR_VIDPLAYING;
  if (v->state.load() == VIDSTATE_PAUSED) return ERR_VIDPAUSED;
  Display* d = CurrentDisplay();
  if (!d) return ERR_WRONGUSAGE;
  return BeginVideoPlayback(v, d, channel);
}

int ShowVideoFrameInLayer(VmState* state, VideoNode* v, std::int32_t x, std::int32_t y, std::int64_t ms,
                          DisplayOptions* display, EffectOptions* effect, VideoLayerPlace place) {
  LibraryImage frame;
  if (int err = GrabbedFrame(v, ms, &frame)) return err;
  VideoLayerFrame* f = nullptr;
  if (int err = NewLayerFrame(v, &frame, &f)) return err;
  return InsertFrameLayer(state, v, f, x, y, display, effect, place);
}

int ShowStoppedLayerFrame(VmState* state, VideoNode* v, std::int64_t ms) {
  VideoLayerFrame* f = v->layerFrame;
  if (!f) return 0;
  LibraryImage frame;
  if (int err = GrabbedFrame(v, ms, &frame)) return err;
  FreeImage(&f->image);
  f->image = frame;
  Display* d = CurrentDisplay();
  if (!d || d->bgpic != f->picture) return ERR_INTERNAL;
  RefreshLayerFrame(state, d, f);
  return 0;
}

void SetVideoLayerShownId(VideoNode* v) {
  if (!v->layerFrame) return;
  if (LayerNode* l = LayerOf(v->layerFrame)) l->shownId = ObjectIdOf(&v->header);
}

}  // namespace qz
