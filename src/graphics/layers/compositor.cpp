#include "graphics/layers/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/dirty_list.h"
#include "scene/display_list.h"
#include "scene/pending_refresh.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/layer_style.h"
#include "graphics/sprite.h"
#include "platform/linux/sysinfo.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "raster/transform.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

// Clips (x, y, w, h) to the rectangle (cx, cy, cw, ch); false when nothing is left.
// Edges are summed in 64 bits: a layer may lie anywhere in the 32-bit range.
bool Clip(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t cx, int32_t cy, int32_t cw, int32_t ch) {
  const int64_t x2 = std::min(int64_t{x} + w, int64_t{cx} + cw),
                y2 = std::min(int64_t{y} + h, int64_t{cy} + ch);
  const int64_t x1 = std::max(x, cx), y1 = std::max(y, cy);
  if (x2 <= x1 || y2 <= y1) {
    w = h = 0;
    return false;
  }
  x = static_cast<int32_t>(x1);
  y = static_cast<int32_t>(y1);
  // Within the clip rectangle, whose size is 32-bit.
  w = static_cast<int32_t>(x2 - x1);
  h = static_cast<int32_t>(y2 - y1);
  return true;
}

// Blends a rectangle of a set into `dest` at `level` (255 opaque) through
// its mask or alpha plane.
void BlendFaded(const LayerImageSet& set, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
                int32_t w, int32_t h, int32_t level) {
  ScopedPixelLock s(set.bitmap, 0), d(dest, kLockWrite);
  if (!s.ok() || !d.ok() || s->bytesPerPixel != 4 || d->bytesPerPixel != 4) return;
  ScopedPixelLock a(set.alpha, 0), m(set.alpha == nullptr ? set.mask : nullptr, 0);
  for (int32_t row = 0; row < h; ++row) {
    const auto* sp =
        reinterpret_cast<const uint32_t*>(s.bytes()) + static_cast<intptr_t>(sy + row) * s->rowLength + sx;
    auto* dp = reinterpret_cast<uint32_t*>(d.bytes()) + static_cast<intptr_t>(dy + row) * d->rowLength + dx;
    const uint8_t* ap = a.ok() ? a.bytes() + static_cast<intptr_t>(sy + row) * a->rowLength + sx : nullptr;
    const uint8_t* mp = m.ok() ? m.bytes() + static_cast<intptr_t>(sy + row) * m->rowLength : nullptr;
    for (int32_t col = 0; col < w; ++col) {
      uint32_t coverage = 255;
      if (ap != nullptr) {
        coverage = ap[col];
      } else if (mp != nullptr) {
        const int32_t bit = sx + col;
        coverage = (mp[bit >> 3] & (0x80u >> (bit & 7))) != 0 ? 255u : 0u;
      }
      // The level weighs the plane as the renderers weigh an edge's
      // coverage by a colour's transparency (rounded down), so that a
      // translucent layer's soft edges come out as the same object drawn
      // translucent without layers.
      const uint32_t alpha = coverage * static_cast<uint32_t>(level) / 255;
      if (alpha == 0) continue;
      const uint32_t src = sp[col], dst = dp[col];
      uint32_t out = dst & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t cs = (src >> shift) & 0xFF, cd = (dst >> shift) & 0xFF;
        out |= ((cs * alpha + cd * (255 - alpha) + 127) / 255) << shift;
      }
      dp[col] = out;
    }
  }
}

// A rectangle of a set drawn into `dest`: opaque, through its mask or
// alpha plane, or faded.
void BlendSet(const LayerImageSet& set, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
              int32_t w, int32_t h, uint32_t transparency) {
  if (transparency > 0) {
    if (transparency < 255)
      BlendFaded(set, sx, sy, dest, dx, dy, w, h, 255 - static_cast<int32_t>(transparency));
  } else if (set.alpha != nullptr) {
    BlitBitmapAlpha(set.bitmap, sx, sy, dest, dx, dy, w, h, set.alpha);
  } else if (set.mask != nullptr) {
    BlitMasked(set.bitmap, sx, sy, dest, dx, dy, w, h, set.mask);
  } else {
    BlitBitmap(set.bitmap, sx, sy, dest, dx, dy, w, h);
  }
}

// The part of an image placed at (ix, iy, iw, ih) that meets the redraw
// rectangle, drawn by `draw(sx, sy, dx, dy, w, h)`.
template <typename F>
void Meet(int32_t ix, int32_t iy, int32_t iw, int32_t ih, int32_t x, int32_t y, int32_t w, int32_t h,
          F&& draw) {
  int32_t dx = ix, dy = iy, dw = iw, dh = ih;
  if (!Clip(dx, dy, dw, dh, x, y, w, h)) return;
  draw(dx - ix, dy - iy, dx, dy, dw, dh);
}

// The layer's shadow, border and object within the picture's rectangle
// (x, y, w, h), drawn into `dest`, whose top-left is the picture's (ox, oy).
void DrawLayerParts(VmState* state, LayerNode* layer, LayerStateImage* image, Bitmap* dest, int32_t ox,
                    int32_t oy, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (layer->shadow.on && BuildShadowPlane(state, layer, image) == 0) {
    const LayerRect r = GetShadowRect(layer, image);
    Meet(r.x, r.y, r.w, r.h, x, y, w, h,
         [&](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t cw, int32_t ch) {
           // The plane holds the shadow's opacity, softened at its edges:
           // the colour is blended through it.
           BltAlphaChannel(image->shadow, sx, sy, dest, dx - ox, dy - oy, cw, ch,
                           layer->shadow.color & 0xFFFFFF, 1, nullptr, 255, nullptr, nullptr, BytePitch());
         });
  }
  if (layer->border.on && BuildBorderImage(state, layer, image) == 0) {
    int32_t opacity = 255 - static_cast<int32_t>(layer->transparency);
    if (layer->borderAlphaFactor != 0)
      opacity = opacity * static_cast<int32_t>(layer->borderAlphaFactor - 1) / 255;
    const LayerRect r = GetBorderRect(layer, image);
    Meet(r.x, r.y, r.w, r.h, x, y, w, h,
         [&](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t cw, int32_t ch) {
           BlendSet(image->bordered, sx, sy, dest, dx - ox, dy - oy, cw, ch,
                    static_cast<uint32_t>(255 - opacity));
         });
  }
  if (layer->border.on && BorderStandsForObject(layer)) return;
  LayerImageSet set{};
  int32_t sx0 = 0, sy0 = 0, iw = 0, ih = 0;
  if (GetLayerImage(state, layer, image, true, &set, &sx0, &sy0, &iw, &ih) != 0) return;
  Meet(image->drawnX, image->drawnY, iw, ih, x, y, w, h,
       [&](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t cw, int32_t ch) {
         BlendSet(set, sx0 + sx, sy0 + sy, dest, dx - ox, dy - oy, cw, ch, layer->transparency);
       });
}

void DrawLayer(VmState* state, LayerNode* layer, LayerStateImage* image, Bitmap* dest, int32_t x, int32_t y,
               int32_t w, int32_t h) {
  const ClipRegion* c = image->clip;
  if (c != nullptr && !Clip(x, y, w, h, c->x, c->y, c->width, c->height)) return;
  if (c == nullptr || c->mask == nullptr) {
    DrawLayerParts(state, layer, image, dest, 0, 0, x, y, w, h);
    return;
  }
  // A shaped region: the layer is drawn over a copy of what lies beneath,
  // which goes back only where the region's mask is set.
  Bitmap* scratch = BitmapNew(w, h, 0, nullptr);
  if (scratch == nullptr) return;
  BlitBitmap(dest, x, y, scratch, 0, 0, w, h);
  DrawLayerParts(state, layer, image, scratch, x, y, x, y, w, h);
  BlitThroughRegionMask(scratch, 0, 0, dest, x, y, w, h, nullptr, nullptr, c);
  BitmapFree(scratch);
}

// What the compositor shows of the display's picture right now.
bool Composes(const Display* d) { return d != nullptr && d->layersOn && d->bgpic != nullptr; }

// Composes the rectangle of the display's picture and shows it in its
// window; the other displays that show the picture hear nothing of it
// (their own lists hold what changed for them).
void RecomposeRect(VmState* state, Display* d, int32_t x, int32_t y, int32_t width, int32_t height);
void MarkSharingDisplays(const Display* d, int32_t x, int32_t y, int32_t w, int32_t h);

// The windows shown at the scale size, one bitmap per display.
struct ScaledWindow {
  Display* display;
  const BGPicNode* picture;  // the picture it shows
  Bitmap* bitmap;
};

// The compositor's state: the layers library's open sets up the program's
// dirty list and its free empties all of it.
struct CompositorState {
  // The rectangles drawing commands changed, to refresh at the next flush;
  // `programWhole` stands for the whole picture once the list is full.
  DirtyList programList{};
  bool programWhole = false;
  uint64_t windowRefreshes = 0;
  std::vector<ScaledWindow> scaledWindows;
};
CompositorState g_compositor;

// The window's bitmap shows what the display shows now (it is kept only
// while the engine is on for the display's picture).
bool HasScaledWindow(const Display* d) {
  for (const ScaledWindow& w : g_compositor.scaledWindows)
    if (w.display == d)
      return w.picture == d->bgpic && w.bitmap->width == d->scaleWidth && w.bitmap->height == d->scaleHeight;
  return false;
}

void ForgetScaledWindow(const Display* d) {
  for (auto it = g_compositor.scaledWindows.begin(); it != g_compositor.scaledWindows.end(); ++it) {
    if (it->display != d) continue;
    if (it->bitmap != nullptr) BitmapFree(it->bitmap);
    g_compositor.scaledWindows.erase(it);
    return;
  }
}

// The picture's pixels under (x, y, w, h) of a window of ww x wh, nearest
// pixel: window pixel X shows picture column X * pw / ww.
void ScaleBackgroundRect(Bitmap* from, int32_t pw, int32_t ph, Bitmap* dest, int32_t ww, int32_t wh,
                         int32_t x, int32_t y, int32_t w, int32_t h) {
  ScopedPixelLock s(from, 0), d(dest, kLockWrite);
  if (!s.ok() || !d.ok() || s->bytesPerPixel != 4 || d->bytesPerPixel != 4) return;
  std::vector<int32_t> columns(static_cast<size_t>(w));
  for (int32_t i = 0; i < w; ++i)
    columns[static_cast<size_t>(i)] =
        static_cast<int32_t>(std::min<int64_t>(pw - 1, int64_t{x + i} * pw / ww));
  for (int32_t row = 0; row < h; ++row) {
    const int32_t sy = static_cast<int32_t>(std::min<int64_t>(ph - 1, int64_t{y + row} * ph / wh));
    const auto* sp = reinterpret_cast<const uint32_t*>(s.bytes()) + static_cast<intptr_t>(sy) * s->rowLength;
    auto* dp = reinterpret_cast<uint32_t*>(d.bytes()) + static_cast<intptr_t>(y + row) * d->rowLength + x;
    for (int32_t i = 0; i < w; ++i) dp[i] = sp[columns[static_cast<size_t>(i)]];
  }
}

// A set scaled to w x h for the time of one drawing (null on failure).
LayerImageSet ScaledCopy(const LayerImageSet& set, int32_t sw, int32_t sh, int32_t w, int32_t h, int smooth) {
  LayerImageSet out{};
  if (BitmapSetScale(set.bitmap, set.mask, set.alpha, 0, 0, nullptr, sw, sh, w, h, smooth, 0, &out.bitmap,
                     &out.mask, &out.alpha) != 0)
    out = LayerImageSet{};
  return out;
}

void FreeCopy(LayerImageSet& set) {
  if (set.bitmap != nullptr) BitmapFree(set.bitmap);
  if (set.mask != nullptr) MaskFree(set.mask);
  if (set.alpha != nullptr) AlphaFree(set.alpha);
  set = LayerImageSet{};
}

// One layer drawn into the window's rectangle (x, y, w, h) at the scale
// size: its shadow and border scaled from those made for the picture, its
// image from its own scaled copy.
void DrawScaledLayer(VmState* state, const Display* d, LayerNode* layer, LayerStateImage* image, Bitmap* dest,
                     double fx, double fy, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int smooth = d->smoothScale != 0 || layer->display.smoothScale != 0 ? 1 : 0;
  if (const ClipRegion* c = image->clip; c != nullptr) {
    const LayerRect cr = ScaleEdges(LayerRect{c->x, c->y, c->width, c->height}, fx, fy);
    if (!Clip(x, y, w, h, cr.x, cr.y, cr.w, cr.h)) return;
  }
  auto scaledRect = [&](LayerRect r) { return ScaleEdges(r, fx, fy); };
  if (layer->shadow.on && BuildShadowPlane(state, layer, image) == 0) {
    const LayerRect pr = GetShadowRect(layer, image), r = scaledRect(pr);
    Bitmap* plane = nullptr;
    if (BitmapSetScale(nullptr, nullptr, image->shadow, 0, 0, nullptr, pr.w, pr.h, r.w, r.h, smooth, 0,
                       nullptr, nullptr, &plane) == 0 &&
        plane != nullptr) {
      Meet(r.x, r.y, r.w, r.h, x, y, w, h,
           [&](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t cw, int32_t ch) {
             BltAlphaChannel(plane, sx, sy, dest, dx, dy, cw, ch, layer->shadow.color & 0xFFFFFF, 1, nullptr,
                             255, nullptr, nullptr, BytePitch());
           });
    }
    if (plane != nullptr) AlphaFree(plane);
  }
  if (layer->border.on && BuildBorderImage(state, layer, image) == 0) {
    int32_t opacity = 255 - static_cast<int32_t>(layer->transparency);
    if (layer->borderAlphaFactor != 0)
      opacity = opacity * static_cast<int32_t>(layer->borderAlphaFactor - 1) / 255;
    const LayerRect pr = GetBorderRect(layer, image), r = scaledRect(pr);
    LayerImageSet bordered = ScaledCopy(image->bordered, pr.w, pr.h, r.w, r.h, smooth);
    if (bordered.bitmap != nullptr)
      Meet(r.x, r.y, r.w, r.h, x, y, w, h,
           [&](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t cw, int32_t ch) {
             BlendSet(bordered, sx, sy, dest, dx, dy, cw, ch, static_cast<uint32_t>(255 - opacity));
           });
    FreeCopy(bordered);
  }
  if (layer->border.on && BorderStandsForObject(layer)) return;
  LayerImageSet set{};
  LayerRect at{};
  if (GetScaledLayerImage(state, layer, image, fx, fy, smooth, &set, &at) != 0) return;
  // An object drawn again at the window's size may reach a pixel past its
  // picture-size rectangle scaled; nothing is drawn past the reach that the
  // refresh of its area covers.
  const LayerRect own =
      WindowReach(LayerRect{image->drawnX, image->drawnY, image->drawnWidth, image->drawnHeight}, fx, fy);
  if (!Clip(x, y, w, h, own.x, own.y, own.w, own.h)) return;
  Meet(at.x, at.y, at.w, at.h, x, y, w, h,
       [&](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t cw, int32_t ch) {
         BlendSet(set, sx, sy, dest, dx, dy, cw, ch, layer->transparency);
       });
}

// The window's rectangle (x, y, w, h) of a display under the layer scaling
// engine composed into `dest` (the scale size): the background scaled, then
// every visible layer from its scaled images. A layer clipped by a shaped
// region is shown from the composition at the picture's size instead.
void RedrawScaled(VmState* state, Display* d, Bitmap* dest, double fx, double fy, int32_t x, int32_t y,
                  int32_t w, int32_t h) {
  BGPicNode* picture = d->bgpic;
  Bitmap* background = picture->current.bitmap;
  if (d->savedBackground != nullptr && d->savedBackground->width == picture->width &&
      d->savedBackground->height == picture->height)
    background = d->savedBackground;
  const int32_t ww = dest->width, wh = dest->height;
  LayerList* list = static_cast<LayerList*>(picture->layers);
  for (LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next) {
    if (l->type == OBJ_NOOBJECT || l->hidden || l->background) continue;
    const ClipRegion* c = l->images.drawn()->clip;
    if (c == nullptr || c->mask == nullptr) continue;
    ScaleBackgroundRect(d->workBitmap, picture->width, picture->height, dest, ww, wh, x, y, w, h);
    return;
  }
  ScaleBackgroundRect(background, picture->width, picture->height, dest, ww, wh, x, y, w, h);
  for (LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next) {
    if (l->type == OBJ_NOOBJECT || l->hidden || l->background) continue;
    LayerStateImage* image = l->images.drawn();
    const LayerRect s = WindowReach(GetLayerBounds(l, image), fx, fy);
    if (s.x >= x + w || s.y >= y + h || s.x + s.w <= x || s.y + s.h <= y) continue;
    DrawScaledLayer(state, d, l, image, dest, fx, fy, x, y, w, h);
  }
}

// A rectangle of a display recomposed now (the display is the output),
// queued (its picture is the output) or left.
void RefreshOn(VmState* state, Display* d, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!Composes(d)) return;
  if (d->outputType == OBJ_BGPIC)
    AddDisplayDirtyRect(d, x, y, w, h);
  else if (d->outputType == OBJ_DISPLAY)
    RefreshLayersRect(state, d, x, y, w, h);
}

// Without layers the display draws straight into its picture, so the
// picture itself is the background under the sprites, never a saved copy.
// The composition bitmap holds picture and sprites once a sprite is shown,
// and is recomposed where the last one goes.
bool ComposesSprites(const Display* d) {
  return d != nullptr && !d->layersOn && d->bgpic != nullptr &&
         (d->bgpic->sprites != nullptr || d->workBitmap);
}

void SafeBltRedraw(VmState* state, Display* d, int32_t x, int32_t y, int32_t w, int32_t h, int pass) {
  if (ShowsSprites(d)) {
    Bitmap* work = CompositionBitmap(d);
    const uint32_t flags = pass == 1   ? RDF_NO_SAVED | RDF_NO_SPRITES
                           : pass == 2 ? RDF_SPRITES_ONLY
                                       : RDF_NO_SAVED;
    if (work != nullptr) Redraw(state, d, d->bgpic, work, x, y, w, h, flags);
    return;
  }
  if (!Composes(d) || (pass & 1) == 0) return;
  Bitmap* work = CompositionBitmap(d);
  if (work != nullptr) Redraw(state, d, d->bgpic, work, x, y, w, h, RDF_NO_SPRITES);
}

int SafeBltSpriteCount() {
  const Display* d = CurrentDisplay();
  return ShowsSprites(d) ? CountShownSprites(d->bgpic) : 0;
}

SpriteRect SafeBltSpriteRect(int index) {
  const Display* d = CurrentDisplay();
  const auto* e = static_cast<const ShownSprite*>(d->bgpic->sprites);
  for (; e != nullptr && (e->video != nullptr || index-- > 0); e = e->next) {}
  return e != nullptr ? SpriteRect{e->x, e->y, e->width, e->height} : SpriteRect{0, 0, 0, 0};
}

void SafeBltPictureSize(int32_t* w, int32_t* h) {
  const Display* d = CurrentDisplay();
  *w = d != nullptr && d->bgpic != nullptr ? d->bgpic->width : (d != nullptr ? d->width : 0);
  *h = d != nullptr && d->bgpic != nullptr ? d->bgpic->height : (d != nullptr ? d->height : 0);
}

// A rebuild posted by another thread: the target is a layer of the
// display's picture (anything else is left alone), which takes the bitmap.
int RunLayerJob(VmState* state, Display* d, PendingRefresh* request) {
  auto* layer = static_cast<LayerNode*>(request->target);
  if (d->bgpic == nullptr || ListNodeIndex(d->bgpic, layer) < 1) return 0;
  Bitmap* bitmap = request->bitmap;
  request->bitmap = nullptr;
  return RecreateLayer(state, d, layer, bitmap);
}

void DisplayGone(VmState* state, Display* d) {
  FreeAsyncDrawsOf(state, d);
  ForgetScaledWindow(d);
}

}  // namespace

void QueueDirtyRect(DirtyList* list, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (list == nullptr || w <= 0 || h <= 0) return;
  // The list keeps inclusive right and bottom edges: held within +-2^30
  // (far off any picture) they stay 32-bit numbers.
  const LayerRect held = SaturatedRect(x, y, w, h);
  x = held.x;
  y = held.y;
  w = held.w;
  h = held.h;
  if (w <= 0 || h <= 0) return;
  if (list != &g_compositor.programList) {
    AddDirtyRect(list, x, y, w, h, true);
    return;
  }
  if (g_compositor.programWhole) return;
  if (list->count >= kProgramDirtyLimit || !AddDirtyRect(list, x, y, w, h, true)) {
    g_compositor.programWhole = true;
    list->count = 0;
  }
}

void ClearDirtyList(DirtyList* list) {
  if (list == nullptr) return;
  list->count = 0;
  if (list == &g_compositor.programList) g_compositor.programWhole = false;
}

DirtyList* DisplayDirtyList(Display* d) {
  if (d->dirtyRects.capacity == 0 && ResetDirtyList(&d->dirtyRects, kDirtyListRoom) != 0) return nullptr;
  return &d->dirtyRects;
}

namespace {

// The rectangle on the display's own list alone.
void MarkOwnDirty(Display* d, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || d->wholeDirty) return;
  if (DisplayDirtyList(d) == nullptr) {
    d->wholeDirty = 1;
    return;
  }
  const int32_t pw = d->bgpic != nullptr ? d->bgpic->width : d->width;
  const int32_t ph = d->bgpic != nullptr ? d->bgpic->height : d->height;
  MarkDisplayDirty(d, x, y, w, h, pw, ph);
}

// The picture of `d` changed in (x, y, w, h): every other display that
// shows the same picture with its layers has the area on its list, and its
// window shows the change at its next refresh. A picture shown by one
// display costs one look at its count.
void MarkSharingDisplays(const Display* d, int32_t x, int32_t y, int32_t w, int32_t h) {
  const BGPicNode* picture = d->bgpic;
  if (picture == nullptr || picture->shownBy < 2 || w <= 0 || h <= 0) return;
  for (Display* e = FirstDisplay(); e != nullptr; e = NextDisplay(e))
    if (e != d && e->bgpic == picture && Composes(e)) MarkOwnDirty(e, x, y, w, h);
}

}  // namespace

void AddDisplayDirtyRect(Display* d, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (d == nullptr) return;
  MarkOwnDirty(d, x, y, w, h);
  MarkSharingDisplays(d, x, y, w, h);
}

void FlushDisplayDirty(VmState* state, Display* d) {
  // Without layers the list belongs to double buffering, which Flip drains.
  if (!Composes(d)) return;
  DirtyList* list = &d->dirtyRects;
  const bool whole = d->wholeDirty != 0;
  d->wholeDirty = 0;
  // What the list holds reached the other displays of the picture when it
  // was marked.
  if (whole) {
    list->count = 0;
    RecomposeRect(state, d, 0, 0, d->bgpic->width, d->bgpic->height);
    return;
  }
  if (list->count == 0) return;
  MergeDirtyRects(list);
  for (int32_t i = 0; i < list->count; ++i) {
    const DirtyRect& r = list->entries[i];
    if (r.x1 != kDirtyRemoved) RecomposeRect(state, d, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
  }
  list->count = 0;
}

void FlushDirtyRects(VmState* state, Display* d, DirtyList* list) {
  if (list == nullptr) return;
  if (list == &g_compositor.programList && g_compositor.programWhole) {
    ClearDirtyList(list);
    if (Composes(d)) RefreshOn(state, d, 0, 0, d->bgpic->width, d->bgpic->height);
    return;
  }
  MergeDirtyRects(list);
  for (int32_t i = 0; i < list->count; ++i) {
    const DirtyRect& r = list->entries[i];
    if (r.x1 != kDirtyRemoved) RefreshOn(state, d, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
  }
  ClearDirtyList(list);
}

DirtyList* ProgramDirtyList() {
  if (g_compositor.programList.entries == nullptr &&
      ResetDirtyList(&g_compositor.programList, kDirtyListRoom) != 0)
    g_compositor.programList = DirtyList{};
  return &g_compositor.programList;
}

bool ProgramDirtyWhole() { return g_compositor.programWhole; }

void FreeProgramDirtyList() {
  FreeDirtyList(&g_compositor.programList);
  g_compositor.programWhole = false;
}

void Redraw(VmState* state, Display* d, BGPicNode* picture, Bitmap* dest, int32_t x, int32_t y, int32_t width,
            int32_t height, uint32_t flags) {
  if (width <= 0 || height <= 0) {
    PrintOut("ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n");
    return;
  }
  if (x < 0 || y < 0) {
    PrintOut("ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n");
    return;
  }
  if (dest == nullptr) {
    PrintOut("ERROR! REDRAW CALLED WITHOUT DSTBM\n");
    return;
  }
  if (picture == nullptr) return;
  width = std::min(width, picture->width - x);
  height = std::min(height, picture->height - y);
  if (width <= 0 || height <= 0) return;
  if (!(flags & (RDF_SPRITES_ONLY | RDF_SPRITES_NONZERO))) {
    Bitmap* background = picture->current.bitmap;
    const bool saved = !(flags & (RDF_UNSCALED | RDF_NO_SAVED)) &&
                       ((flags & RDF_SAVED_BACKGROUND) || (d != nullptr && picture == d->bgpic));
    if (saved && d != nullptr && d->savedBackground != nullptr &&
        d->savedBackground->width == picture->width && d->savedBackground->height == picture->height)
      background = d->savedBackground;
    BlitBitmap(background, x, y, dest, x, y, width, height);
    if (flags & RDF_BACKGROUND_ONLY) return;
    LayerList* list = static_cast<LayerList*>(picture->layers);
    for (LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next) {
      if (l->type == OBJ_NOOBJECT || l->hidden || l->background) continue;
      LayerStateImage* image = (flags & RDF_UNSCALED) ? l->images.transformed() : l->images.drawn();
      // Most layers of a large stack miss a small rectangle: only the walk costs.
      const LayerRect b = GetLayerBounds(l, image);
      if (b.x >= x + width || b.y >= y + height || b.x + b.w <= x || b.y + b.h <= y) continue;
      DrawLayer(state, l, image, dest, x, y, width, height);
    }
  }
  if (!(flags & RDF_NO_SPRITES))
    DrawShownSprites(picture, dest, x, y, width, height, (flags & RDF_SPRITES_NONZERO) != 0);
}

bool LayerScaling(const Display* d, const BGPicNode* picture, double* fx, double* fy) {
  if (d == nullptr || picture == nullptr || !d->layersOn || !d->layerScale || picture != d->bgpic)
    return false;
  if (d->scaleWidth <= 0 || d->scaleHeight <= 0 || picture->width <= 0 || picture->height <= 0) return false;
  if (d->scaleWidth == picture->width && d->scaleHeight == picture->height) return false;
  *fx = static_cast<double>(d->scaleWidth) / picture->width;
  *fy = static_cast<double>(d->scaleHeight) / picture->height;
  return true;
}

namespace {

Bitmap* ScaledWindowOf(VmState* state, Display* d) {
  double fx = 1, fy = 1;
  if (!LayerScaling(d, d != nullptr ? d->bgpic : nullptr, &fx, &fy)) return nullptr;
  if (HasScaledWindow(d)) {
    for (ScaledWindow& w : g_compositor.scaledWindows)
      if (w.display == d) return w.bitmap;
  }
  ForgetScaledWindow(d);
  Bitmap* made = BitmapNew(d->scaleWidth, d->scaleHeight, 0, nullptr);
  if (made == nullptr) return nullptr;
  try {
    g_compositor.scaledWindows.push_back(ScaledWindow{d, d->bgpic, made});
  } catch (const std::bad_alloc&) {
    BitmapFree(made);
    return nullptr;
  }
  RedrawScaled(state, d, made, fx, fy, 0, 0, d->scaleWidth, d->scaleHeight);
  return made;
}

}  // namespace

Bitmap* CompositionBitmap(Display* d) {
  if (d == nullptr || d->bgpic == nullptr) return nullptr;
  const int32_t w = d->bgpic->width, h = d->bgpic->height;
  if (d->workBitmap != nullptr && d->workBitmap->width == w && d->workBitmap->height == h)
    return d->workBitmap;
  if (d->workBitmap != nullptr) BitmapFree(d->workBitmap);
  // The picture's own image is blitted over all of it first: no clear.
  const Bitmap* background = d->bgpic->current.bitmap;
  const bool covered = background != nullptr && background->width >= w && background->height >= h;
  d->workBitmap = BitmapNew(w, h, covered ? kBitmapUncleared : 0, nullptr);
  // A new composition holds the whole picture at once, so every rectangle
  // of it can be shown from it.
  if (d->workBitmap != nullptr)
    Redraw(nullptr, d, d->bgpic, d->workBitmap, 0, 0, w, h,
           RDF_NO_SPRITES | (d->layersOn ? 0u : uint32_t{RDF_NO_SAVED}));
  return d->workBitmap;
}

namespace {

void RecomposeRect(VmState* state, Display* d, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (ComposesSprites(d)) {
    Bitmap* work = CompositionBitmap(d);
    if (work == nullptr || !Clip(x, y, width, height, 0, 0, d->bgpic->width, d->bgpic->height)) return;
    Redraw(state, d, d->bgpic, work, x, y, width, height, RDF_NO_SAVED);
    RefreshDisplayRect(work, x, y, d, x, y, width, height, 0x01);
    return;
  }
  if (!Composes(d)) return;
  const bool fresh = d->workBitmap == nullptr;
  Bitmap* work = CompositionBitmap(d);
  if (work == nullptr) return;
  if (!Clip(x, y, width, height, 0, 0, d->bgpic->width, d->bgpic->height)) return;
  if (!fresh) Redraw(state, d, d->bgpic, work, x, y, width, height, RDF_NO_SPRITES);
  double fx = 1, fy = 1;
  if (LayerScaling(d, d->bgpic, &fx, &fy)) {
    // The window shows the layers drawn at its own size.
    const bool freshWindow = !HasScaledWindow(d);
    Bitmap* window = ScaledWindowOf(state, d);
    const LayerRect s = WindowReach(LayerRect{x, y, width, height}, fx, fy);
    int32_t sx = s.x, sy = s.y, sw = s.w, sh = s.h;
    if (window != nullptr && Clip(sx, sy, sw, sh, 0, 0, window->width, window->height)) {
      if (!freshWindow) RedrawScaled(state, d, window, fx, fy, sx, sy, sw, sh);
      RefreshDisplayRect(window, sx, sy, d, sx, sy, sw, sh, 0x01);
      ++g_compositor.windowRefreshes;
    }
    return;
  }
  ForgetScaledWindow(d);
  RefreshDisplayRect(work, x, y, d, x, y, width, height, 0x01);
  ++g_compositor.windowRefreshes;
}

}  // namespace

void RefreshLayersRect(VmState* state, Display* d, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (d == nullptr) return;
  MarkSharingDisplays(d, x, y, width, height);
  RecomposeRect(state, d, x, y, width, height);
}

uint64_t LayerRefreshCount() { return g_compositor.windowRefreshes; }

namespace {

// An exposure under the layer scaling engine shows the window drawn at its
// own size, not the picture-size composition scaled.
int ShowScaledWindow(VmState* state, Display* d) {
  double fx = 1, fy = 1;
  if (!Composes(d) || !LayerScaling(d, d->bgpic, &fx, &fy)) return 0;
  Bitmap* window = ScaledWindowOf(state, d);
  if (window == nullptr) return 0;
  RefreshDisplayRect(window, 0, 0, d, 0, 0, window->width, window->height, 0x01);
  ++g_compositor.windowRefreshes;
  return 1;
}

}  // namespace

void RefreshRect(VmState* state, int32_t x, int32_t y, int32_t width, int32_t height) {
  RefreshOn(state, CurrentDisplay(), x, y, width, height);
}

namespace {

// Shows a layer by drawing only its own image into the composition and the
// window, when that gives what a recomposition would: the composition is
// current (the display is the output, nothing is waiting in its list), the
// layer is drawn alone in its rectangle (no shadow, border, transparency,
// alpha or shaped clip region) and nothing lies over it. A masked image is
// drawn over what the composition holds, which is what lies beneath only
// while its area holds nothing of the layer yet (`fresh`, a layer just added).
bool DrawLayerDirectly(VmState* state, Display* d, LayerNode* layer, bool fresh) {
  if (!Composes(d) || d->outputType != OBJ_DISPLAY || d->wholeDirty || d->dirtyRects.count != 0) return false;
  double fx = 1, fy = 1;
  if (LayerScaling(d, d->bgpic, &fx, &fy)) return false;
  if (layer->hidden || layer->background || layer->type == OBJ_NOOBJECT) return true;
  if (layer->transparency != 0 || layer->shadow.on || layer->border.on) return false;
  LayerList* list = static_cast<LayerList*>(d->bgpic->layers);
  if (list == nullptr || ListNodeIndex(d->bgpic, layer) < 1) return false;
  Bitmap* work = d->workBitmap;
  if (work == nullptr || work->width != d->bgpic->width || work->height != d->bgpic->height) return false;
  LayerStateImage* image = layer->images.drawn();
  const ClipRegion* c = image->clip;
  if (c != nullptr && c->mask != nullptr) return false;
  if (!LayerUncovered(d->bgpic, layer)) return false;
  LayerImageSet set{};
  int32_t sx = 0, sy = 0, w = 0, h = 0;
  if (GetLayerImage(state, layer, image, true, &set, &sx, &sy, &w, &h) != 0 || set.alpha != nullptr)
    return false;
  if (set.mask != nullptr && !fresh) return false;
  int32_t x = image->drawnX, y = image->drawnY, cw = w, ch = h;
  if (!Clip(x, y, cw, ch, 0, 0, d->bgpic->width, d->bgpic->height)) return true;
  if (c != nullptr && !Clip(x, y, cw, ch, c->x, c->y, c->width, c->height)) return true;
  BlendSet(set, sx + x - image->drawnX, sy + y - image->drawnY, work, x, y, cw, ch, 0);
  RefreshDisplayRect(work, x, y, d, x, y, cw, ch, 0x01);
  ++g_compositor.windowRefreshes;
  return true;
}

}  // namespace

void RedrawLayer(VmState* state, LayerNode* layer, LayerRedraw how) {
  Display* d = CurrentDisplay();
  if (how != LayerRedraw::kRecompose && DrawLayerDirectly(state, d, layer, how == LayerRedraw::kNew)) {
    // The other displays of the picture recompose the layer's area.
    if (d->bgpic->shownBy > 1) {
      const LayerRect r = GetLayerBounds(layer, layer->images.drawn());
      MarkSharingDisplays(d, r.x, r.y, r.w, r.h);
    }
    return;
  }
  const LayerRect r = GetLayerBounds(layer, layer->images.drawn());
  RefreshRect(state, r.x, r.y, r.w, r.h);
}

int LayerUncovered(BGPicNode*, const LayerNode* layer) {
  const LayerStateImage* a = layer->images.drawn();
  for (const LayerNode* l = layer->next; l != nullptr; l = l->next) {
    if (l->hidden || l->background || l->type == OBJ_NOOBJECT) continue;
    // What the layer above draws reaches as far as its shadow and border.
    const LayerRect b = GetLayerBounds(l, l->images.drawn());
    if (a->drawnX < int64_t{b.x} + b.w && b.x < int64_t{a->drawnX} + a->drawnWidth &&
        a->drawnY < int64_t{b.y} + b.h && b.y < int64_t{a->drawnY} + a->drawnHeight)
      return 0;
  }
  return 1;
}

void InstallCompositor() {
  SafeBltHooks hooks{};
  hooks.redraw = SafeBltRedraw;
  hooks.spriteCount = SafeBltSpriteCount;
  hooks.spriteRect = SafeBltSpriteRect;
  hooks.pictureSize = SafeBltPictureSize;
  SetSafeBltHooks(hooks);
}

void RemoveCompositor() {
  while (!g_compositor.scaledWindows.empty()) ForgetScaledWindow(g_compositor.scaledWindows.back().display);
  g_compositor.windowRefreshes = 0;
  SetSafeBltHooks(SafeBltHooks{});
}

namespace {

void PictureScaled(VmState* state, BGPicNode* picture, double fx, double fy) {
  for (Display* d = FirstDisplay(); d != nullptr; d = NextDisplay(d))
    if (d->bgpic == picture) ForgetScaledWindow(d);
  auto* list = static_cast<LayerList*>(picture->layers);
  if (list == nullptr) return;
  // The jobs that draw into the layers follow them as after a restyle: each
  // gives its layer's own images back now, and takes the layer up again at
  // its new size once every layer is scaled, so that what it composes
  // beneath and above is the new picture's. (A waiting transition then
  // sees the new size itself and starts again.)
  std::list<LayerRebuildNotice> notices;
  for (LayerNode* l = list->head; l != nullptr; l = l->next)
    if (LayerHeldByJob(l)) notices.emplace_back(l);
  // A layer whose new image cannot be made keeps its old one.
  for (LayerNode* l = list->head; l != nullptr; l = l->next) ScaleLayerWithPicture(state, picture, l, fx, fy);
  for (LayerRebuildNotice& notice : notices) notice.Send();
  for (LayerNode* l = list->head; l != nullptr; l = l->next) {
    if (!LayerHeldByJob(l)) continue;
    LayerScale scale{l, fx, fy};
    NotifyAsyncDraws(ADQ_LAYER_SCALED, reinterpret_cast<intptr_t>(&scale));
  }
  // The display recomposes the whole picture at its new size.
  ClearDirtyList(ProgramDirtyList());
  list->stackChanged = 1;
}

int CopyLayers(VmState* state, const Display* display, BGPicNode* from, BGPicNode* to) {
  return CopyLayerStack(state, display, from, to);
}

void CopyScaled(VmState* state, Display* display, BGPicNode* from, BGPicNode* to, double fx, double fy) {
  PictureScaled(state, to, fx, fy);
  auto* list = static_cast<LayerList*>(from->layers);
  auto* copies = static_cast<LayerList*>(to->layers);
  if (list == nullptr || copies == nullptr) return;
  LayerNode* copy = copies->head;
  for (LayerNode* l = list->head; l != nullptr && copy != nullptr; l = l->next, copy = copy->next) {
    if (!LayerHeldByJob(copy)) continue;
    HandLayerJobsOver(display, l, copy, to, fx, fy);
    // A transition that drew into the layer went with the display: the
    // other displays show the layer's own image again.
    const LayerRect b = GetLayerBounds(l, l->images.drawn());
    for (Display* e = FirstDisplay(); e != nullptr; e = NextDisplay(e))
      if (e != display && e->bgpic == from && e->layersOn) RecomposeRect(state, e, b.x, b.y, b.w, b.h);
  }
}

void ScaleChanged(VmState*, Display* d) {
  ForgetScaledWindow(d);
  auto* list = d->bgpic != nullptr ? static_cast<LayerList*>(d->bgpic->layers) : nullptr;
  for (LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next) FreeLayerCaches(l);
}

}  // namespace

const LayerRefreshService kLayerRefreshService{
    RunLayerJob,          FlushDisplayDirty, DisplayGone,  ShowScaledWindow, PictureDrawnByJob,
    AsyncDrawUsesDisplay, PictureScaled,     ScaleChanged, CopyLayers,       CopyScaled};

}  // namespace qz
