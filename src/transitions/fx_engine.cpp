// The transition engine: a request becomes a context holding the picture
// that appears, the routine of its effect is set up and run frame by frame
// (waiting for the display's next frame between frames, or handed to the
// script as an async draw object), and the display is left in its final
// state: the new picture current, the object drawn, the layer shown,
// hidden or removed. Whatever fails, the context is freed once and the
// display, the layer stack and the use counters are as they were.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "base/random.h"
#include "display/display.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/layers.h"
#include "raster/adapter_bitmap.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "base/memory.h"
#include "transitions/fx_engine.h"
#include "transitions/fx_state.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

int RealWait(VmState* state, Display* display) { return DisplayVWait(state, display, 0); }
int RealEventPass(VmState* state) { return RunEventPass(state); }
void RealRefresh(Bitmap* bitmap, int32_t x, int32_t y, Display* display, int32_t w, int32_t h) {
  RefreshDisplayRect(bitmap, x, y, display, x, y, w, h, 0x01);
}
void RealRecompose(VmState* state, Display* display, int32_t x, int32_t y, int32_t w, int32_t h) {
  RefreshLayersRect(state, display, x, y, w, h);
}

// The display back end's blended blit: `under` put in the window, `over`
// mixed into it at the level. Nothing reaches the display's bitmaps.
bool RealBlend(Bitmap* under, Bitmap* over, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
               int32_t w, int32_t h, int32_t level) {
  if (display == nullptr || display->state != DISPSTATE_OPEN || w < 1 || h < 1) return false;
  return RasterBack().blendedBlit(under, over, sx, sy, display->window, dx, dy, w, h, level);
}

const FxServices kRealServices{RealWait, RealEventPass, RealRefresh, RealRecompose, RealBlend};

const FxServices& Services() { return TransitionFxLib().services; }

void FreeOwned(FxContext* c) {
  if (c->ownsNewImage && c->newImage != nullptr) BitmapFree(c->newImage);
  if (c->ownsNewMask && c->newMask != nullptr) MaskFree(c->newMask);
  if (c->ownsNewAlpha && c->newAlpha != nullptr) AlphaFree(c->newAlpha);
  c->newImage = c->newMask = c->newAlpha = nullptr;
  c->ownsNewImage = c->ownsNewMask = c->ownsNewAlpha = false;
}

// The new image becomes an opaque owned copy of `from`.
void TakeImage(FxContext* c, Bitmap* image) {
  FreeOwned(c);
  c->newImage = image;
  c->ownsNewImage = true;
}

// ---- layers -------------------------------------------------------------------

LayerRect DrawnRect(const LayerNode* layer) {
  const LayerStateImage* i = layer->images.drawn();
  return LayerRect{i->drawnX, i->drawnY, i->drawnWidth, i->drawnHeight};
}

void RecomposeLayerBounds(FxContext* c, LayerNode* layer) {
  const LayerRect b = GetLayerBounds(layer, layer->images.drawn());
  Services().recompose(c->state, c->display, b.x, b.y, b.w, b.h);
}

// What the compositor made of a realtime drawing image (scaled, filtered,
// bordered, its shadow); the drawing image itself is the context's.
void FreeDrawCaches(LayerStateImage* made) {
  for (LayerImageSet* set : {&made->filtered, &made->bordered, &made->scaled}) {
    if (set->bitmap != nullptr) BitmapFree(set->bitmap);
    if (set->mask != nullptr) MaskFree(set->mask);
    if (set->alpha != nullptr) AlphaFree(set->alpha);
    *set = LayerImageSet{};
  }
  if (made->shadow != nullptr) AlphaFree(made->shadow);
  made->shadow = nullptr;
}

// The layer shows its own images again, its shadow and border their own
// transparency; the state record that showed the drawing planes goes (the
// planes stay the context's).
void UninstallDrawState(FxContext* c) {
  if (c->drawState == nullptr || c->layer == nullptr) return;
  LayerNode* l = c->layer;
  // Where the script moved the layer meanwhile, it moved the drawing state
  // and the requested state: its own shown states follow (the requested one already has).
  const int32_t dx = c->drawState->requestedX - c->savedDrawn->requestedX;
  const int32_t dy = c->drawState->requestedY - c->savedDrawn->requestedY;
  LayerStateImage *transformed = c->savedTransformed, *drawn = c->savedDrawn;
  if (dx != 0 || dy != 0) {
    if (transformed != l->images.requested())
      SetImagePosition(l, transformed, transformed->requestedX + dx, transformed->requestedY + dy);
    if (drawn != transformed && drawn != l->images.requested())
      SetImagePosition(l, drawn, drawn->requestedX + dx, drawn->requestedY + dy);
  }
  ShowLayerStates(l, transformed, drawn);
  l->shadowAlphaFactor = l->borderAlphaFactor = 0;
  FreeDrawCaches(c->drawState);
  MemFree(c->drawState);
  c->drawState = nullptr;
}

void FreeDrawPlanes(FxContext* c) {
  if (c->drawBitmap != nullptr) BitmapFree(c->drawBitmap);
  if (c->drawMask != nullptr) MaskFree(c->drawMask);
  if (c->drawAlpha != nullptr) AlphaFree(c->drawAlpha);
  c->drawBitmap = c->drawMask = c->drawAlpha = nullptr;
}

// The layer's images go back to what they were before realtime drawing.
void RestoreLayerImages(FxContext* c) {
  UninstallDrawState(c);
  // Made before the layer took them, or taken back from it.
  FreeDrawPlanes(c);
  c->drawDetached = false;
}

// A layer a scroll moved goes back to its place (the area it leaves shown
// again when `refresh`).
void PutLayerHome(FxContext* c, LayerNode* layer, bool refresh) {
  if (!c->movesLayer) return;
  const LayerStateImage* i = layer->images.drawn();
  if (i->requestedX != c->homeX || i->requestedY != c->homeY)
    RepositionLayer(c->state, layer, c->homeX, c->homeY, !refresh, 0, nullptr);
}

void ReleaseLayer(FxContext* c) {
  if (c->layer != nullptr && c->layerHeld) {
    --c->layer->asyncUsers;
    c->layerHeld = false;
  }
}

// The drawing planes at the rectangle's size.
int AllocDrawPlanes(FxContext* c) {
  c->drawBitmap = BitmapNew(c->width, c->height, 0, nullptr);
  if (c->drawBitmap == nullptr) return ERR_BITMAP;
  if (c->newAlpha != nullptr || FxFades(c->effect)) {
    c->drawAlpha = AlphaNew(c->width, c->height, 1, nullptr, BytePitch(0));
    if (c->drawAlpha == nullptr) return ERR_ALLOCALPHA;
  } else {
    c->drawMask = MaskNew(c->drawBitmap, c->width, c->height, 1, nullptr, BytePitch(0));
    if (c->drawMask == nullptr) return ERR_ALLOCMASK;
  }
  return 0;
}

// The layer shows the drawing planes, in a state record made from its own
// shown image (its place, size and clip).
int InstallDrawState(FxContext* c) {
  LayerNode* l = c->layer;
  MemPtr<LayerStateImage> block = MemAllocPtr<LayerStateImage>(sizeof(LayerStateImage), false);
  if (!block) return ERR_MEM;
  LayerStateImage* made = block.release();
  *made = *l->images.drawn();
  made->transformed = LayerImageSet{c->drawBitmap, c->drawMask, c->drawAlpha};
  made->scaled = made->filtered = made->bordered = LayerImageSet{};
  made->shadow = nullptr;
  made->ownClip = nullptr;  // the shown record keeps its turned region
  made->partX = made->partY = 0;
  c->drawState = made;
  c->savedTransformed = l->images.transformed();
  c->savedDrawn = l->images.drawn();
  ShowLayerStates(l, made, made);
  return 0;
}

// Realtime drawing: the layer shows its own drawing image, which starts
// empty (showing) or whole (hiding).
int AllocLayerImages(FxContext* c) {
  if (int err = AllocDrawPlanes(c)) return err;
  if (int err = InstallDrawState(c)) return err;
  if (c->reverse) FxShowPiece(c, 0, 0, c->width, c->height, true);
  return 0;
}

}  // namespace

int FxComposeRect(FxContext* c, bool layerShown, Bitmap** out) {
  Display* d = c->display;
  Bitmap* work = CompositionBitmap(d);
  Bitmap* made = BitmapNew(c->width, c->height, 0, nullptr);
  if (work == nullptr || made == nullptr) {
    if (made != nullptr) BitmapFree(made);
    return ERR_BITMAP;
  }
  const int32_t saved = c->layer->hidden;
  c->layer->hidden = layerShown ? 0 : 1;
  const int32_t x = std::max(c->x, 0), y = std::max(c->y, 0);
  const int32_t w = c->width + std::min(c->x, 0), h = c->height + std::min(c->y, 0);
  if (w > 0 && h > 0) {
    Redraw(c->state, d, d->bgpic, work, x, y, w, h, RDF_NO_SPRITES);
    BlitBitmap(work, x, y, made, x - c->x, y - c->y, w, h);
  }
  c->layer->hidden = saved;
  if (w > 0 && h > 0) Redraw(c->state, d, d->bgpic, work, x, y, w, h, RDF_NO_SPRITES);
  *out = made;
  return 0;
}

namespace {

// Positions beyond this show nothing of any picture (a side is at most
// kMaxBitmapSide); refusing them keeps every sum of a position, a size and
// an offset within 32 bits.
constexpr int32_t kFxMaxPosition = 1 << 30;

bool PositionFits(int32_t x, int32_t y) {
  return x >= -kFxMaxPosition && x <= kFxMaxPosition && y >= -kFxMaxPosition && y <= kFxMaxPosition;
}

// A copy of the layer's own image (its object as the layer draws it; while
// the layer shows the transition's drawing image, from its own state).
// ERR_WRONGUSAGE when it no longer fits the rectangle the transition runs in.
int LayerSnapshot(FxContext* c) {
  LayerImageSet set{};
  int32_t sx = 0, sy = 0, w = 0, h = 0;
  LayerStateImage* own = c->drawState != nullptr ? c->savedDrawn : c->layer->images.drawn();
  if (int err = GetLayerImage(c->state, c->layer, own, true, &set, &sx, &sy, &w, &h)) return err;
  if (w != c->width || h != c->height) return ERR_WRONGUSAGE;
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  if (int err = BitmapSetCopy(set.bitmap, set.mask, set.alpha, sx, sy, w, h, 0, 0, 0, &bitmap, &mask, &alpha))
    return err;
  FreeOwned(c);
  c->newImage = bitmap;
  c->newMask = mask;
  c->newAlpha = alpha;
  c->ownsNewImage = c->ownsNewMask = c->ownsNewAlpha = true;
  return 0;
}

// The new image becomes an opaque owned picture: the rectangle of `under`
// at (ux, uy) (black without one) with the new image drawn over it through
// its mask or alpha.
int LayOver(FxContext* c, Bitmap* under, int32_t ux, int32_t uy) {
  Bitmap* made = BitmapNew(c->width, c->height, 0, nullptr);
  if (made == nullptr) return ERR_BITMAP;
  if (under != nullptr) BlitBitmap(under, ux, uy, made, 0, 0, c->width, c->height);
  if (c->newAlpha != nullptr)
    BlitBitmapAlpha(c->newImage, 0, 0, made, 0, 0, c->width, c->height, c->newAlpha);
  else
    BlitMasked(c->newImage, 0, 0, made, 0, 0, c->width, c->height, c->newMask);
  TakeImage(c, made);
  return 0;
}

// The effects that move the old screen, run in a layer's image: the old
// image is what the display shows there without the layer, and the layer's
// picture is laid over it, so the pictures they move are whole and the
// last frame is what the layer shows when it is put back.
int OldScreenUnderLayer(FxContext* c) {
  if (int err = FxComposeRect(c, false, &c->oldImage)) return err;
  if (c->newMask == nullptr && c->newAlpha == nullptr) return 0;
  return LayOver(c, c->oldImage, 0, 0);
}

int PrepareLayer(FxContext* c, int32_t position) {
  Display* d = c->display;
  if (!d->layersOn) return ERR_NOLAYERS;
  LayerNode* layer = GetLayerByIndex(d->bgpic, position);
  if (layer == nullptr) return ERR_LAYERRANGE;
  if (IsAsyncDrawTarget(layer)) return ERR_ALREADYASYNC;
  c->layer = layer;
  c->layerPicture = d->bgpic;
  // Only what is drawn into the picture from now on makes the transition
  // compose it again.
  if (c->bgpicemu) d->bgpic->redrawPending = 0;
  // Held while it runs: callbacks between frames cannot remove it.
  ++layer->asyncUsers;
  c->layerHeld = true;
  const LayerRect r = DrawnRect(layer);
  c->x = r.x;
  c->y = r.y;
  c->width = r.w;
  c->height = r.h;
  if (c->width < 1 || c->height < 1) return ERR_WRONGUSAGE;
  // A layer can stand anywhere its moves put it.
  if (!PositionFits(c->x, c->y)) return ERR_OUTOFRANGE;
  if (FxMovesObject(c->effect)) {
    // Moved as it stands, never drawn into.
    c->movesLayer = true;
    c->homeX = layer->images.drawn()->requestedX;
    c->homeY = layer->images.drawn()->requestedY;
    return 0;
  }
  c->realtime = c->async || c->forceRealtime || c->bgpicemu || FxDisplayScaled(d) ||
                (c->reverse && FxReversesInRealtime(c->effect)) || !LayerUncovered(d->bgpic, layer);
  if (c->realtime) {
    if (int err = LayerSnapshot(c)) return err;
    if (c->bgpicemu && IsPictureOnlyEffect(c->effect))
      if (int err = OldScreenUnderLayer(c)) return err;
    return AllocLayerImages(c);
  }
  // Drawn straight onto the composition: what the rectangle shows at the
  // end, with everything beneath and the layer's own transparency.
  Bitmap* image = nullptr;
  if (int err = FxComposeRect(c, c->kind == OBJ_LAYER, &image)) return err;
  TakeImage(c, image);
  return 0;
}

// ---- a layer rebuilt under a transition ------------------------------------------

// The layer is about to be rebuilt: it gets its own images back, so that
// the rebuild frees and replaces only those; the drawing planes wait.
void DetachFromLayer(FxContext* c) {
  if (c->drawState == nullptr) return;
  UninstallDrawState(c);
  c->drawDetached = true;
}

// The pictures the frames are drawn from, made again from the rebuilt
// layer as the set-up made them: a new snapshot (or the substitute
// picture's rectangle, where the script drew into it), and at a new size a
// new old image, the display there with the layer as it stood before.
int RemakePictures(FxContext* c, bool resized) {
  if (int err = LayerSnapshot(c)) return err;
  BGPicNode* substitute = nullptr;
  if (c->newFromSubstitute && FindBGPic(c->substitute, &substitute, FBG_NO_LOAD) == 0) {
    substitute->redrawPending = 1;
    int32_t redone = 0;
    if (int err = FxFinalRefresh(c, 2, &redone)) return err;
  }
  const bool laidOver = c->bgpicemu && IsPictureOnlyEffect(c->effect);
  if (c->oldImage != nullptr && resized) {
    BitmapFree(c->oldImage);
    c->oldImage = nullptr;
    if (laidOver) return OldScreenUnderLayer(c);
    return FxComposeRect(c, c->kind != OBJ_LAYER, &c->oldImage);
  }
  if (laidOver && c->oldImage != nullptr && (c->newMask != nullptr || c->newAlpha != nullptr))
    return LayOver(c, c->oldImage, 0, 0);
  return 0;
}

// The rebuilt layer taken up again. At its old size the drawing planes are
// shown in it again and the frames drawn so far replayed from the new
// picture; at a new size the planes are made anew, the routine set up
// again and the frame reached scaled to the new count (at least 1).
int TakeUpRebuiltLayer(FxContext* c) {
  c->drawDetached = false;
  const LayerRect r = DrawnRect(c->layer);
  if (r.w < 1 || r.h < 1) return ERR_WRONGUSAGE;
  const bool resized = r.w != c->width || r.h != c->height;
  c->x = r.x;
  c->y = r.y;
  if (!resized) {
    if (int err = RemakePictures(c, false)) return err;
    if (int err = InstallDrawState(c)) return err;
    return FxCatchUp(c, c->frame);
  }
  const int64_t oldFrame = c->frame, oldCount = std::max(c->frameCount, 1);
  FreeDrawPlanes(c);
  c->width = r.w;
  c->height = r.h;
  if (int err = RemakePictures(c, true)) return err;
  if (int err = AllocLayerImages(c)) return err;
  if (c->freeRoutine != nullptr) c->freeRoutine(c, 0);
  MemFree(c->priv);
  c->priv = nullptr;
  c->speed = c->savedSpeed;
  c->phase = FXP_SETUP;
  const int err = c->routine(c, nullptr);
  c->phase = FXP_FRAME;
  if (err != 0) return err;
  const int64_t count = std::max(c->frameCount, 1);
  // The nearest whole frame, halves rounded up.
  const int64_t scaled = (2 * count * oldFrame + oldCount) / (2 * oldCount);
  return FxCatchUp(c, static_cast<int32_t>(std::clamp<int64_t>(scaled, 1, count)));
}

// The answer to a layer rebuilt while the transition holds it: a job
// follows the layer into its new record and, when it drew into it, takes
// it up again. A failure leaves the layer showing its own image and the
// transition able only to end.
int FollowRebuiltLayer(FxContext* c, int32_t operation, intptr_t value) {
  if (c->layer == nullptr || c->finished) return 0;
  if (operation == ADQ_LAYER_REBUILT) {
    const auto* replaced = reinterpret_cast<const LayerReplacement*>(value);
    if (replaced->from != c->layer) return 0;
    c->layer = static_cast<LayerNode*>(replaced->to);
    if (replaced->picture != nullptr) c->layerPicture = replaced->picture;
  } else if (reinterpret_cast<const LayerNode*>(value) != c->layer) {
    return 0;
  }
  if (!c->drawDetached) return 0;
  const int err = TakeUpRebuiltLayer(c);
  if (err != 0) {
    c->rebuildError = err;
    RestoreLayerImages(c);
  }
  return err;
}

// The layer is about to be freed: it gets its own images back, the hold on
// it is lowered, and the transition forgets it and ends where it is.
void LetGoOfFreedLayer(FxContext* c) {
  RestoreLayerImages(c);
  ReleaseLayer(c);
  c->layer = nullptr;
  c->layerPicture = nullptr;
  c->layerGone = true;
  c->finished = true;
}

// ---- objects --------------------------------------------------------------------

// An object with a mask or alpha drawn directly is revealed composed over
// what the screen shows beneath it, in opaque pieces.
int Flatten(FxContext* c) {
  if (c->newMask == nullptr && c->newAlpha == nullptr) return 0;
  if (FxKeepsTransparency(c->effect)) return 0;
  return LayOver(c, FxFrameBitmap(c), c->x, c->y);
}

// Inserts a hidden layer showing the object on top of the stack; the
// transition goes on as one showing that layer.
int InsertLayer(FxContext* c, uint32_t type, void* object, LayerImageSet image, int32_t partX,
                int32_t partY) {
  LayerRequest r;
  r.type = type;
  r.id = c->id;
  r.object = object;
  r.x = c->x;
  r.y = c->y;
  r.width = c->width;
  r.height = c->height;
  r.image = image;
  r.partX = partX;
  r.partY = partY;
  r.flags = ALF_HIDDEN;
  if (int err = AddLayer(c->state, r, nullptr)) return err;
  c->insertedLayer = true;
  c->kind = OBJ_LAYER;
  return PrepareLayer(c, CountLayers(c->display->bgpic));
}

int PrepareBrush(FxContext* c) {
  BrushNode* b = nullptr;
  if (int err = FindBrush(c->state, c->id, &b, FB_RASTER_ONLY)) return err;
  ++b->locked;
  c->useCounter = &b->locked;
  c->width = b->width;
  c->height = b->height;
  c->x = ResolveSpecialX(c->x, b->width, 0, 0.0);
  c->y = ResolveSpecialY(c->y, b->height, 0, 0.0);
  if (c->display->layersOn) return InsertLayer(c, OBJ_BRUSH, b, LayerImageSet{}, 0, 0);
  c->newImage = b->bitmap;
  c->newMask = b->mask;
  c->newAlpha = b->alpha;
  return Flatten(c);
}

// Text objects are the text library's: the kind's layer row finds one, with
// its image, where that stands from the text's origin and its use counter.
int PrepareText(FxContext* c) {
  LibraryObject o;
  if (int err = FindLibraryObject(c->state, OBJ_TEXTOBJECT, c->id, ERR_FINDTEXTOBJECT, &o)) return err;
  const LibraryImage& v = o.image;
  if (v.width < 1 || v.height < 1) return ERR_BADDIMENSIONS;
  // Held while the transition runs, so the object cannot change under it.
  if (o.useCount == nullptr) return ERR_WRONGUSAGE;
  ++*o.useCount;
  c->useCounter = o.useCount;
  c->width = v.width;
  c->height = v.height;
  // The image stands where the text's origin puts it.
  c->x = ResolveSpecialX(c->x, v.width, 0, 0.0) + o.offsetX;
  c->y = ResolveSpecialY(c->y, v.height, 0, 0.0) + o.offsetY;
  if (c->display->layersOn) return InsertLayer(c, OBJ_TEXTOBJECT, o.record, LayerImageSet{}, 0, 0);
  c->newImage = v.bitmap;
  c->newMask = v.mask;
  c->newAlpha = v.alpha;
  return Flatten(c);
}

int PreparePart(FxContext* c, const FxRequest& r) {
  BGPicNode* p = nullptr;
  if (int err = FindBGPic(r.id, &p, 0)) return err;
  ++p->locked;
  c->useCounter = &p->locked;
  int32_t sx = r.srcX, sy = r.srcY;
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(r.width, int64_t{p->width} - sx));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(r.height, int64_t{p->height} - sy));
  if (sx < 0 || sy < 0 || w < 1 || h < 1) return ERR_WRONGUSAGE;
  c->width = w;
  c->height = h;
  c->x = ResolveSpecialX(c->x, w, 0, 0.0);
  c->y = ResolveSpecialY(c->y, h, 0, 0.0);
  LayerImageSet part{};
  if (int err = BitmapSetCopy(p->current.bitmap, p->current.mask, p->current.alpha, sx, sy, w, h, 0, 0, 0,
                              &part.bitmap, &part.mask, &part.alpha))
    return err;
  if (r.layers && c->display->layersOn) return InsertLayer(c, OBJ_BGPICPART, p, part, sx, sy);
  c->newImage = part.bitmap;
  c->newMask = part.mask;
  c->newAlpha = part.alpha;
  c->ownsNewImage = c->ownsNewMask = c->ownsNewAlpha = true;
  return Flatten(c);
}

// ---- a picture drawn into while a transition runs on it ----------------------------

// The picture whose drawing the transition takes up: the new picture of a
// switch, or, without layers, the picture an object appears on when the
// frames draw from the old image (null for the rest: a layer's frames are
// composed with the stack as it is).
BGPicNode* WatchedPicture(const FxContext* c) {
  if (c->kind == OBJ_BGPIC) return c->picture;
  if (c->layer == nullptr && !c->display->layersOn && c->oldImage != nullptr) return c->display->bgpic;
  return nullptr;
}

// Locks of three bitmaps of one pixel format for a pass over their pixels.
struct PixelsOf3 {
  ScopedPixelLock locks[3];
  int32_t bytes = 0;
  bool ok = true;
  PixelsOf3(Bitmap* a, Bitmap* b, Bitmap* c) {
    Bitmap* all[3] = {a, b, c};
    for (int i = 0; i < 3 && ok; ++i)
      ok = all[i] != nullptr && locks[i].Take(all[i], kLockWrite) &&
           locks[i]->bytesPerPixel == locks[0]->bytesPerPixel;
    if (ok) bytes = locks[0]->bytesPerPixel;
  }
  uint8_t* At(int i, int32_t x, int32_t y) {
    return locks[i].bytes() + (static_cast<intptr_t>(y) * locks[i]->rowLength + x) * bytes;
  }
};

// What the last frame left in the picture, kept before the script's first
// drawing into it since (a copy made only when the script draws).
void KeepShownFrame(FxContext* c) {
  Bitmap* frame = FxFrameBitmap(c);
  if (frame == nullptr) return;
  if (c->shownFrame != nullptr &&
      (c->shownFrame->width != frame->width || c->shownFrame->height != frame->height)) {
    BitmapFree(c->shownFrame);
    c->shownFrame = nullptr;
  }
  if (c->shownFrame == nullptr)
    c->shownFrame = BitmapNew(frame->width, frame->height, kBitmapUncleared, nullptr);
  // Without the copy the drawing is not taken up; the frames go on.
  if (c->shownFrame == nullptr) return;
  BitmapCopyPixels(frame, c->shownFrame);
  c->shownKept = true;
}

void BeforePictureDrawing(BGPicNode* picture) {
  for (FxContext* c : TransitionFxLib().watching)
    if (!c->finished && !c->shownKept && WatchedPicture(c) == picture) KeepShownFrame(c);
}

void StopWatching(FxContext* c) {
  std::vector<FxContext*>& watching = TransitionFxLib().watching;
  watching.erase(std::remove(watching.begin(), watching.end(), c), watching.end());
  if (watching.empty()) SetPictureDrawHook(nullptr);
}

// Only what is drawn from the start of the transition on is taken up.
int WatchDrawing(FxContext* c) {
  BGPicNode* p = WatchedPicture(c);
  if (p == nullptr) return 0;
  p->redrawPending = 0;
  c->shownKept = false;
  if (c->display->layersOn) return 0;
  try {
    TransitionFxLib().watching.push_back(c);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  SetPictureDrawHook(BeforePictureDrawing);
  return 0;
}

// The script drew into the watched picture since the last frame: the image
// the frames draw it from takes the drawing, so that the frames from the
// next one on show it (and a switched picture keeps it when the switch
// ends). Without layers the drawn pixels are those that differ from what
// the last frame left, and go into the new picture of a switch or the old
// image under an object; with layers the new picture is composed again,
// and what the frames showed of the new image so far shows the new one.
int TakeUpDrawnPicture(FxContext* c) {
  BGPicNode* p = WatchedPicture(c);
  if (p == nullptr || !p->redrawPending) return 0;
  p->redrawPending = 0;
  Display* d = c->display;
  Bitmap* frame = FxFrameBitmap(c);
  if (frame == nullptr) return 0;
  if (!d->layersOn) {
    // The rectangle the image covers, within the picture.
    Bitmap* into = c->kind == OBJ_BGPIC ? c->newImage : c->oldImage;
    const int32_t x1 = std::max(c->x, 0), y1 = std::max(c->y, 0);
    const auto x2 = static_cast<int32_t>(std::min<int64_t>(int64_t{c->x} + c->width, frame->width));
    const auto y2 = static_cast<int32_t>(std::min<int64_t>(int64_t{c->y} + c->height, frame->height));
    const bool kept = c->shownKept;
    c->shownKept = false;
    if (!kept || into == nullptr || c->shownFrame->width != frame->width ||
        c->shownFrame->height != frame->height || x1 >= x2 || y1 >= y2)
      return 0;
    PixelsOf3 px(frame, c->shownFrame, into);
    if (!px.ok) return 0;
    for (int32_t y = y1; y < y2; ++y)
      for (int32_t x = x1; x < x2; ++x)
        if (std::memcmp(px.At(0, x, y), px.At(1, x, y), px.bytes) != 0)
          std::memcpy(px.At(2, x - c->x, y - c->y), px.At(0, x, y), px.bytes);
    return 0;
  }
  if (c->kind != OBJ_BGPIC || c->newImage == nullptr || frame->width != c->width ||
      frame->height != c->height)
    return 0;
  Bitmap* fresh = BitmapNew(c->width, c->height, 0, nullptr);
  if (fresh == nullptr) return ERR_BITMAP;
  Redraw(c->state, d, p, fresh, 0, 0, c->width, c->height, RDF_NO_SPRITES);
  {
    PixelsOf3 px(frame, c->newImage, fresh);
    if (px.ok) {
      for (int32_t y = 0; y < c->height; ++y)
        for (int32_t x = 0; x < c->width; ++x)
          if (std::memcmp(px.At(0, x, y), px.At(1, x, y), px.bytes) == 0)
            std::memcpy(px.At(0, x, y), px.At(2, x, y), px.bytes);
    }
  }
  TakeImage(c, fresh);
  Services().refresh(frame, 0, 0, d, c->width, c->height);
  return 0;
}

// The display switches to the new picture at once, but keeps showing the
// old screen until the frames have drawn the new one over it.
int PreparePicture(FxContext* c, const FxRequest& r) {
  Display* d = c->display;
  BGPicNode* p = nullptr;
  if (int err = FindBGPic(r.id, &p, 0)) return err;
  Bitmap* before = FxFrameBitmap(c);
  if (before == nullptr) return ERR_WRONGUSAGE;
  // Both copies below are written whole at once: no need to clear them first.
  c->oldScreen = BitmapNew(before->width, before->height, kBitmapUncleared, nullptr);
  if (c->oldScreen == nullptr) return ERR_BITMAP;
  BlitBitmap(before, 0, 0, c->oldScreen, 0, 0, before->width, before->height);
  ++p->locked;
  c->useCounter = &p->locked;
  HoldRefresh(d);
  const int err = ShowDisplayPicture(c->state, d, p, r.pictureX, r.pictureY);
  ReleaseRefresh(d);
  if (err != 0) return err;
  Bitmap* after = FxFrameBitmap(c);
  if (after == nullptr) return ERR_BITMAP;
  c->width = after->width;
  c->height = after->height;
  c->x = c->y = 0;
  Bitmap* image = BitmapNew(c->width, c->height, kBitmapUncleared, nullptr);
  if (image == nullptr) return ERR_BITMAP;
  BitmapCopyPixels(after, image);
  TakeImage(c, image);
  // From here on an end, however early, leaves the new picture whole.
  c->picture = p;
  BlitBitmap(c->oldScreen, 0, 0, after, 0, 0, c->width, c->height);
  Services().refresh(after, 0, 0, d, c->width, c->height);
  return 0;
}

// ---- running ------------------------------------------------------------------------

int ChooseRoutine(FxContext* c) {
  if (c->effect < 0 || c->effect >= kFxEffectCount) return ERR_WRONGUSAGE;
  const FxEntry& e = FxDispatch(c->effect);
  // An effect built later runs as the stripes that stand in for it.
  if (e.standIn) c->effect = 0;
  c->routine = e.routine;
  c->freeRoutine = e.free;
  return 0;
}

bool PictureResized(const FxContext* c) {
  const BGPicNode* p = c->display->bgpic;
  if (p == nullptr || FxDisplayScaled(c->display)) return false;
  return p->width != c->pictureWidth || p->height != c->pictureHeight;
}

// A display resized while a transition waits ends it: a picture switch
// stays switched without its last frames, an object or layer is shown
// again from the start at the new size (the caller runs the request again).
void Interrupt(FxContext* c, FxRequest& request) {
  c->interrupted = true;
  if (c->kind != OBJ_BGPIC) request.restart = 1;
}

void SwapReversePair(int32_t* effect) {
  const int32_t e = *effect;
  if (e == 24 || e == 26 || e == 30 || e == 32)
    *effect = e + 1;
  else if (e == 25 || e == 27 || e == 31 || e == 33)
    *effect = e - 1;
  else if (e >= 38 && e <= 46)
    *effect = e + 50;
  else if (e >= 88 && e <= 96)
    *effect = e - 50;
}

// Async draw object operations.
int AsyncFrame(void* user, int32_t* done) {
  auto* c = static_cast<FxContext*>(user);
  if (c->finished) {
    *done = 1;
    return 0;
  }
  return FxStepFrame(c, done);
}

int AsyncFinish(void* user, int32_t) {
  auto* c = static_cast<FxContext*>(user);
  if (c->finished) return 0;
  if (int err = TakeUpDrawnPicture(c)) return err;
  // Brought to its end at once: the frames left are drawn without showing them.
  int32_t done = c->drawnLast || c->rebuildError != 0 ? 1 : 0;
  c->catchingUp = true;
  int err = 0;
  while (!done && err == 0 && c->frame <= c->frameCount) err = FxStepFrame(c, &done);
  c->catchingUp = false;
  FxFinish(c, true);
  return err;
}

void AsyncFree(void* user, int32_t flag) { FxFreeContext(static_cast<FxContext*>(user), flag != 0); }

int AsyncQuery(int32_t operation, intptr_t* value, void* user) {
  auto* c = static_cast<FxContext*>(user);
  switch (operation) {
    case ADQ_FRAMES: *value = c->frameCount; return 0;
    case ADQ_CURRENT: *value = c->frame; return 0;
    case ADQ_SEEK:
      FxFollowMovedLayer(c);
      if (int err = TakeUpDrawnPicture(c)) return err;
      return FxCatchUp(c, static_cast<int32_t>(std::clamp<intptr_t>(*value, 0, c->frameCount)));
    case ADQ_REDRAW:
      if (c->layer != nullptr) RecomposeLayerBounds(c, c->layer);
      return 0;
    case ADQ_OBJECT: *value = reinterpret_cast<intptr_t>(c->layer); return 0;
    case ADQ_LAYER_REBUILDING:
      if (c->layer != nullptr && reinterpret_cast<const LayerNode*>(*value) == c->layer) DetachFromLayer(c);
      return 0;
    case ADQ_LAYER_REBUILT:
    case ADQ_LAYER_REBUILT_IN_PLACE: return FollowRebuiltLayer(c, operation, *value);
    case ADQ_LAYER_GONE:
      if (c->layer != nullptr && reinterpret_cast<const LayerNode*>(*value) == c->layer) {
        LetGoOfFreedLayer(c);
        *value = 1;
      }
      return 0;
    default: *value = 0; return 0;
  }
}

constexpr AsyncDrawOps kAsyncOps{AsyncFrame, AsyncFinish, AsyncFree, AsyncQuery};

}  // namespace

bool FxDisplayScaled(const Display* d) {
  return d->autoScale != 0 && d->scaleWidth > 0 && d->scaleHeight > 0;
}

TransitionFxState& TransitionFxLib() {
  static TransitionFxState state{.active = 0, .watching = {}, .services = kRealServices, .rowWorkers = 0};
  return state;
}

int OpenTransitionFxLibrary(VmState*) {
  TransitionFxLib().active = 0;
  TransitionFxLib().watching.clear();
  return 0;
}

const FxServices& CurrentFxServices() { return Services(); }
void SetFxServices(const FxServices* services) {
  TransitionFxLib().services = services != nullptr ? *services : kRealServices;
}

int32_t TransitionActive() { return TransitionFxLib().active; }

bool FxKeepsTransparency(int32_t e) {
  return (e >= 47 && e <= 73) || (e >= 84 && e <= 87) || e == 99 || e == 100 || e == 116 || e == 117 ||
         e == 132 || e == 133;
}

bool FxNeedsOldImage(int32_t e, bool realtime) {
  // The closing gates draw it only into a layer's image, but a seek puts
  // it back under the halves whatever the mode.
  if ((e >= 74 && e <= 81) || (e >= 101 && e <= 104) || e == 111 || e == 112 || e == 115 ||
      (e >= 118 && e <= 131) || e == 133)
    return true;
  return !realtime && ((e >= 55 && e <= 73) || (e >= 84 && e <= 87) || (e >= 97 && e <= 100) || e == 114 ||
                       e == 116 || e == 117 || e == 132 || (e >= 134 && e <= 139));
}

bool FxMovesObject(int32_t e) { return e >= 47 && e <= 54; }

bool FxSeeksDirectly(int32_t e) {
  return (e >= 47 && e <= 81) || (e >= 84 && e <= 87) || (e >= 97 && e <= 104) || e == 111 || e == 112 ||
         (e >= 114 && e <= 139);
}

bool FxFades(int32_t e) { return (e >= 115 && e <= 117) || (e >= 134 && e <= 138); }

bool FxReversesInRealtime(int32_t e) {
  return (e >= 55 && e <= 73) || (e >= 84 && e <= 87) || e == 99 || e == 100 || e == 116 || e == 117 ||
         e == 132 || e == 133;
}

int FxGrabOldImage(FxContext* c) {
  if (c->oldImage != nullptr) return 0;
  Bitmap* from = c->oldScreen != nullptr ? c->oldScreen : FxFrameBitmap(c);
  Bitmap* made = BitmapNew(c->width, c->height, 0, nullptr);
  if (made == nullptr) return ERR_BITMAP;
  BitmapFillRect(made, 0, 0, c->width, c->height, 0);
  if (from != nullptr) BlitBitmap(from, c->x, c->y, made, 0, 0, c->width, c->height);
  c->oldImage = made;
  return 0;
}

int32_t SpeedToStep(int32_t speed, int32_t size, int32_t normalDiv, int32_t fastDiv, int32_t slowDiv) {
  int64_t step = speed;
  if (speed == kFxNormalSpeed)
    step = size / normalDiv;
  else if (speed == kFxFastSpeed)
    step = size / fastDiv;
  else if (speed == kFxSlowSpeed)
    step = size / slowDiv;
  return static_cast<int32_t>(std::max<int64_t>(step, 1));
}

int32_t FxFrameCount(int64_t total, int64_t step, int exact) {
  if (total < 1) return 1;
  step = std::max<int64_t>(step, 1);
  const int64_t frames = (total + step - 1) / step + (exact ? 0 : 1);
  return static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
}

bool IsPictureOnlyEffect(int32_t e) {
  return (e >= 74 && e <= 81) || (e >= 101 && e <= 104) || e == 111 || e == 112 || (e >= 118 && e <= 131) ||
         e == 133;
}

int32_t PickRandomEffect(bool excludePictureOnly) {
  for (;;) {
    const auto n = static_cast<int32_t>(RandomUnit() * 141.0);
    if (excludePictureOnly && IsPictureOnlyEffect(n)) continue;
    if (n == kFxUnnamedEffect || n >= kFxRandomEffect) continue;
    return n;
  }
}

bool FxLayerHasEffects(const LayerNode* l) {
  return l->shadow.on != 0 || l->border.on != 0 || FiltersActive(l->filters);
}

void FxRefreshLayerEffects(FxContext* c, int32_t frame) {
  if (!c->realtime || c->layer == nullptr || c->drawState == nullptr || !FxLayerHasEffects(c->layer)) return;
  FreeDrawCaches(c->drawState);
  if (c->noBorderFade) return;
  int64_t level = 255;
  if (FxFades(c->effect) && c->fadeLevel >= 0) {
    level = c->fadeLevel;
  } else if (c->frameCount > 0) {
    level = int64_t{std::max(frame, 0)} * 255 / c->frameCount;
    if (c->reverse) level = 255 - level;
  }
  // A factor n scales their opacity by (n - 1) / 255; 0 would leave it whole.
  const auto factor = static_cast<uint32_t>(std::clamp<int64_t>(level, 0, 255) + 1);
  c->layer->shadowAlphaFactor = c->layer->borderAlphaFactor = factor;
}

int FxFinalRefresh(FxContext* c, int32_t bits, int32_t* redone) {
  *redone = 0;
  BGPicNode* current = c->layerPicture;
  BGPicNode* substitute = nullptr;
  if ((bits & 2) != 0 && FindBGPic(c->substitute, &substitute, FBG_NO_LOAD) != 0) substitute = nullptr;
  if ((bits & 1) != 0 && c->oldImage != nullptr && current != nullptr && current->redrawPending) {
    Bitmap* fresh = nullptr;
    if (int err = FxComposeRect(c, false, &fresh)) return err;
    BitmapFree(c->oldImage);
    c->oldImage = fresh;
    current->redrawPending = 0;
    *redone |= 1;
    // A layer with transparency was laid over the old image: it is laid
    // over the new one.
    if ((bits & 2) != 0 && !c->newFromSubstitute && IsPictureOnlyEffect(c->effect)) {
      const int err = LayerSnapshot(c);
      if (err != 0 && err != ERR_WRONGUSAGE) return err;
      if (err == 0 && (c->newMask != nullptr || c->newAlpha != nullptr))
        if (int e = LayOver(c, c->oldImage, 0, 0)) return e;
      if (err == 0) *redone |= 2;
    }
  }
  if (substitute != nullptr && substitute->redrawPending) {
    // What the substitute picture shows now in the rectangle, its layers
    // included (black where the rectangle leaves it).
    Bitmap* made = BitmapNew(c->width, c->height, 0, nullptr);
    if (made == nullptr) return ERR_BITMAP;
    const int32_t x1 = std::max(c->x, 0), y1 = std::max(c->y, 0);
    const int32_t x2 = static_cast<int32_t>(std::min<int64_t>(int64_t{c->x} + c->width, substitute->width));
    const int32_t y2 = static_cast<int32_t>(std::min<int64_t>(int64_t{c->y} + c->height, substitute->height));
    if (x1 < x2 && y1 < y2) {
      Bitmap* composed = BitmapNew(x2, y2, 0, nullptr);
      if (composed == nullptr) {
        BitmapFree(made);
        return ERR_BITMAP;
      }
      Redraw(c->state, c->display, substitute, composed, x1, y1, x2 - x1, y2 - y1,
             RDF_NO_SPRITES | RDF_NO_SAVED);
      BlitBitmap(composed, x1, y1, made, x1 - c->x, y1 - c->y, x2 - x1, y2 - y1);
      BitmapFree(composed);
    }
    TakeImage(c, made);
    c->newFromSubstitute = true;
    substitute->redrawPending = 0;
    *redone |= 2;
  }
  return 0;
}

namespace {

// A layer shown against a substitute picture, before each frame: when the
// script drew into the picture beneath (the old image) or into the
// substitute picture (the new image), that image is composed again and the
// frame reached so far is drawn again from it; the frame then goes on.
int RefreshDrawnPictures(FxContext* c) {
  if (c->movesLayer) {
    // A scroll moves the layer as it stands, which shows its object as it is.
    BGPicNode* substitute = nullptr;
    if (FindBGPic(c->substitute, &substitute, FBG_NO_LOAD) == 0) substitute->redrawPending = 0;
    return 0;
  }
  int32_t redone = 0;
  if (int err = FxFinalRefresh(c, IsPictureOnlyEffect(c->effect) ? 3 : 2, &redone)) return err;
  if (redone == 0) return 0;
  return FxCatchUp(c, c->frame);
}

}  // namespace

void FxFollowMovedLayer(FxContext* c) {
  if (!c->realtime || c->drawState == nullptr) return;
  const int32_t x = c->drawState->drawnX, y = c->drawState->drawnY;
  if (x == c->x && y == c->y) return;
  c->x = x;
  c->y = y;
  // What lies beneath the layer changed: an effect that moves the old
  // picture composes it again there before its next frame.
  if (c->bgpicemu && IsPictureOnlyEffect(c->effect) && c->oldImage != nullptr && c->layerPicture != nullptr)
    c->layerPicture->redrawPending = 1;
}

int FxStepFrame(FxContext* c, int32_t* done) {
  if (c->rebuildError != 0) return c->rebuildError;
  if (!c->catchingUp) FxFollowMovedLayer(c);
  if (!c->catchingUp)
    if (int err = TakeUpDrawnPicture(c)) return err;
  if (c->bgpicemu && !c->catchingUp)
    if (int err = RefreshDrawnPictures(c)) return err;
  if (c->realtime && c->layer != nullptr) c->layer->hidden = 0;
  c->phase = FXP_FRAME;
  const int err = c->routine(c, done);
  FxRefreshLayerEffects(c, c->frame);
  if (*done) c->drawnLast = true;
  if (!c->catchingUp) FxPushFrame(c);
  ++c->frame;
  // What the script draws from here on is told apart from this frame.
  c->shownKept = false;
  return err;
}

int FxCatchUp(FxContext* c, int32_t frame) {
  if (c->finished) return ERR_WRONGUSAGE;
  if (c->rebuildError != 0) return c->rebuildError;
  const bool direct = FxSeeksDirectly(c->effect);
  if (!c->realtime && !direct) return ERR_WRONGUSAGE;
  // Back to the start: nothing of a showing layer, all of a hiding one, or
  // the old image on the display (or in the layer, for the effects that
  // move it there).
  if (c->realtime && IsPictureOnlyEffect(c->effect) && c->oldImage != nullptr)
    FxPut(c, FxOldImage(c), 0, 0, c->width, c->height, 0, 0);
  else if (c->realtime)
    FxShowPiece(c, 0, 0, c->width, c->height, c->reverse != 0);
  else if (c->oldImage != nullptr)
    BlitBitmap(c->oldImage, 0, 0, FxFrameBitmap(c), c->x, c->y, c->width, c->height);
  if (direct) {
    // The state of the frame drawn at once, the frame counter set to it. A
    // layer shown by the transition is still hidden when no frame was
    // stepped yet: drawn, it shows, as a plain step makes it.
    if (c->realtime && c->layer != nullptr) c->layer->hidden = 0;
    c->frame = frame;
    c->phase = FXP_SEEK;
    c->catchingUp = true;
    int32_t done = 0;
    const int err = c->routine(c, &done);
    c->phase = FXP_FRAME;
    c->catchingUp = false;
    c->drawnLast = frame >= c->frameCount;
    c->dirty.count = 0;
    if (c->layer != nullptr) {
      FxRefreshLayerEffects(c, frame - 1);
      RecomposeLayerBounds(c, c->layer);
    } else if (!c->realtime) {
      // A moving picture may have left anywhere on the display.
      Bitmap* shown = FxFrameBitmap(c);
      if (shown != nullptr && FxMovesObject(c->effect))
        Services().refresh(shown, 0, 0, c->display, shown->width, shown->height);
      else if (shown != nullptr)
        Services().refresh(shown, c->x, c->y, c->display, c->width, c->height);
    }
    c->shownKept = false;
    return err;
  }
  c->frame = 0;
  c->drawnLast = false;
  c->catchingUp = true;
  int32_t done = 0;
  int err = 0;
  for (int32_t i = 0; i < frame && err == 0; ++i) err = FxStepFrame(c, &done);
  c->catchingUp = false;
  c->dirty.count = 0;
  if (c->layer != nullptr) {
    FxRefreshLayerEffects(c, frame - 1);
    RecomposeLayerBounds(c, c->layer);
  }
  return err;
}

void FxFinish(FxContext* c, bool completed) {
  if (c->finished) return;
  c->finished = true;
  Display* d = c->display;
  RestoreLayerImages(c);
  if (c->layer != nullptr) {
    LayerNode* l = c->layer;
    ReleaseLayer(c);
    // A scroll that hid it ended out of sight.
    PutLayerHome(c, l, false);
    if (c->kind == OBJ_REMOVELAYER) {
      RemoveLayerItem(c->state, c->layerPicture, l, false, nullptr);
      c->layer = nullptr;
      return;
    }
    l->hidden = c->kind == OBJ_HIDELAYER ? 1 : 0;
    RecomposeLayerBounds(c, l);
    return;
  }
  if (c->kind == OBJ_BGPIC) {
    // What the script drew into it since the last frame stays. With no
    // way to report an error here, a failed composition leaves the image
    // the frames had.
    TakeUpDrawnPicture(c);
    // The picture shows whole: its own image under it is the new picture.
    Bitmap* frame = FxFrameBitmap(c);
    if (frame != nullptr && !d->layersOn) BlitBitmap(c->newImage, 0, 0, frame, 0, 0, c->width, c->height);
    if (completed && !c->interrupted) {
      if (d->layersOn)
        Services().recompose(c->state, d, 0, 0, c->width, c->height);
      else if (frame != nullptr)
        Services().refresh(frame, 0, 0, d, c->width, c->height);
    }
    return;
  }
  // An object drawn on a layered display without a layer goes into the
  // picture beneath the layers too.
  if (d->layersOn && d->bgpic != nullptr) {
    Bitmap* beneath = d->bgpic->current.bitmap;
    if (c->newAlpha != nullptr)
      BlitBitmapAlpha(c->newImage, 0, 0, beneath, c->x, c->y, c->width, c->height, c->newAlpha);
    else
      BlitMasked(c->newImage, 0, 0, beneath, c->x, c->y, c->width, c->height, c->newMask);
    Services().recompose(c->state, d, c->x, c->y, c->width, c->height);
  }
}

void FxFreeContext(FxContext* c, bool completed) {
  if (c == nullptr) return;
  if (c->picture != nullptr) FxFinish(c, false);
  RestoreLayerImages(c);
  if (c->layer != nullptr) {
    LayerNode* l = c->layer;
    ReleaseLayer(c);
    if (!c->finished) {
      // Not finished: the stack goes back to what it was.
      if (c->insertedLayer) {
        RemoveLayerItem(c->state, c->layerPicture, l, false, nullptr);
      } else {
        l->hidden = c->kind == OBJ_LAYER ? 1 : l->hidden;
        PutLayerHome(c, l, true);
        RecomposeLayerBounds(c, l);
      }
    }
    c->layer = nullptr;
  }
  if (c->useCounter != nullptr && *c->useCounter > 0) --*c->useCounter;
  c->useCounter = nullptr;
  if (c->freeRoutine != nullptr) c->freeRoutine(c, completed ? 1 : 0);
  MemFree(c->priv);
  c->priv = nullptr;
  FreeOwned(c);
  if (c->oldScreen != nullptr) BitmapFree(c->oldScreen);
  if (c->oldImage != nullptr) BitmapFree(c->oldImage);
  StopWatching(c);
  if (c->shownFrame != nullptr) BitmapFree(c->shownFrame);
  delete c;
}

int RunTransition(FxRequest& request, ObjectID* asyncId) {
  if (!PositionFits(request.x, request.y) || !PositionFits(request.srcX, request.srcY)) return ERR_OUTOFRANGE;
  Display* d = CurrentDisplay();
  if (d == nullptr || d->bgpic == nullptr) return ERR_WRONGUSAGE;
  // The transition shows on the display: double buffering ends first.
  if (d->doubleBuffer != 0 || d->hwDoubleBuffer != 0)
    if (int err = EndDisplayDoubleBuffer(request.state, d)) return err;
  // Drawing elsewhere than on the display refuses a transition, but for
  // the picture or brush selected being the one that appears: its drawing
  // ends once the effect is chosen. An asynchronous one may show while the
  // display's own picture is drawn into with its layers.
  bool endSelection = false;
  if (d->outputType != OBJ_DISPLAY) {
    const bool ownPictureLayers = d->outputType == OBJ_BGPIC && d->outputObject == &d->bgpic->head;
    if ((request.kind == OBJ_BGPIC || request.kind == OBJ_BRUSH) &&
        OutputSelectsObject(d, request.kind, request.id)) {
      endSelection = true;
    } else if (!(request.async && d->layersOn && ownPictureLayers)) {
      if (int err = RefuseOutput(d, kTransitionOutputRules)) return err;
      return RefreshWordsOf(d).hold > 0 ? ERR_BEGINREFRESH : 0;
    }
  }
  auto* c = new (std::nothrow) FxContext;
  if (c == nullptr) return ERR_MEM;
  c->state = request.state;
  c->display = d;
  c->kind = request.kind;
  c->id = request.id;
  c->effect = request.effect == kFxUnnamedEffect ? kFxRandomEffect : request.effect;
  c->speed = c->savedSpeed = request.speed;
  c->parameter = request.parameter;
  c->x = request.x;
  c->y = request.y;
  c->reverse = request.reverse;
  c->async = request.async;
  c->forceRealtime = request.forceRealtime != 0;
  c->noBorderFade = request.noBorderFade != 0;
  c->bgpicemu = request.bgpicemu != 0 && c->kind == OBJ_LAYER;
  c->substitute = request.substitute;
  if (c->effect == kFxRandomEffect) c->effect = PickRandomEffect(c->kind != OBJ_BGPIC && !c->bgpicemu);
  if (endSelection) EndDrawingRedirection(c->state);
  // Effects that move the old screen need a picture switch, or a layer
  // shown against a substitute picture.
  if (c->kind != OBJ_BGPIC && !c->bgpicemu && IsPictureOnlyEffect(c->effect)) c->effect = 0;
  if (c->reverse) SwapReversePair(&c->effect);
  int err = ChooseRoutine(c);
  if (err == 0) {
    switch (c->kind) {
      case OBJ_BGPIC: err = PreparePicture(c, request); break;
      case OBJ_BRUSH: err = PrepareBrush(c); break;
      case OBJ_TEXTOBJECT: err = PrepareText(c); break;
      case OBJ_BGPICPART: err = PreparePart(c, request); break;
      case OBJ_LAYER:
      case OBJ_HIDELAYER:
      case OBJ_REMOVELAYER: err = PrepareLayer(c, request.id.number); break;
      default: err = ERR_WRONGUSAGE; break;
    }
  }
  // The placed object (a text's offset added) must fit as well.
  if (err == 0 && !PositionFits(c->x, c->y)) err = ERR_OUTOFRANGE;
  if (err == 0 && FxNeedsOldImage(c->effect, c->realtime)) err = FxGrabOldImage(c);
  if (err == 0) {
    c->phase = FXP_SETUP;
    err = c->routine(c, nullptr);
    c->phase = FXP_FRAME;
  }
  if (err == 0) err = WatchDrawing(c);
  if (err != 0) {
    FxFreeContext(c, false);
    return err;
  }
  c->pictureWidth = d->bgpic->width;
  c->pictureHeight = d->bgpic->height;
  if (c->async) {
    ObjectID id{};
    if (int e = AddAsyncDrawNode(ADF_FX, kAsyncOps, 0, c, &id)) {
      FxFreeContext(c, false);
      return e;
    }
    if (asyncId != nullptr) *asyncId = id;
    return 1;
  }
  const bool picture = c->kind == OBJ_BGPIC;
  if (picture) ++TransitionFxLib().active;
  // Script callbacks between frames may rebuild the layer: the transition
  // is told as an async one would be.
  std::optional<ScopedRunningJob> running;
  running.emplace(ADF_FX, c->display, kAsyncOps, c);
  int32_t done = 0;
  while (err == 0) {
    if ((err = Services().eventPass(c->state)) != 0) break;
    if (PictureResized(c)) {
      Interrupt(c, request);
      break;
    }
    // A callback freed the layer: the transition ended there.
    if (c->layerGone) break;
    if ((err = FxStepFrame(c, &done)) != 0) break;
    if ((err = Services().waitFrame(c->state, d)) != 0) break;
    if (done) {
      FxFinish(c, true);
      break;
    }
  }
  running.reset();
  if (picture) --TransitionFxLib().active;
  FxFreeContext(c, err == 0 && c->finished && !c->layerGone);
  return err;
}

}  // namespace qz
