// The script's videos: the video list, opening, closing, playing on the
// current display, pausing, seeking, moving and sizing.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "display/display.h"
#include "media/video.h"
#include "media/video_player.h"
#include "runtime/errors.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"
#include "runtime/vfs_reports.h"
#include "platform/linux/catalog.h"
#include "media/video_library_state.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/layers.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/pending_events.h"
#include "sound/sound.h"

namespace qz {

// Keeps the script's videos in one linked list and runs their commands, while a player per video
// does the decoding and drawing. Playing or moving a video works out its window rectangle from the
// script's values; BeginVideoPlayback then ties it to a display, and StopVideoPlayback unties it.
// The refresh thread also walks the list and marks videos ended, so the state is atomic and the
// list has a mutex, which must not be held while waiting for that thread. A video closed while a
// layer shows it stays listed until FreePendingVideos finds the layer gone.
VideoLibState& VideoLib() {
  static VideoLibState state;
  return state;
}

namespace {

// A suspended video does not count as active. StopVideoPlayback therefore refuses it, and moves
// and repaints pass it by, until ResumeDisplayVideos puts a real state back.
bool Active(const VideoNode* v) {
  const int s = v->state.load();
  return s == VIDSTATE_PLAYING || s == VIDSTATE_PAUSED || s == VIDSTATE_ENDED;
}

// The window rectangle: the script's multiplied by the display's scale
// factors while the display is scaled, else the script's own.
void Layout(VideoNode* v, Display* d) {
  const bool scaled = d && DisplayScaled(d);
  if (scaled) {
    // The casts cut toward zero: x = 5 at a scale of 1.5 gives 7.5 and becomes 7. The script's own
    // values stay untouched, so repeated layouts do not add up rounding errors.
    v->windowX = static_cast<std::int32_t>(v->x * d->scaleX);
    v->windowY = static_cast<std::int32_t>(v->y * d->scaleY);
    v->windowWidth = static_cast<std::int32_t>(v->width * d->scaleX);
    v->windowHeight = static_cast<std::int32_t>(v->height * d->scaleY);
  } else {
    v->windowX = v->x;
    v->windowY = v->y;
    v->windowWidth = v->width;
    v->windowHeight = v->height;
  }
}

// SetVideoEndedByPlayer walks this list from the refresh thread, so the links change under the
// mutex.
void Unlink(VideoNode* v) {
  std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
  UnlinkFromObjectList(&VideoLib().videos, &v->header);
}

// The node leaves the list before its player is closed, so an end reported meanwhile can no longer
// find it, and Unlink has let go of the mutex by then. The destructor is called by hand because
// OpenVideoObject builds the node with placement new in a MemAlloc block.
void FreeNode(VmState* state, VideoNode* v) {
  ForgetLayerFrame(v);
  Unlink(v);
  CloseVideoPlayer(v->player);
  FreeObjectData(state, &v->header.data);
  v->~VideoNode();
  MemFree(v);
}

}  // namespace

// Without a display the area is 0 wide, so a special position is resolved against nothing but the
// video's own width.
std::int32_t ResolveVideoX(std::int32_t x, std::int32_t width, const Display* d) {
  return ResolveSpecialX(x, width, d ? d->width : 0, 0.0);
}
std::int32_t ResolveVideoY(std::int32_t y, std::int32_t height, const Display* d) {
  return ResolveSpecialY(y, height, d ? d->height : 0, 0.0);
}

void SetVideoEndedByPlayer(VideoPlayer* player) {
  std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
  for (ObjectHeader* h = VideoLib().videos; h; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (v->player != player) continue;
    // Only a playing video becomes ended. A suspended one keeps its state here, and
    // ResumeDisplayVideos asks the player later whether the end came.
    if (v->state.load() == VIDSTATE_PLAYING) v->state.store(VIDSTATE_ENDED);
    if (VideoEndHandled()) PostPendingEvent(PENDING_VIDEO_END, ObjectIdOf(h), 0, 1, 0, true);
  }
}

void StopVideoByOwner(ObjectID owner) {
  VideoNode* v = nullptr;
  // Flag 2 also finds a video that was closed while a layer shows it, since its channel can be
  // taken like any other.
  if (FindVideo(owner, 2, &v) == 0 && Active(v)) StopVideoPlayback(v, true);
}

// Flag 1 refuses a locked video with ERR_LOCKEDOBJ; flag 2 also accepts videos waiting for
// deletion, which are otherwise skipped as if they were gone. The mutex covers the search alone:
// the returned pointer stays valid because only the script thread frees nodes.
int FindVideo(ObjectID id, int flags, VideoNode** out) {
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
  for (ObjectHeader* h = VideoLib().videos; h; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (h->idNumber != id.number || h->idPointer != id.pointer) continue;
    if (v->pendingDeletion && !(flags & 2)) continue;
    if ((flags & 1) && v->locked > 0) return ERR_LOCKEDOBJ;
    *out = v;
    return 0;
  }
  return ObjectNotFound(id, ERR_FINDVIDEO);
}

int OpenVideoObject(VmState* state, ObjectID id, const char* file, const char* loader, const char* adapter,
                    VideoNode** out) {
  *out = nullptr;
  // A numbered ID replaces the video that holds it. The old one is closed before the new file is
  // opened, so it is gone even when the open then fails. If a layer still shows it, closing only
  // moves it to an automatic ID, which frees the number just the same.
  if (id.pointer == nullptr && id.number != 0) {
    VideoNode* old = nullptr;
    if (FindVideo(id, 0, &old) == 0)
      if (int err = CloseVideoObject(state, old)) return err;
  }
  if (!loader && VideoLib().driver[0]) loader = VideoLib().driver;
  PrintFileMessage(GetCatalogText(604), file, 0);
  VideoOpenResult opened{};
  if (int err = OpenVideoPlayer(file, loader, adapter, &opened)) {
    ReportLoadFailed();
    return err;
  }
  void* block = MemAlloc(sizeof(VideoNode), 1);
  if (!block) {
    // No node owns the player yet, so it has to be closed here.
    CloseVideoPlayer(opened.player);
    ReportLoadFailed();
    return ERR_MEM;
  }
  auto* v = new (block) VideoNode{};
  v->player = opened.player;
  v->sourceWidth = v->width = v->windowWidth = opened.width;
  v->sourceHeight = v->height = v->windowHeight = opened.height;
  v->duration = opened.durationMs;
  v->seekable = opened.seekable;
  // 64 is the top of the range that SetVideoObjectVolume allows.
  v->volume = 64;
  std::snprintf(v->file, sizeof v->file, "%s", file);
  // The loader kept here may be the default chosen above. CloneVideo passes it on, so a copy opens
  // with the same loader even if ForceVideoDriver has changed the default since.
  v->hasLoader = loader != nullptr;
  v->hasAdapter = adapter != nullptr;
  std::snprintf(v->loader, sizeof v->loader, "%s", loader ? loader : "");
  std::snprintf(v->adapter, sizeof v->adapter, "%s", adapter ? adapter : "");
  v->header.type = OBJ_VIDEO;
  v->header.idNumber = id.number;
  // An automatic ID is the node's own address, which no other live node can share.
  v->header.idPointer = id.number == 0 && id.pointer == nullptr ? v : id.pointer;
  {
    // The node is linked last, once its fields are filled, because the refresh thread may walk the
    // list at any moment.
    std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
    AppendToObjectList(&VideoLib().videos, &v->header);
  }
  ReportLoadDone();
  *out = v;
  return 0;
}

int CloseVideoObject(VmState* state, VideoNode* v) {
  if (v->layerFrame) {
    // A layer still shows it: it lives on under an automatic ID until the
    // layer goes, and its number is free at once.
    v->header.idNumber = 0;
    v->header.idPointer = v;
    v->pendingDeletion = true;
    SetVideoLayerShownId(v);
    return 0;
  }
  // The stop comes first so that the display is redrawn without the video while the node still
  // exists.
  if (Active(v)) StopVideoPlayback(v, true);
  FreeNode(state, v);
  return 0;
}

VideoNode* FindVideoByPlayer(const VideoPlayer* player) {
  std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
  for (ObjectHeader* h = VideoLib().videos; h; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (v->player == player) return v;
  }
  return nullptr;
}

void FreePendingVideos(VmState* state) {
  // The walk holds no mutex, since StopVideoPlayback and closing a player may wait for the refresh
  // thread, which takes it. The next link is read before the node can be freed.
  for (ObjectHeader* h = VideoLib().videos; h;) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    h = h->next;
    if (!v->pendingDeletion || v->layerFrame) continue;
    if (Active(v)) StopVideoPlayback(v, false);
    FreeNode(state, v);
  }
}

namespace {

// A second video of the same file, for a layer while the first one plays
// or is shown elsewhere; it goes with its layer.
int CloneVideo(VmState* state, const VideoNode* v, VideoNode** out) {
  // The empty ID gives the copy an automatic one. Being marked for deletion from the start, it is
  // freed by the first FreePendingVideos that finds no layer showing it.
  if (int err = OpenVideoObject(state, ObjectID{0, nullptr}, v->file, v->hasLoader ? v->loader : nullptr,
                                v->hasAdapter ? v->adapter : nullptr, out))
    return err;
  (*out)->pendingDeletion = true;
  (*out)->volume = v->volume;
  return 0;
}

}  // namespace

// Returns the video itself when it is idle and in no layer, else a fresh copy. An ended video is
// stopped first, so it can be used again without a copy unless a layer still holds its frame.
// Callers compare the result with `v` to learn whether there is a copy to clean up.
int VideoForNewLayer(VmState* state, VideoNode* v, VideoNode** out) {
  if (v->state.load() == VIDSTATE_ENDED) StopVideoPlayback(v, !v->layer);
  *out = v;
  if (Active(v) || v->layerFrame) return CloneVideo(state, v, out);
  return 0;
}

int DisplayVideoFrame(VmState* state, VideoNode* v, std::int32_t x, std::int32_t y, std::int64_t ms,
                      DisplayOptions* display, EffectOptions* effect, VideoLayerPlace place) {
  Display* d = CurrentDisplay();
  if (!d) return ERR_WRONGUSAGE;
  if (int err = RefuseOutput(d, kVideoOutputRules)) return err;
  if (!d->layersOn) return ERR_NOLAYERS;
  // Position 0 skips the checks, so the first picture can be shown even from a video that cannot
  // seek.
  if (ms != 0) {
    if (!v->seekable) return ERR_SEEKFORMAT;
    // With a duration of 5000, 4999 passes and 5000 fails, while -1 turns into a huge unsigned
    // number and fails too. A duration of 0 needs its own test, because 0 - 1 wraps to the largest
    // value and would let everything through.
    if (static_cast<std::uint64_t>(ms) > static_cast<std::uint64_t>(v->duration) - 1 || v->duration == 0)
      return ERR_SEEKRANGE;
  }
  VideoNode* shown = nullptr;
  if (int err = VideoForNewLayer(state, v, &shown)) return err;
  const int err = ShowVideoFrameInLayer(state, shown, x, y, ms, display, effect, place);
  // A copy that did not get into a layer has no other owner, and it is already marked for
  // deletion.
  if (err != 0 && shown != v) FreePendingVideos(state);
  return err;
}

int PlayVideoObject(VmState* state, VideoNode* v, const VideoPlayOptions& o) {
  Display* d = CurrentDisplay();
  if (!d) return ERR_WRONGUSAGE;
  if (int err = RefuseOutput(d, kVideoOutputRules)) return err;
  if (o.useLayer) {
    if (!CheckAppletVersion(6, 0)) return ERR_OLDAPPLET;
    if (!d->layersOn) return ERR_NOLAYERS;
    VideoNode* shown = nullptr;
    if (int err = VideoForNewLayer(state, v, &shown)) return err;
    const int err = StartVideoInNewLayer(state, shown, o.x, o.y, o.channel, o.display, o.effect);
    if (err != 0 && shown != v) FreePendingVideos(state);
    return err;
  }
  if (d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
  // Drawn straight onto the window, a video cannot keep a picture's mask or
  // alpha channel.
  if (d->bgpic && (d->bgpic->current.mask || d->bgpic->current.alpha)) return ERR_VIDEOTRANS;
  // An ended video still counts as active, so it is stopped here and can be played again at once.
  // One that is playing or paused is refused instead.
  if (v->state.load() == VIDSTATE_ENDED) StopVideoPlayback(v, !v->layer);
  if (v->state.load() == VIDSTATE_PLAYING) return ERR_VIDPLAYING;
  if (v->state.load() == VIDSTATE_PAUSED) return ERR_VIDPAUSED;
  if (v->layerFrame) return ERR_DBVIDEOLAYER;
  // A coordinate that was not given keeps its value from the last play or move.
  if (o.hasX) v->x = ResolveVideoX(o.x, v->width, d);
  if (o.hasY) v->y = ResolveVideoY(o.y, v->height, d);
  Layout(v, d);
  v->layer = false;
  return BeginVideoPlayback(v, d, o.channel);
}

int BeginVideoPlayback(VideoNode* v, Display* d, int channel) {
  v->display = d;
  // The state is set before the threads start. A very short video may end at once, and
  // SetVideoEndedByPlayer changes only a playing video; setting it afterwards could also overwrite
  // "ended" with "playing".
  v->state.store(VIDSTATE_PLAYING);
  VideoStart start;
  start.videoId = ObjectIdOf(&v->header);
  start.display = d;
  // A layer takes whole frames; the window its rectangle.
  start.layer = v->layerFrame != nullptr;
  start.x = start.layer ? 0 : v->windowX;
  start.y = start.layer ? 0 : v->windowY;
  start.width = start.layer ? v->sourceWidth : v->windowWidth;
  start.height = start.layer ? v->sourceHeight : v->windowHeight;
  start.volume = v->volume;
  start.smooth = v->smooth;
  start.channel = channel;
  if (int err = StartVideoPlayback(v->player, start)) {
    // A failed start is undone, so the video no longer counts as being on the display.
    v->state.store(VIDSTATE_STOPPED);
    v->display = nullptr;
    return err;
  }
  return 0;
}

int StopVideoPlayback(VideoNode* v, bool refresh) {
  if (!Active(v)) return ERR_VIDSTOPPED;
  // The display is remembered because the field is cleared before the redraw needs it.
  Display* d = v->display;
  // This joins the refresh thread, so the caller must not hold the list mutex, which that thread
  // takes to report its end.
  StopPlayerThreads(v->player, true);
  v->state.store(VIDSTATE_STOPPED);
  v->display = nullptr;
  // Only a video drawn straight onto an open display leaves pixels to clean up. The redraw covers
  // the whole display, so the other videos on it are painted again afterwards.
  if (refresh && d && d->state == DISPSTATE_OPEN && !v->layer) {
    RedrawDisplayRect(nullptr, 0, 0, d, 0, 0, d->width, d->height);
    RepaintDisplayVideos(d);
  }
  return 0;
}

int PauseVideoObject(VideoNode* v) {
  if (v->state.load() != VIDSTATE_PLAYING) return ERR_VIDNOTPLAYING;
  PauseVideoPlayback(v->player);
  v->state.store(VIDSTATE_PAUSED);
  return 0;
}

int ResumeVideoObject(VideoNode* v) {
  if (v->state.load() != VIDSTATE_PAUSED) return ERR_VIDNOTPAUSED;
  ResumeVideoPlayback(v->player);
  v->state.store(VIDSTATE_PLAYING);
  return 0;
}

int SeekVideoObject(VmState* state, VideoNode* v, std::int64_t ms) {
  if (!v->seekable) return ERR_SEEKFORMAT;
  // Compared unsigned: a negative position is out of range too.
  if (static_cast<std::uint64_t>(ms) > static_cast<std::uint64_t>(v->duration) - 1 || v->duration == 0)
    return ERR_SEEKRANGE;
  // A stopped video in a layer has no running playback to bring up the new picture, so the frame
  // is shown in the layer directly.
  if (v->state.load() == VIDSTATE_STOPPED && v->layerFrame) return ShowStoppedLayerFrame(state, v, ms);
  return SeekVideoPlayer(v->player, ms);
}

namespace {

int Reposition(VideoNode* v) {
  // Nothing is on screen to move. The new values are kept, and PlayVideoObject lays the window
  // rectangle out from them.
  if (!Active(v)) return 0;
  Display* d = v->display;
  Layout(v, d);
  if (int err =
          MoveSizeVideoPlayer(v->player, v->windowX, v->windowY, v->windowWidth, v->windowHeight, v->smooth))
    return err;
  // The redraw removes the picture from its old place, and the videos are then painted over it.
  if (d && d->state == DISPSTATE_OPEN) {
    RedrawDisplayRect(nullptr, 0, 0, d, 0, 0, d->width, d->height);
    RepaintDisplayVideos(d);
  }
  return 0;
}

}  // namespace

int SetVideoObjectPosition(VideoNode* v, std::int32_t x, std::int32_t y) {
  if (v->layer) return ERR_VIDLAYERFUNC;
  // Special positions are resolved against the display the video plays on, even when another one
  // is current.
  Display* d = v->display ? v->display : CurrentDisplay();
  v->x = ResolveVideoX(x, v->width, d);
  v->y = ResolveVideoY(y, v->height, d);
  return Reposition(v);
}

int SetVideoObjectSize(VideoNode* v, std::int32_t width, std::int32_t height, bool smooth) {
  if (v->layer) return ERR_VIDLAYERFUNC;
  if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
  // Kept so that a resize the player refuses leaves the script's size and smoothing as they were.
  const std::int32_t oldW = v->width, oldH = v->height;
  const bool oldSmooth = v->smooth;
  v->width = width;
  v->height = height;
  v->smooth = smooth;
  if (int err = Reposition(v)) {
    v->width = oldW;
    v->height = oldH;
    v->smooth = oldSmooth;
    return err;
  }
  return 0;
}

void SetVideoObjectVolume(VideoNode* v, int volume) {
  // Limited to 0..64: -5 becomes 0 and 100 becomes 64. The value is stored even for a stopped
  // video, and BeginVideoPlayback hands it to the player at the next start.
  v->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
  if (Active(v)) SetVideoPlayerVolume(v->player, v->volume);
}

bool IsVideoFile(const char* file, const char* loader, const char* adapter) {
  if (!loader && VideoLib().driver[0]) loader = VideoLib().driver;
  VideoOpenResult opened{};
  // The test is a real open with the same default loader as OpenVideoObject, closed again at once,
  // so it costs as much as opening the video.
  if (OpenVideoPlayer(file, loader, adapter, &opened) != 0) return false;
  CloseVideoPlayer(opened.player);
  return true;
}

// Values other than 0 and 1 leave the default list as it is.
void ForceVideoDriver(int driver) {
  if (driver == 0) std::snprintf(VideoLib().driver, sizeof VideoLib().driver, "native");
  if (driver == 1) std::snprintf(VideoLib().driver, sizeof VideoLib().driver, "inbuilt|plugin");
}

int GetVideoFrameBrush(VmState* state, VideoNode* v, ObjectID* brush, std::int64_t frame, int mode,
                       int accuracy) {
  if (v->state.load() != VIDSTATE_STOPPED) return ERR_FGRABVIDSTATE;
  if (v->layer) return ERR_WRONGUSAGE;
  std::int64_t position = frame;
  // Mode 0 takes a frame number counted from 1 and passes it on from 0, so frame 1 becomes
  // position 0. Mode 1 takes a time in the units of the duration, and needs a video that can seek.
  if (mode == 0) {
    if (frame < 1) return ERR_VIDEOFRAME;
    position = frame - 1;
  } else if (mode == 1) {
    if (!v->seekable) return ERR_SEEKFORMAT;
    if (frame < 0 || frame >= v->duration) return ERR_SEEKRANGE;
  } else {
    return ERR_WRONGUSAGE;
  }
  // A numbered brush ID replaces the brush that holds it, as with videos.
  if (brush->pointer == nullptr && brush->number != 0)
    if (int err = FreeBrushByID(state, *brush, false)) return err;
  const std::uint32_t* pixels = nullptr;
  std::int32_t w = 0, h = 0;
  if (int err = GrabVideoFrame(v->player, position, mode, accuracy, false, &pixels, &w, &h)) return err;
  BrushTemplate t;
  t.width = w;
  t.height = h;
  t.rowLength = w;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  if (int err = BitmapFromARGB(pixels, kNoKeyColor, w, h, PixelPitch(w), 0, 0, &t.bitmap, &mask, &alpha))
    return err;
  BrushNode* node = nullptr;
  if (int err = AddBrushNode(brush, t, &node)) {
    BitmapFree(t.bitmap);
    return err;
  }
  return 0;
}

int DumpVideoObject(VmState* state, VideoNode* v, std::int32_t x, std::int32_t y, const char* baseName,
                    int format) {
  static const char* const kExtensions[] = {"bmp", "png", "jpg", "gif", "iff"};
  // The range check also guards the index into kExtensions, which has five entries.
  if (format < 0 || format > 4 || v->state.load() != VIDSTATE_STOPPED) return ERR_WRONGUSAGE;
  Display* d = CurrentDisplay();
  // A display that is not open is treated as none, so positions are then resolved against an area
  // of 0 by 0.
  if (d && d->state != DISPSTATE_OPEN) d = nullptr;
  x = ResolveVideoX(x, v->sourceWidth, d);
  y = ResolveVideoY(y, v->sourceHeight, d);
  // The player's callback takes an untyped pointer; this turns it back into the script state to
  // run an event pass.
  auto pass = [](void* vm) { return RunEventPass(static_cast<VmState*>(vm)); };
  return DumpVideoPlayer(v->player, d, x, y, baseName, format, kExtensions[format], pass, state);
}

std::int64_t VideoObjectPosition(VideoNode* v) { return GetVideoPosition(v->player); }

namespace {

// The videos on `display`, taken under the list mutex. What is done with
// them (a draw, a resize that waits for the refresh thread, a stop that
// joins it) happens after the mutex is let go: the refresh thread takes it
// to mark its video ended. Only the script thread unlinks or frees videos,
// and these run on it.
std::vector<VideoNode*> VideosOn(const Display* display) {
  std::vector<VideoNode*> out;
  std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
  for (ObjectHeader* h = VideoLib().videos; h; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (v->display == display) out.push_back(v);
  }
  return out;
}

}  // namespace

int DisplayHasVideo(Display* display, int direct, int layers) {
  std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
  for (ObjectHeader* h = VideoLib().videos; h; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (v->display != display || !Active(v)) continue;
    // Either flag may be set: `direct` asks for videos drawn onto the window, `layers` for those
    // shown in a layer.
    if ((direct && !v->layer) || (layers && v->layer)) return 1;
  }
  return 0;
}

void RepaintVideoFrames(Display* display) {
  for (VideoNode* v : VideosOn(display)) {
    if (Active(v) && !v->layer) RepaintVideoPlayer(v->player);
  }
}

int DisplayVideoRects(const Display* display, DisplayRect* rects, int capacity) {
  std::lock_guard<std::recursive_mutex> lock(VideoLib().mutex);
  int n = 0;
  // Stops at `capacity`, so the array is never overrun; further videos are left out without
  // notice.
  for (ObjectHeader* h = VideoLib().videos; h && n < capacity; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (v->display != display || !Active(v) || v->layer) continue;
    rects[n++] = DisplayRect{v->windowX, v->windowY, v->windowWidth, v->windowHeight};
  }
  return n;
}

void PauseDisplayVideos(Display* display) {
  for (VideoNode* v : VideosOn(display)) {
    if (!Active(v) || v->layer) continue;
    SuspendVideoDrawing(v->player, true, 0, 0);
    // The exchange saves the state and replaces it in one step, so an end marked just before it is
    // kept in savedState.
    v->savedState = v->state.exchange(VIDSTATE_SUSPENDED);
  }
}

void ResumeDisplayVideos(Display* display) {
  const bool open = display->state == DISPSTATE_OPEN;
  for (VideoNode* v : VideosOn(display)) {
    if (v->state.load() != VIDSTATE_SUSPENDED) continue;
    // The end may have come while the drawing was held.
    int state = v->savedState;
    if (state == VIDSTATE_PLAYING && VideoPlayerEnded(v->player)) state = VIDSTATE_ENDED;
    // The real state must be back before StopVideoPlayback below, which would refuse a suspended
    // video and leave its threads running.
    v->state.store(state);
    if (open) {
      SuspendVideoDrawing(v->player, false, DisplayShownWidth(display), DisplayShownHeight(display));
    } else {
      StopVideoPlayback(v, false);
    }
  }
  if (open) RepaintVideoFrames(display);
}

void PlaceDisplayVideos(Display* display) {
  for (VideoNode* v : VideosOn(display)) {
    // Videos in layers are left alone: they play whole frames at their source size and have no
    // window rectangle to lay out.
    if (!Active(v) || v->layer) continue;
    Layout(v, display);
    SuspendVideoDrawing(v->player, false, DisplayShownWidth(display), DisplayShownHeight(display));
    MoveSizeVideoPlayer(v->player, v->windowX, v->windowY, v->windowWidth, v->windowHeight, v->smooth);
  }
}

void StopDisplayVideos(Display* display) {
  // Stopping does not unlink a node, so the walk can go on through it. The mutex is not taken,
  // because each stop joins a refresh thread.
  for (ObjectHeader* h = VideoLib().videos; h; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (v->display == display && Active(v)) StopVideoPlayback(v, false);
  }
}

void StopAllVideos(VmState*) {
  for (ObjectHeader* h = VideoLib().videos; h; h = h->next) {
    auto* v = reinterpret_cast<VideoNode*>(h);
    if (Active(v)) StopVideoPlayback(v, false);
  }
}

void FreeVideoLibrary(VmState* state) {
  while (VideoLib().videos) FreeNode(state, reinterpret_cast<VideoNode*>(VideoLib().videos));
  UnregisterVideoLayers();
  RemoveVideoAttributes();
  SetVideoEndHook(nullptr);
}

}  // namespace qz
