// The "video" library's C++ API: the script's videos (one VideoNode per
// open video, each owning a VideoPlayer), how they play on the current
// display, and what the display library asks about them.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/object_id.h"
#include "engine/vm.h"
#include "runtime/library_module.h"

namespace qz {

struct Display;
struct DisplayOptions;
struct DisplayRect;
struct EffectOptions;
struct VideoLayerFrame;
struct VideoPlayer;

extern const LibraryModule kVideoLibrary;

enum VideoState : int {
  VIDSTATE_STOPPED = 0,
  VIDSTATE_PLAYING = 1,
  VIDSTATE_PAUSED = 2,
  VIDSTATE_SUSPENDED = 3,
  VIDSTATE_ENDED = 4
};

struct VideoNode {
  ObjectHeader header;
  VideoPlayer* player;
  std::int32_t x, y, windowX, windowY;
  std::int32_t sourceWidth, sourceHeight, width, height, windowWidth, windowHeight;
  bool smooth;
  std::uint32_t duration;
  std::atomic<int> state;  // VideoState; the refresh thread sets "ended"
  int savedState;
  Display* display;
  int volume;
  bool seekable, layer, pendingDeletion;
  int locked;
  VideoLayerFrame* layerFrame;  // the record of the layer that shows the video, or null
  char file[1024];
  char loader[256];
  char adapter[256];
  bool hasLoader, hasAdapter;
};

// Finds a video: flag 1 refuses a locked one (ERR_LOCKEDOBJ), flag 2 also
// finds those pending deletion. ERR_FINDVIDEO / ERR_FINDARRAY.
int FindVideo(ObjectID id, int flags, VideoNode** out);

int OpenVideoObject(VmState* state, ObjectID id, const char* file, const char* loader, const char* adapter,
                    VideoNode** out);
int CloseVideoObject(VmState* state, VideoNode* video);

struct VideoPlayOptions {
  std::int32_t x = 0, y = 0;
  bool hasX = false, hasY = false;
  bool useLayer = false;
  int channel = -1;
  // With useLayer: the layer's display and effect options (null: defaults).
  DisplayOptions* display = nullptr;
  EffectOptions* effect = nullptr;
};
int PlayVideoObject(VmState* state, VideoNode* video, const VideoPlayOptions& options);
// Stops a playing, paused or ended video (ERR_VIDSTOPPED otherwise),
// refreshing its display when asked.
int StopVideoPlayback(VideoNode* video, bool refresh);
int PauseVideoObject(VideoNode* video);
int ResumeVideoObject(VideoNode* video);
// A stopped video that a layer shows also shows the frame at `ms` there.
int SeekVideoObject(VmState* state, VideoNode* video, std::int64_t ms);
int SetVideoObjectPosition(VideoNode* video, std::int32_t x, std::int32_t y);
int SetVideoObjectSize(VideoNode* video, std::int32_t width, std::int32_t height, bool smooth);
void SetVideoObjectVolume(VideoNode* video, int volume);
// Opens and closes the file with the lists: whether it is a video.
bool IsVideoFile(const char* file, const char* loader, const char* adapter);
// 0 VIDDRV_OS: "native"; 1 VIDDRV_QUAZELITE: "inbuilt|plugin"; others
// change nothing.
void ForceVideoDriver(int driver);
std::int64_t VideoObjectPosition(VideoNode* video);

// Grabs one frame of a stopped video into a brush (ID number: that brush is
// freed first; automatic: *brush receives the new ID). Mode 0: a 1-based
// frame number; mode 1: milliseconds with `accuracy`.
int GetVideoFrameBrush(VmState* state, VideoNode* video, ObjectID* brush, std::int64_t frame, int mode,
                       int accuracy);
// Writes a stopped video out (format 0..4: bmp, png, jpg, gif, iff),
// showing its pictures on the current display at x, y.
int DumpVideoObject(VmState* state, VideoNode* video, std::int32_t x, std::int32_t y, const char* baseName,
                    int format);

// Layers (video_layer.cpp).
// How layers show videos: the VIDEO kind's layer row.
extern const LayerKindOps kVideoLayers;
// Registers the sink of layer pictures and the layer commands.
void RegisterVideoLayers();
void UnregisterVideoLayers();
// Inserts a layer with a black frame at x, y (special positions resolved
// with the video's size) and plays the video in it; on an error the layer
// is gone again.
int StartVideoInNewLayer(VmState* state, VideoNode* video, std::int32_t x, std::int32_t y, int channel,
                         DisplayOptions* display, EffectOptions* effect);
// Plays the video in the layer that shows it (PlayLayer): an ended video
// starts again; ERR_VIDPLAYING, ERR_VIDPAUSED. `channel` 0-based or -1.
int PlayVideoInLayer(VmState* state, VideoNode* video, int channel);
// Where a new layer showing a video frame goes in the stack.
struct VideoLayerPlace {
  std::int32_t position = -1;  // -1 the top, n the n-th from the bottom
  bool hidden = false;
};
// Grabs the frame at `ms` of a stopped video and inserts a layer showing it;
// the next playback starts there.
int ShowVideoFrameInLayer(VmState* state, VideoNode* video, std::int32_t x, std::int32_t y, std::int64_t ms,
                          DisplayOptions* display, EffectOptions* effect, VideoLayerPlace place);
// A stopped video whose layer is shown: the frame at `ms` replaces the
// layer's; ERR_INTERNAL when no display shows the layer's picture.
int ShowStoppedLayerFrame(VmState* state, VideoNode* video, std::int64_t ms);
// The layer follows the video's new ID (a video closed while shown).
void SetVideoLayerShownId(VideoNode* video);
// The layer's record lets go of the video (the video is freed first).
void ForgetLayerFrame(VideoNode* video);
// The video to show in a new layer: `v` itself while it is stopped and no
// layer shows it, else a clone that goes with its layer.
int VideoForNewLayer(VmState* state, VideoNode* v, VideoNode** out);
// DisplayVideoFrame (and InsertLayer of a video): the frame at `ms` of the
// video as a new layer.
int DisplayVideoFrame(VmState* state, VideoNode* video, std::int32_t x, std::int32_t y, std::int64_t ms,
                      DisplayOptions* display, EffectOptions* effect, VideoLayerPlace place = {});

// The video row of GetAttribute (video_attributes.cpp), which also answers
// for the video a layer shows: the values pushed or ERR_UNKNOWNATTR.
void InstallVideoAttributes();
void RemoveVideoAttributes();
int PushVideoAttribute(VmState* vm, VideoNode* video, int attribute);

// Display support.
int DisplayHasVideo(Display* display, int direct, int layers);
// Draws the picture of every paused or ended video shown directly on the
// display again.
void RepaintVideoFrames(Display* display);
// The window rectangles of the videos shown directly on the display.
int DisplayVideoRects(const Display* display, DisplayRect* rects, int capacity);
void StopDisplayVideos(Display* display);
// Around the re-creation of the display's window: its direct videos get
// state "suspended" and draw nothing, then their state again (or, when the
// display did not open, they stop).
void PauseDisplayVideos(Display* display);
void ResumeDisplayVideos(Display* display);
// The display's size or scale changed: its direct videos take their window
// rectangles and the area they are clipped to again.
void PlaceDisplayVideos(Display* display);

}  // namespace qz
