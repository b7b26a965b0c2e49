// The tables libraries provide one another through their descriptors
// (LibraryModule::services). A library that needs another's service looks
// it up when it needs it and lives without it when that library is not
// part of the program, so neither library includes the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/object_id.h"
#include "runtime/library_module.h"

namespace qz {

struct AnimFileHandle;
struct BGPicFill;
struct BGPicNode;
struct ButtonHost;
struct Display;
struct DisplayBackfill;
struct DisplayInput;
struct DisplayRect;
struct LoaderHandle;
struct Mutex;
struct PathBrushEntry;
struct PendingRefresh;
struct ShapeCoverageRequest;
struct ShapeRecord;

// Every service a library can provide. A provider's functions may be
// called whenever its descriptor is installed, also before its library
// opened and after it was freed: they then find none of its objects.
enum class ServiceName : std::uint8_t {
  kPreferences,
  kClipboardBrushes,
  kAnimDisplays,
  kVideoDisplays,
  kLayerButtons,
  kAnimFiles,
  kDisplayEvents,
  kDisplayPictures,
  kHardwareBrushes,
  kDisplayBuffers,
  kLayerRefresh,
  kDisplayPointers,
  kCurrentFont,
  kAlphaIntensity,
  kVideoChannels,
  kVectorShapes,
  kLayerData,
};

// The system library's preferences file of the running applet.
struct PreferencesService {
  static constexpr ServiceName kName = ServiceName::kPreferences;
  // The file read into a new table left on the stack (`into` 0) or into the
  // table at stack index `into`: 0, ERR_READFILE when there is none, or
  // the reader's error (nothing pushed).
  int (*read)(VmState* state, int into);
  // The table at stack index `table` written as the file: 0 or an error.
  int (*write)(VmState* state, int table);
};

// The brush library's side of the clipboard's images. read: the brush's
// pixels as 0xAARRGGBB and whether its alpha matters; 0 or the lookup's
// error. make: a brush with an automatic ID from PNG bytes, its handle
// pushed; 0 or an error.
struct ClipboardBrushService {
  static constexpr ServiceName kName = ServiceName::kClipboardBrushes;
  int (*read)(ObjectID id, std::vector<std::uint32_t>* argb, int* width, int* height, bool* withAlpha);
  int (*make)(VmState* state, const unsigned char* png, std::size_t size);
};

// The anim library's part in opening the first displays: anims loaded
// before any display existed turn their frames into bitmaps. 0 or an
// error, which ends the start-up.
struct AnimDisplayService {
  static constexpr ServiceName kName = ServiceName::kAnimDisplays;
  int (*decodePendingFrames)();
};

// The anim library's file readers, for a library that takes every frame
// of an anim file as its own (sprites).
struct AnimFileService {
  static constexpr ServiceName kName = ServiceName::kAnimFiles;
  // Opens the file to read all its frames, through the loader list and the
  // file adapters named (null, "" or "default": every one): 0 with *handle,
  // the frame size and count and whether the frames carry alpha;
  // ERR_OPENANIM2 (file name as detail) when no reader takes the file, or
  // the reader's error.
  int (*open)(const char* file, const char* loaders, const char* adapter, bool loadTransparency,
              AnimFileHandle** handle, std::int32_t* width, std::int32_t* height, std::int32_t* frames,
              bool* hasAlpha);
  // Frame `index` (from 0) as ARGB words, null when it cannot be read;
  // *transparency tells whether it carries transparency. Given back with
  // releaseFrame.
  std::uint32_t* (*loadFrame)(AnimFileHandle* handle, int index, bool loadAlpha, bool* transparency);
  void (*releaseFrame)(AnimFileHandle* handle, std::uint32_t* frame);
  void (*close)(AnimFileHandle* handle);
};

// What the display library asks of the video library about the videos on
// a display.
struct VideoDisplayService {
  static constexpr ServiceName kName = ServiceName::kVideoDisplays;
  // Whether a video plays on the display directly (`direct`) or as a layer
  // (`layers`): closing, freeing and double-buffering such a display is
  // refused with ERR_VIDATTACHED, and one-pixel lines go through its picture.
  int (*hasVideo)(Display* display, int direct, int layers);
  // Draws the pictures of the paused or ended videos shown directly on the
  // display again, after a refresh painted the display's picture over them.
  void (*repaint)(Display* display);
  // The rectangles of the videos shown directly on the display (at most
  // `capacity`), which fills, points and lines on its window leave alone.
  int (*rects)(const Display* display, DisplayRect* rects, int capacity);
  // Around closing and opening the display's window again (a mode change):
  // the videos shown directly on it stop drawing but play on, and draw
  // again once it is open, or stop when it did not open.
  void (*pause)(Display* display);
  void (*resume)(Display* display);
  // After the display's picture or scale size changed: the videos shown
  // directly on it move to where the picture now shows them.
  void (*relayout)(Display* display);
};

// What the event library's buttons ask of the layers library about the
// layer a layer button belongs to. Layers are opaque here (`void*`).
struct LayerButtonService {
  static constexpr ServiceName kName = ServiceName::kLayerButtons;
  // The layer named by argument `index` (a position or a name) in the stack
  // of `picture`: 0, or ERR_LAYERRANGE, ERR_FINDLAYER or ERR_STRORNUM.
  int (*find)(VmState* vm, int index, void* picture, void** layer);
  // The layer's area in the picture, inclusive corners.
  void (*area)(const void* layer, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
  // Whether the picture point (x, y) of `display` lies on a pixel the layer
  // shows: false while it is hidden or the display's layers are off.
  bool (*hit)(VmState* vm, Display* display, void* layer, int32_t x, int32_t y);
  // The layer's 1-based position in the stack of `picture` and its name
  // ("" for none), for the callback's message.
  int32_t (*position)(void* picture, const void* layer);
  const char* (*name)(const void* layer);
};

// Where a display is and how large, for the event library's messages.
struct DisplayPlace {
  std::int32_t x, y;           // window position
  std::int32_t width, height;  // canvas size
  bool fullScreen;
  bool modeSwitch;  // Alt+Return may switch it between window and full screen
};

// The display library's part in the event loop: its input turns, and the
// displays the event library serves. Without it the loop drains its
// wake-up pipe and waits on its own sources, and there are no displays.
struct DisplayEventService {
  static constexpr ServiceName kName = ServiceName::kDisplayEvents;
  // Whether a plug-in's display adapter runs the turns: its turn then
  // blocks by itself, and a plug-in may suspend the event checks.
  bool (*adapterTurns)();
  // One turn of the adapter's events (its HandleEvents answer:
  // ERR_USERABORT when the user quit) and its blocking wait.
  int (*adapterTurn)(VmState* state, int flags);
  int (*adapterWait)(VmState* state, int flags);
  // One non-blocking turn of the displays' input pump (the window
  // system's events): 1 when a wait must end, its error in *error; -1
  // while the displays have no pump (none open).
  int (*pumpInput)(VmState* state, int* error);

  // The display list in creation order and the current display (null:
  // none). Another thread holds the list's lock (null: none) while it looks
  // a display up and uses it: the script thread unlinks a display under it
  // before freeing it.
  Display* (*first)();
  Display* (*next)(const Display* display);
  Display* (*current)();
  Mutex* (*listMutex)();
  // The display's input state and handler slots, which the event library
  // owns, and its identifier and place.
  DisplayInput* (*input)(Display* display);
  ObjectID (*id)(const Display* display);
  DisplayPlace (*place)(const Display* display);
  // A window position of the display in its picture's coordinates.
  void (*windowToPicture)(const Display* display, int* x, int* y);
  // Where the pointer is now, in the same window positions as the input
  // state's (asked of the window system, not remembered from events).
  void (*pointer)(Display* display, int* x, int* y);
  // What a plug-in reports of a display's window: its position (on the
  // script thread), whether it is shown (1) or hidden (2), whether it has
  // the focus.
  void (*setPosition)(Display* display, std::int32_t x, std::int32_t y);
  void (*setVisibility)(Display* display, std::uint32_t visibility);
  void (*setFocus)(Display* display, bool focus);
  // The script thread's share of a resize request: 0 or an error.
  int (*resize)(VmState* state, Display* display, int width, int height);
  // The window's switches that follow the handlers: file drops and
  // clipboard watching.
  void (*setFileDrop)(VmState* state, Display* display, bool on);
  void (*setClipboardWatch)(VmState* state, Display* display, bool on);
  // The picture the display shows with its button list; false when it
  // shows none.
  bool (*buttonHost)(Display* display, ButtonHost* out);
  // Something that reads pointer motion reports was installed: 0 or an
  // error code for the command to return.
  int (*watchPointer)();
  // A plug-in's window was shown again: the display is drawn anew.
  void (*redraw)(VmState* state, Display* display);
  // Alt+Return on a display that permits it: the display's window goes
  // from a window to full screen or back. 0 or the switch's error.
  int (*toggleFullScreen)(VmState* state, Display* display);
};

// What the display library asks of the bgpic library about the pictures
// displays show: the picture a display makes for itself, its frees (with
// the layers, sprites and buttons the libraries attached to it) and the
// picture behind a full-screen display. Without it a display's own picture
// is a plain colour picture nothing else can be attached to.
struct DisplayPictureService {
  static constexpr ServiceName kName = ServiceName::kDisplayPictures;
  // A picture of width x height filled as `fill` says, under *id (automatic
  // when both halves are 0). 0 or the fill's error; nothing made then.
  int (*make)(VmState* state, ObjectID* id, const BGPicFill& fill, std::int32_t width, std::int32_t height,
              BGPicNode** out);
  // Frees the picture (later while a display or a layer still shows it).
  // 0, or its refusal while it is locked or selected.
  int (*free)(VmState* state, ObjectID id);
  // Frees pending-free pictures nothing shows any more; frees every picture.
  void (*flush)(VmState* state);
  void (*freeAll)(VmState* state);
  // The picture behind a full-screen display made from its back-fill, and
  // the brush of its texture or picture (see graphics/bgpic.h).
  int (*makeBackfill)(VmState* state, const DisplayBackfill& fill, std::int32_t width, std::int32_t height,
                      BGPicNode** out, ObjectID* brush);
  void (*freeBackfillBrush)(VmState* state, ObjectID brush);
  // What the display's attribute rows read of the picture it shows: its ID,
  // size and the number of its layers and shown sprites, left as they are
  // while it shows none. 0 or an error.
  int (*shown)(Display* display, ObjectID* id, std::int32_t* width, std::int32_t* height,
               std::int32_t* layers, std::int32_t* sprites);
};

// What the display library asks of the brush library about the hardware
// brushes of a display: they go when it goes for good, and keep their
// pixels while its window closes and opens again (see graphics/brush.h).
struct HardwareBrushService {
  static constexpr ServiceName kName = ServiceName::kHardwareBrushes;
  void (*freeOfDisplay)(VmState* state, Display* display);
  int (*detach)(Display* display);
  int (*restore)(Display* display);
};

// What the display library asks of the graphics library about a display's
// double buffer: after the display or its picture changed size, the back
// buffers follow (see graphics/graphics.h, ResizeDoubleBuffer); when its
// window closes, its Select and double buffer end (ReleaseDisplayOutput,
// graphics/core/output.h); when it stops being the current display, its
// Select ends (EndSelectOutput).
struct DisplayBufferService {
  static constexpr ServiceName kName = ServiceName::kDisplayBuffers;
  int (*resize)(Display* display, bool windowResized, int scale);
  void (*release)(VmState* state, Display* display);
  void (*endSelect)(VmState* state, Display* display);
};

// What the display library asks of the layer compositor (the layers and
// sprite libraries) when it drains refreshes and shows or closes windows.
// Without it there are no layers: a layer job does nothing and there is
// nothing to flush.
struct LayerRefreshService {
  static constexpr ServiceName kName = ServiceName::kLayerRefresh;
  // A rebuild another thread posted for a layer of the display's picture:
  // the layer takes the request's bitmap. 0 or the rebuild's error.
  int (*runJob)(VmState* state, Display* display, PendingRefresh* request);
  // Shows the display's dirty rectangles (after its pending list).
  void (*flushDirty)(VmState* state, Display* display);
  // The display closes or goes: its draw jobs end, its scaled window goes.
  void (*displayGone)(VmState* state, Display* display);
  // Shows the whole window from the compositor's bitmap of the window's
  // size (the layer scaling engine); 0 when it keeps none.
  int (*showWindow)(VmState* state, Display* display);
  // Whether an async draw job draws into a layer of the picture (freeing
  // the picture would end it), or on the display.
  bool (*pictureDrawnByJob)(const BGPicNode* picture);
  bool (*displayDrawnByJob)(const Display* display);
  // The picture's images were scaled by fx, fy (the display's size
  // changed, and it is whole at the new one): the layers follow the
  // picture, keeping their order and style, and the jobs that draw into
  // them take them up again as after a restyle.
  void (*pictureScaled)(VmState* state, BGPicNode* picture, double fx, double fy);
  // The display shows its picture at another scale or smoothing: what the
  // layer scaling engine kept for the old one goes.
  void (*scaleChanged)(VmState* state, Display* display);
  // The display shows a copy `to` of its picture `from` (which another
  // display shows or a transition holds) at another size: the copy takes
  // copies of the layers, in the same order. 0 or an error, with `to`
  // left without layers.
  int (*copyLayers)(VmState* state, const Display* display, BGPicNode* from, BGPicNode* to);
  // That copy's images were scaled by fx, fy and the display is whole at
  // its new size: the copied layers follow as pictureScaled has them, and
  // the display's jobs that drew into the layers of `from` go on in their
  // copies.
  void (*copyScaled)(VmState* state, Display* display, BGPicNode* from, BGPicNode* to, double fx, double fy);
};

// What the display's attribute rows read of the graphics library: the
// pointer image the display shows; false when it shows none (or one freed
// while shown, which has lost its ID).
struct DisplayPointerService {
  static constexpr ServiceName kName = ServiceName::kDisplayPointers;
  bool (*id)(Display* display, ObjectID* id);
};

// What the display's attribute rows read of the text library: ATTRFONT...
// of the current font, the values pushed or an error (ERR_UNKNOWNATTR
// while the library is not open).
struct CurrentFontService {
  static constexpr ServiceName kName = ServiceName::kCurrentFont;
  int (*attribute)(VmState* state, int attribute);
};

// What the display's attribute rows read of the brush library: the
// program-wide alpha intensity.
struct AlphaIntensityService {
  static constexpr ServiceName kName = ServiceName::kAlphaIntensity;
  std::int32_t (*level)();
};

// What the sound library asks of the video library when it gives a video's
// channel to another sound: the video `owner` stops as a whole (its audio
// ring with it). Without it the channel is only freed.
struct VideoChannelService {
  static constexpr ServiceName kName = ServiceName::kVideoChannels;
  void (*stop)(ObjectID owner);
};

// What the brush and draw libraries ask of the vectorgraphics library,
// which owns the paths and renders curves exactly. Its answers hold while
// that library is open: before its open and after its free no path exists
// and no shape takes its routes.
struct VectorShapeService {
  static constexpr ServiceName kName = ServiceName::kVectorShapes;
  // The paths of `entries` rendered into a loader handle that draws them
  // again under any matrix (one reference, for the caller), and the size
  // they cover as they are (see graphics/brush.h). 0 or an error code;
  // ERR_FINDPATH for the first entry while the library is closed.
  int (*makePathBrush)(const PathBrushEntry* entries, std::int32_t count, LoaderHandle** handle,
                       std::int32_t* width, std::int32_t* height);
  // Whether anti-aliased curved shapes get their coverage from
  // rasteriseShape now (the library is open).
  bool (*exactShapes)();
  // The exact coverage a shape request asks for (see graphics/draw.h,
  // ShapeCoverageRequest); 0 when it declined.
  int (*rasteriseShape)(ShapeCoverageRequest* request);
  // Whether the shape commands' drawings go to drawShape as paths now
  // (the library's ForcePathUse is on), and that drawing: 0 or an error.
  bool (*routesShapes)();
  int (*drawShape)(VmState* state, const ShapeRecord& shape);
};

// What the system library's object data commands ask of the layers
// library: the data list of the layer that the argument at `index` names (a
// position or a name on the current background picture). 0, ERR_NOLAYERS
// while layers are off, or ERR_LAYERRANGE when there is no such layer.
struct LayerDataService {
  static constexpr ServiceName kName = ServiceName::kLayerData;
  int (*list)(VmState* state, int index, void*** list);
};

template <class Service>
const Service* FindService() {
  return static_cast<const Service*>(FindLibraryService(Service::kName));
}

}  // namespace qz
