// The Display record: one per script display (window or full screen).
//
// This header is the one place the record is declared; the display, event,
// X11, graphics and text code all read and write it (SafeBlt sees only what
// DisplaySurfacesOf hands it), and a library that needs only the record
// includes this header rather than the display library's (display/display.h).
// The record is a zero-filled block (MemAlloc(sizeof(Display), true)), so
// every member here is a plain type: no constructors, no destructors. Words
// that another thread writes (the input state fed by HostPostEvent,
// satellites and the pointer watch: key states, button flags, pointer
// position and its moved flag and time, focus and visibility) are plain
// integers that every reader and writer reaches only through Shared()
// (base/shared_word.h).
#pragma once

#include <cstdint>

#include "base/display_flags.h"
#include "base/object_types.h"
#include "base/shared_word.h"
#include "raster/safeblt.h"
#include "runtime/object_registry.h"
#include "scene/display_input.h"  // the input state and handler slots a display holds

namespace qz {

struct Display;
struct Mutex;             // platform recursive mutex
struct BGPicNode;         // background picture (scene/picture.h)
struct BGPicFill;         // how a picture is filled (scene/picture.h)
struct Bitmap;            // raster bitmap
struct DisplayWindow;     // built-in X11 window record
struct DisplayMenu;       // menu attached to a display
struct DisplaySatellite;  // plug-in satellite record
struct PendingRefresh;    // pending-refresh request (scene/pending_refresh.h)
struct OutputRecord;      // what a Select* drew into (graphics/core/output.h)
struct VmState;

// Drag and size regions a display can hold of each kind.
inline constexpr int kMaxDisplayRegions = 16;

// A drag or size region, in display coordinates.
struct DisplayRegion {
  int32_t type;  // OBJ_BOX, the only kind
  int32_t x, y, width, height;
};

// The back-fill description a display hands to the picture it creates.
struct DisplayBackfill {
  int32_t type;  // BackfillType
  uint32_t color, startColor, endColor;
  int32_t x, y;          // texture offsets
  int32_t brush;         // brush id (texture)
  int32_t scalePicture;  // picture back-fill
  int32_t hideTitleBar;
  int32_t smoothScale;
  char brushFile[1025];  // at most 1024 characters
  // Picture back-fill: a colour of the picture made transparent, so the
  // back-fill colour shows through it ("transparency"; PICTRANS).
  int32_t hasTransColor;
  uint32_t transColor;
};

// A changed rectangle of a display's picture, both corners inclusive. An
// entry whose x1 is kDirtyRemoved was merged into another and is skipped.
struct DirtyRect {
  int32_t x1, y1, x2, y2;
};
inline constexpr int32_t kDirtyRemoved = 100000;
// The room a display's dirty list is made with.
inline constexpr int32_t kDirtyListRoom = 1024;
// A dirty list (its functions are in scene/dirty_list.h). A list that
// cannot take a rectangle sets its owner's whole-picture flag instead of
// losing it.
struct DirtyList {
  DirtyRect* entries;
  int32_t count, capacity;
};

// What a display was asked to open as.
struct DisplayDesc {
  uint32_t mode;  // DisplayMode
  int32_t screenWidth, screenHeight, screenDepth;
  int32_t desktop;
  DisplayBackfill backfill;
};

struct Display {
  ObjectHeader head;  // type 21; next links the display list (creation order)

  uint32_t layersOn;   // layers enabled ("layers" or layer scaling)
  BGPicNode* bgpic;    // current background picture
  uint32_t ownsBGPic;  // the display made the picture and frees it
  // The gradient or texture the options gave the display's own picture
  // (owned); null: the picture takes the back-fill colour.
  BGPicFill* ownFill;

  // The output: where drawing commands draw (graphics/core/output.h says how a
  // command finds it). This is the one home of the output state; SafeBlt
  // reads it through DisplaySurfacesOf.
  uint32_t outputType;            // 21 display, 1 picture, 3 colour pixels, 28 mask, 30 alpha
  ObjectHeader* outputObject;     // the brush or picture drawn into while redirected
  Bitmap* outputBitmap;           // kind 3: the selected bitmap (the back buffer while double buffering)
  Bitmap* outputMask;             // kind 28, or kind 3 in the combo mode
  Bitmap* outputAlpha;            // kind 30, or kind 3 in the combo mode
  uint32_t offscreenOutput;       // the selected bitmap is an adapter offscreen bitmap
  OutputRecord* outputRecord;     // made at the first Select, freed with the display
  uint32_t doubleBuffer;          // script double buffering
  uint32_t doubleBufferHardware;  // hardware double-buffer flag: begun with the hardware argument
  uint32_t hwDoubleBuffer;        // adapter double-buffer flag: the display adapter holds the buffer
  DisplayRefreshWords refresh;    // refresh hold (BeginRefresh) and direct output
  // The hardware double-buffer flag is up whether the display adapter holds
  // the buffer or it stays in memory, and stays up while a Select parks the
  // double buffer; while it is up the display takes no satellites and no
  // window closes.

  int32_t x, y;  // window position (default kPositionCenter)
  // The special positions (#CENTER, #RIGHT - 10 ...) the window was last
  // placed by, 0 for a plain coordinate: a frame the window manager
  // announces later places the window again.
  int32_t placedX, placedY;
  // While full screen the window covers its monitor and x, y are the
  // monitor's corner: the position the display has as a window is kept
  // here (MoveDisplay changes it) and comes back when the window does.
  int32_t windowedX, windowedY;
  int32_t width, height;  // canvas size (default 640 x 480)
  uint32_t state;         // DisplayState

  DisplayBackfill backfill;
  uint32_t fillOptions;
  uint32_t flags;   // DisplayFlags
  char title[256];  // default "Quazelite"

  // Window frame: left, top, left + right, top + bottom.
  int32_t borderLeft, borderTop, borderWidth, borderHeight;
  uint32_t bordersKnown;

  DisplayRegion dragRegions[kMaxDisplayRegions];
  int32_t dragRegionCount;
  DisplayRegion sizeRegions[kMaxDisplayRegions];
  int32_t sizeRegionCount;

  // Scaling.
  uint32_t autoScale, layerScale;
  int32_t stripLeft, stripTop, stripRight, stripBottom;  // border strips
  int32_t scaleWidth, scaleHeight;
  double scaleX, scaleY;  // default 1.0
  uint32_t smoothScale;
  uint32_t scaleEngineFlags;
  Bitmap* workBitmap;       // the unscaled drawing bitmap of a scaled display
  Bitmap* screenBitmap;     // the window's bitmap
  Bitmap* backBuffers[2];   // double buffering: the drawing buffer, the scaled second buffer
  Bitmap* savedBackground;  // copy of the display's own picture
  uint32_t bitmapMode;      // selects the second drawing path
  uint32_t wholeDirty;      // the whole picture changed: the dirty list is not needed
  DirtyList dirtyRects;     // changed rectangles of the picture (or of the back buffer)

  uint8_t table264[264];  // preset to 0xFF at creation

  // Input state (the held keys and buttons are cleared by
  // ResetDisplayState) and the handler slots, the event library's.
  uint8_t inputBlock[12];
  DisplayInput input;
  uint32_t hasFocus;
  uint32_t visibility;               // 1 shown, 2 hidden
  int32_t drawOffsetX, drawOffsetY;  // back buffer offset in the window

  // Output save area.
  int32_t savedClip, savedOffsetX, savedOffsetY;

  uint32_t lastQualifiers;

  DisplaySatellite* satellites;
  Mutex* refreshMutex;
  PendingRefresh* pendingRefresh;
  uint32_t fullScreen;
  DisplayMenu* menu;
  DisplayDesc desc;
  int32_t monitor;  // 0-based

  // Objects the display made for its own use, freed when it closes.
  int32_t ownDisplayId, ownDisplayMade;
  int32_t ownBGPicId, ownBGPicMade;
  int32_t ownBrushId, ownBrushMade;
  // A full-screen display's back-fill: the display of its monitor's size
  // behind it, closed and freed with it, and the brush a texture or picture
  // back-fill was made from, kept until then.
  Display* backfillDisplay;
  ObjectID backfillBrush;

  char* osdata;
  int32_t osdataLength;
  int32_t restoreWidth, restoreHeight;
  char xserver[256];

  // Orientation, density, keyboard and resolution words.
  int32_t orientation, density, keyboard;
  int32_t xdpi, ydpi;

  // Text output state.
  int32_t textCursorX, textCursorY;
  int32_t marginLeft, marginRight;
  int32_t tabStops[32];
  int32_t tabStopCount;

  // Frame limiter.
  double lastFrameTime;
  void* frameHooks;

  // The pointer shown: the graphics library's pointer image (null for a
  // standard pointer), its kind (DisplayPointerKind) and native cursor.
  const void* pointerImage;
  int32_t pointerKind;
  void* pointerCursor;

  // DisplayWindow* for the built-in X11 back end, or the adapter's handle.
  void* window;
};

// Whether the window shows the picture at the scale size: a scaling engine
// is on and both sides of the scale size are set.
inline bool DisplayScaled(const Display* d) {
  return (d->autoScale != 0 || d->layerScale != 0) && d->scaleWidth > 0 && d->scaleHeight > 0;
}
// The size the picture has in the window: the scale size while scaled,
// else the picture's own. Window coordinates of the picture (videos,
// fills) run over this area, from the drawing offset.
inline int32_t DisplayShownWidth(const Display* d) { return DisplayScaled(d) ? d->scaleWidth : d->width; }
inline int32_t DisplayShownHeight(const Display* d) { return DisplayScaled(d) ? d->scaleHeight : d->height; }
// The size of the display's window: the shown picture with the border
// strips around it.
inline int32_t DisplayWindowWidth(const Display* d) {
  return DisplayScaled(d) ? d->scaleWidth + d->stripLeft + d->stripRight : d->width;
}
inline int32_t DisplayWindowHeight(const Display* d) {
  return DisplayScaled(d) ? d->scaleHeight + d->stripTop + d->stripBottom : d->height;
}
// Places the picture in an area of `areaWidth` x `areaHeight` (the window,
// or the monitor a full-screen window covers): the window is centred in it
// and the picture sits inside its border strips.
inline void CentreDisplayCanvas(Display* d, int32_t areaWidth, int32_t areaHeight) {
  const bool strips = DisplayScaled(d);
  d->drawOffsetX = (areaWidth - DisplayWindowWidth(d)) / 2 + (strips ? d->stripLeft : 0);
  d->drawOffsetY = (areaHeight - DisplayWindowHeight(d)) / 2 + (strips ? d->stripTop : 0);
}

// A rectangle of a display, in its coordinates.
struct DisplayRect {
  int32_t x, y, width, height;
};

// The display after `d` in the display list.
inline Display* NextDisplay(const Display* d) { return reinterpret_cast<Display*>(d->head.next); }
inline ObjectID DisplayId(const Display* d) { return ObjectIdOf(&d->head); }

// What SafeBlt reads of a display that is the output. A double buffer the
// display adapter holds itself takes the window's refreshes, so they are
// not held back for Flip.
inline DisplaySurfaces DisplaySurfacesOf(const Display* d) {
  const uint32_t heldForFlip = d->hwDoubleBuffer != 0 ? 0u : d->doubleBuffer;
  return DisplaySurfaces{d->screenBitmap, d->workBitmap, d->width,
                         d->height,       d->scaleWidth, d->scaleHeight,
                         heldForFlip,     d->bitmapMode, const_cast<DisplayRefreshWords*>(&d->refresh)};
}

}  // namespace qz
