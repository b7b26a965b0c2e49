#include "display/display_refresh.h"

#include <algorithm>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "display/display_backend.h"
#include "display/display_object.h"
#include "display/display_satellites.h"
#include "display/display_state.h"
#include "platform/linux/mutex.h"
#include "raster/adapter_bitmap.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "raster/pixel_format.h"
#include "raster/safeblt.h"
#include "raster/transform.h"
#include "runtime/library_services.h"
#include "scene/picture.h"

namespace qz {

namespace {

// Makes sure the scale buffer has the scaled size; a changed size makes it anew.
Bitmap* ScaleBuffer(int32_t w, int32_t h) {
  if (g_displayLib.scaleBuffer != nullptr && g_displayLib.scaleBuffer->width == w &&
      g_displayLib.scaleBuffer->height == h)
    return g_displayLib.scaleBuffer;
  FreeDisplayScaleBuffer();
  g_displayLib.scaleBuffer = BitmapNew(w, h, 0, nullptr);
  return g_displayLib.scaleBuffer;
}

bool DisplayOpen(const Display* d) { return d->state == DISPSTATE_OPEN; }

void RefreshBlitter(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t scaleW, int32_t scaleH, uint32_t /*flags*/, Bitmap* mask,
                    Bitmap* alpha) {
  BlitToDisplay(bitmap, sx, sy, display, dx, dy, w, h, scaleW, scaleH, 0, mask, alpha);
}

}  // namespace

namespace {
// The layer compositor's part, when the layers or sprite library is part of
// the program.
const LayerRefreshService* Layers() { return FindService<LayerRefreshService>(); }
}  // namespace

bool ShowLayerWindow(VmState* state, Display* display) {
  const LayerRefreshService* layers = Layers();
  return layers != nullptr && display != nullptr && layers->showWindow(state, display) != 0;
}

void ForgetLayerDisplay(VmState* state, Display* display) {
  const LayerRefreshService* layers = Layers();
  if (layers != nullptr && display != nullptr) layers->displayGone(state, display);
}

bool PictureDrawnByJobs(const BGPicNode* picture) {
  const LayerRefreshService* layers = Layers();
  return layers != nullptr && layers->pictureDrawnByJob != nullptr && picture != nullptr &&
         layers->pictureDrawnByJob(picture);
}

bool DisplayDrawnByJobs(const Display* display) {
  const LayerRefreshService* layers = Layers();
  return layers != nullptr && layers->displayDrawnByJob != nullptr && display != nullptr &&
         layers->displayDrawnByJob(display);
}

void ScalePictureLayers(VmState* state, BGPicNode* picture, double fx, double fy) {
  const LayerRefreshService* layers = Layers();
  if (layers != nullptr && layers->pictureScaled != nullptr && picture != nullptr)
    layers->pictureScaled(state, picture, fx, fy);
}

int CopyPictureLayers(VmState* state, const Display* display, BGPicNode* from, BGPicNode* to) {
  const LayerRefreshService* layers = Layers();
  if (layers == nullptr || layers->copyLayers == nullptr) return 0;
  return layers->copyLayers(state, display, from, to);
}

void ScaleCopiedLayers(VmState* state, Display* display, BGPicNode* from, BGPicNode* to, double fx,
                       double fy) {
  const LayerRefreshService* layers = Layers();
  if (layers != nullptr && layers->copyScaled != nullptr)
    layers->copyScaled(state, display, from, to, fx, fy);
}

void ForgetLayerScale(VmState* state, Display* display) {
  const LayerRefreshService* layers = Layers();
  if (layers != nullptr && layers->scaleChanged != nullptr && display != nullptr)
    layers->scaleChanged(state, display);
}

void FlushLayerDirty(VmState* state, Display* display) {
  const LayerRefreshService* layers = Layers();
  if (layers != nullptr && display != nullptr) layers->flushDirty(state, display);
}
void InstallDisplayRefresh() { SetSafeBltDisplay(SafeBltDisplay{DisplaySurfacesOf, RefreshBlitter}); }
Bitmap* DisplayScaleBuffer() { return g_displayLib.scaleBuffer; }
void FreeDisplayScaleBuffer() {
  if (g_displayLib.scaleBuffer != nullptr) BitmapFree(g_displayLib.scaleBuffer);
  g_displayLib.scaleBuffer = nullptr;
}

void BlitToDisplay(Bitmap* source, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                   int32_t w, int32_t h, int32_t scaleW, int32_t scaleH, uint32_t flags, Bitmap* mask,
                   Bitmap* alpha) {
  if (source == nullptr || display == nullptr || w < 1 || h < 1) return;
  // 1. The built-in blit and nothing else.
  const DisplayBackend& backend = Backend();
  if ((flags & DBF_BUILTIN) != 0) {
    backend.ext->putToWindow(source, sx, sy, display, dx, dy, w, h, flags);
    return;
  }
  const bool scales = (backend.flags & QZ_ADAPTER_SCALES) != 0;
  // The window receives the blit while it is open, or closed with a handle
  // when the back end blits to closed displays.
  const bool shown =
      DisplayOpen(display) || ((backend.flags & QZ_ADAPTER_BLITCLOSED) != 0 && display->window != nullptr);
  const bool satellites = display->satellites != nullptr;
  const bool callSatellites = satellites && (flags & DBF_NOSATELLITES) == 0;
  // The alpha plane the satellites see: scaled with the picture when it is.
  Bitmap* satelliteAlpha = alpha;
  Bitmap* scaledAlpha = nullptr;
  // 2. Scaling.
  if (scaleW != 0 && scaleH != 0) {
    if (scales && !satellites) {
      // The back end scales by itself: it gets the unscaled rectangle.
    } else if (!satellites && !shown) {
      // Nobody would see the scaled picture.
      return;
    } else {
      Bitmap* buffer = ScaleBuffer(scaleW, scaleH);
      if (buffer == nullptr) return;
      const int smooth = display->smoothScale != 0 ? 1 : 0;
      if (BitmapSetScale(source, nullptr, nullptr, sx, sy, buffer, w, h, scaleW, scaleH, smooth, 0, nullptr,
                         nullptr, nullptr) != 0)
        return;
      if (callSatellites && alpha != nullptr) {
        // A temporary plane for the satellites' call; none when it cannot be made.
        if (BitmapSetScale(nullptr, nullptr, alpha, sx, sy, nullptr, w, h, scaleW, scaleH, smooth, 0, nullptr,
                           nullptr, &scaledAlpha) != 0)
          scaledAlpha = nullptr;
        satelliteAlpha = scaledAlpha;
      }
      source = buffer;
      sx = sy = 0;
      w = scaleW;
      h = scaleH;
      flags |= DBF_PRESCALED;
      if (!scales) scaleW = scaleH = 0;
    }
  }
  // 3. The window.
  if (shown) {
    QzAdapterBlit blit = AdapterBlitRecord(source, sx, sy, dx, dy, w, h);
    blit.scaleWidth = scaleW;
    blit.scaleHeight = scaleH;
    blit.smooth = display->smoothScale != 0 ? 1 : 0;
    blit.maskHandle = mask != nullptr ? BitmapGetHandle(mask) : nullptr;
    blit.alphaHandle = alpha != nullptr ? BitmapGetHandle(alpha) : nullptr;
    uint32_t bf = (flags & DBF_PRESCALED) != 0 || scaleW != 0 ? 0x20u : 0u;
    if (source->offscreen != 0) bf |= 0x1;
    // Everything but a video's own picture (which comes with DBF_NOALPHA)
    // leaves the videos playing on the window uncovered.
    if ((flags & DBF_NOALPHA) == 0) bf |= QZ_BLIT_CLIPVIDEOS;
    backend.ops.BltBitMap(BitmapGetHandle(source), display->window, &blit, bf, 0);
  }
  // 4. The satellites see what the window got.
  if (callSatellites) NotifySatellitesFrame(display, source, sx, sy, dx, dy, w, h, satelliteAlpha);
  if (scaledAlpha != nullptr) AlphaFree(scaledAlpha);
}

void PostRefresh(Display* display, PendingRefresh* request) {
  if (display == nullptr || request == nullptr) return;
  request->next = nullptr;
  OptionalMutexLock lock(display->refreshMutex);
  PendingRefresh** tail = &display->pendingRefresh;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = request;
}

namespace {

void FreeRefresh(PendingRefresh* r) {
  if (r->bitmap != nullptr) BitmapFree(r->bitmap);
  MemFree(r->pixels);
  MemFree(r);
}

// The caller holds the display's refresh mutex.
void DropOwnerLocked(Display* display, const void* owner) {
  PendingRefresh** link = &display->pendingRefresh;
  while (*link != nullptr) {
    PendingRefresh* r = *link;
    if (r->owner == owner) {
      *link = r->next;
      FreeRefresh(r);
    } else {
      link = &r->next;
    }
  }
}

}  // namespace

void ReplacePendingRefresh(Display* display, PendingRefresh* request) {
  if (display == nullptr || request == nullptr) {
    if (request != nullptr) FreeRefresh(request);
    return;
  }
  OptionalMutexLock lock(display->refreshMutex);
  if (request->owner != nullptr) DropOwnerLocked(display, request->owner);
  PostRefresh(display, request);  // the mutex is recursive
}

void DropPendingRefreshes(Display* display, const void* owner) {
  if (display == nullptr || owner == nullptr) return;
  OptionalMutexLock lock(display->refreshMutex);
  DropOwnerLocked(display, owner);
}

int ProcessAsyncRefreshes(VmState* state) {
  const LayerRefreshService* layers = Layers();
  int result = 0;
  for (Display* d = FirstDisplay(); d != nullptr && result == 0; d = NextDisplay(d)) {
    // Detach the whole list; posts that arrive now wait for the next drain.
    PendingRefresh* list = nullptr;
    {
      OptionalMutexLock lock(d->refreshMutex);
      list = d->pendingRefresh;
      d->pendingRefresh = nullptr;
    }

    while (list != nullptr) {
      PendingRefresh* r = list;
      list = r->next;
      if (result == 0 && r->bitmap == nullptr && r->makeBitmap != nullptr) r->bitmap = r->makeBitmap(r);
      if (result != 0) {
        // An earlier layer job failed: the rest is only freed.
      } else if (r->apply != nullptr) {
        r->apply(state, d, r);
      } else if (r->job != nullptr && *static_cast<const intptr_t*>(r->job) != 0) {
        if (layers != nullptr) result = layers->runJob(state, d, r);
      } else {
        // The rectangle is in window coordinates from the picture's corner:
        // what lies in the border strips or beyond is not shown.
        const ClippedRect c =
            ClipRectToArea(r->x, r->y, r->width, r->height, DisplayShownWidth(d), DisplayShownHeight(d));
        if (!c.Empty() && r->bitmap != nullptr)
          BlitToDisplay(r->bitmap, c.sourceX, c.sourceY, d, c.x, c.y, c.width, c.height, 0, 0, 0x1020,
                        nullptr, nullptr);
      }
      if (r->bitmap != nullptr) BitmapFree(r->bitmap);
      MemFree(r->pixels);
      MemFree(r);
    }
    if (result == 0 && layers != nullptr) layers->flushDirty(state, d);
  }
  return result;
}

namespace {

// A window colour as the back end takes it. An adapter's windows hold
// pixels of its own format, so it gets the pixel value (alpha inverted first
// when it counts alpha so; in format 10 that is the colour word itself).
// The built-in back end converts for its visual itself.
uint32_t WindowColor(uint32_t color) {
  if (HasDisplayAdapter() == 0) return color;
  return ColorToPixel(ColorToAdapter(color), AdapterPixelFormat(), 1);
}

}  // namespace

void FillDisplayRect(Display* display, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color,
                     uint32_t flags) {
  if (display == nullptr || w < 1 || h < 1) return;
  Backend().ops.RectFill(display->window, x, y, w, h, WindowColor(color), flags);
  NotifySatellitesFill(display, x, y, w, h, color);
}

void WriteDisplayPixel(Display* display, int32_t x, int32_t y, uint32_t color) {
  if (display == nullptr) return;
  Backend().ops.WritePixel(display->window, x, y, WindowColor(color), 0);
  NotifySatellitesPixel(display, x, y, color);
}

void DrawDisplayLine(Display* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
  if (display == nullptr) return;
  Backend().ops.Line(display->window, x1, y1, x2, y2, WindowColor(color), 0);
  NotifySatellitesLine(display, x1, y1, x2, y2, color);
}

void ClearDisplay(Display* display, uint32_t color) {
  if (display == nullptr) return;
  Backend().ops.Cls(display->window, WindowColor(color), 0);
}

bool AdapterDoubleBuffersDisplays() {
  return HasDisplayAdapter() != 0 && !DisplayAdapterHasFlag(QZ_ADAPTER_VIDEOBITMAPS);
}

int AdapterBeginDoubleBuffer(Display* display) {
  if (display == nullptr) return ERR_WRONGUSAGE;
  return Backend().ops.BeginDoubleBuffer(display->window, 0);
}

int AdapterEndDoubleBuffer(Display* display) {
  if (display == nullptr) return ERR_WRONGUSAGE;
  return Backend().ops.EndDoubleBuffer(display->window, 0);
}

int AdapterFlip(Display* display, bool wait) {
  if (display == nullptr) return ERR_WRONGUSAGE;
  const QzAdapterTag tags[] = {{1, 0, wait ? 1u : 0u}, {0, 0, 0}};
  return Backend().ops.Flip(display->window, tags);
}

int AdapterChangeBufferSize(Display* display, int32_t width, int32_t height) {
  if (display == nullptr) return ERR_WRONGUSAGE;
  return Backend().ops.ChangeBufferSize(display->window, width, height, 0, 0);
}

void ClearDisplayBorders(Display* display) {
  if (display == nullptr) return;
  const int32_t l = display->stripLeft, t = display->stripTop, r = display->stripRight,
                b = display->stripBottom;
  // In picture coordinates: the shown picture starts at (0, 0), the
  // window's corner is at (-l, -t).
  const int32_t w = DisplayWindowWidth(display), h = DisplayWindowHeight(display);
  if (l > 0) FillDisplayRect(display, -l, -t, l, h, 0, 32);
  if (t > 0) FillDisplayRect(display, -l, -t, w, t, 0, 32);
  if (r > 0) FillDisplayRect(display, w - l - r, -t, r, h, 0, 32);
  if (b > 0) FillDisplayRect(display, -l, h - t - b, w, b, 0, 32);
}

}  // namespace qz
