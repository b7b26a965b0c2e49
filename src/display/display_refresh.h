// Display refresh: a changed rectangle of a bitmap copied to a display's
// window (scaled when the display's scaling engine is on) through the
// display adapter's BltBitMap or the built-in X11 blit, and handed to the
// display's satellites; the window drawing wrappers (fill, pixel, line,
// clear, border strips), whose work the satellites hear of too; and the
// pending-refresh list that threads other than the main thread post into.
#pragma once

#include <cstdint>

#include "scene/pending_refresh.h"  // the record posted, part of this API

namespace qz {

struct BGPicNode;
struct Bitmap;
struct Display;
struct VmState;

// BlitToDisplay flags.
enum DisplayBlitFlags : uint32_t {
  DBF_BUILTIN = 0x10,  // the built-in X11 blit only, no satellites
  DBF_NOALPHA = 0x20,  // the source carries no separate alpha
  DBF_NOSATELLITES = 0x40,
  DBF_PRESCALED = 0x100,  // set internally: the source is already scaled
};

void BlitToDisplay(Bitmap* source, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                   int32_t w, int32_t h, int32_t scaleW, int32_t scaleH, uint32_t flags, Bitmap* mask,
                   Bitmap* alpha);

// Links a request to the display's pending list under its refresh mutex.
void PostRefresh(Display* display, PendingRefresh* request);
// Drops the requests of `owner` still pending on the display, then (with a
// request) appends it, all under the display's refresh mutex.
void ReplacePendingRefresh(Display* display, PendingRefresh* request);
void DropPendingRefreshes(Display* display, const void* owner);
// Drains every display's pending list; 0 or the first error of a layer job.
int ProcessAsyncRefreshes(VmState* state);

// Runs the layer compositor's flush for one display now (nothing without it).
void FlushLayerDirty(VmState* state, Display* display);
// Shows the whole window of a layered display from the compositor's bitmap
// of the window's size; false when there is none.
bool ShowLayerWindow(VmState* state, Display* display);
// Tells the layer system a display closes or goes (its draw jobs end).
void ForgetLayerDisplay(VmState* state, Display* display);
// Whether an async draw job draws into a layer of the picture, or on the
// display (false without the layer system).
bool PictureDrawnByJobs(const BGPicNode* picture);
bool DisplayDrawnByJobs(const Display* display);
// The picture was scaled by fx, fy: its layers follow, and the jobs that
// draw into them take them up again at the new size. Nothing without the
// layer system.
void ScalePictureLayers(VmState* state, BGPicNode* picture, double fx, double fy);
// The display shows a copy `to` of its picture `from` at another size: the
// copy takes copies of the layers (0 without the layer system, or an
// error with `to` left without layers), and once the display is whole at
// its new size they follow the copy scaled by fx, fy, the display's jobs
// going on in them.
int CopyPictureLayers(VmState* state, const Display* display, BGPicNode* from, BGPicNode* to);
void ScaleCopiedLayers(VmState* state, Display* display, BGPicNode* from, BGPicNode* to, double fx,
                       double fy);
// The display's scale or smoothing changed: the layer scaling engine's
// images of the old one go.
void ForgetLayerScale(VmState* state, Display* display);

// Window drawing through the adapter or the built-in X11 routines.
void FillDisplayRect(Display* display, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color,
                     uint32_t flags);
void WriteDisplayPixel(Display* display, int32_t x, int32_t y, uint32_t color);
void DrawDisplayLine(Display* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
void ClearDisplay(Display* display, uint32_t color);

// Double buffering held by the display adapter. An adapter that keeps no
// offscreen bitmaps (no flag 0x10) gives the player nowhere in its memory to
// hold a hardware back buffer, so asked for one it double-buffers the
// display itself: drawing reaches its window as usual and the adapter shows
// it at its Flip. Begin, end and flip answer 0 or the adapter's error.
bool AdapterDoubleBuffersDisplays();
int AdapterBeginDoubleBuffer(Display* display);
int AdapterEndDoubleBuffer(Display* display);
int AdapterFlip(Display* display, bool wait);
// The adapter's back buffers of the display take a new size.
int AdapterChangeBufferSize(Display* display, int32_t width, int32_t height);
// Fills the border strips around a scaled picture with black.
void ClearDisplayBorders(Display* display);

// Gives SafeBlt the surfaces of a display and makes BlitToDisplay its refresh.
void InstallDisplayRefresh();

// The program-wide scale buffer (null before the first scaled refresh).
Bitmap* DisplayScaleBuffer();
void FreeDisplayScaleBuffer();

}  // namespace qz
