// Images other libraries render (text output, text objects): shown on the
// current output through the object display routine, or kept by layers of
// the library's own type; and what the layer core asks of a layer's row.
#include <cmath>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/core/filter_chain.h"
#include "graphics/core/object_display.h"
#include "graphics/core/output.h"
#include "graphics/core/picture_load.h"
#include "graphics/sprite.h"
#include "plugins/plugins.h"
#include "raster/adapter_bitmap.h"
#include "scene/display_record.h"
#include "raster/clip_rect.h"
#include "raster/clip_region.h"
#include "raster/bitmap.h"
#include "raster/image_cache.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "raster/transform.h"
#include "runtime/object_kind.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// A kind's layer row: the library registers it when it opens, with the
// kind.
const LayerKindOps* OpsOf(uint32_t type) {
  // An unregistered kind and a kind without a layer row both give null, so callers have a single
  // pointer to test. The lookup is made anew on each call, because kinds come with the opening of
  // their library.
  const ObjectKind* kind = FindObjectKind(type);
  return kind != nullptr ? kind->layer : nullptr;
}

}  // namespace

int CopyLibraryImage(const LibraryImage& from, LibraryImage* out) {
  *out = LibraryImage{};
  // An image without planes is copied as an empty one and counts as success, so callers have to
  // look at the result's planes and not only at the return value.
  if (from.bitmap == nullptr && from.mask == nullptr && from.alpha == nullptr) return 0;
  // The copy is built aside and handed over at the end; if it fails, *out stays empty. Since *out
  // is cleared before the source is read, the two must not be the same object.
  LibraryImage made{nullptr, nullptr, nullptr, from.width, from.height};
  if (int err = BitmapSetCopy(from.bitmap, from.mask, from.alpha, 0, 0, from.width, from.height, 0, 0, 0,
                              &made.bitmap, &made.mask, &made.alpha))
    return err;
  *out = made;
  return 0;
}

// The image comes from the record through the kind's row. The outputs are written only after the
// library has succeeded, so after an error they hold what the caller put there.
int LayerObjectImage(VmState* state, LayerNode* layer, LayerImageSet* out, int32_t* width, int32_t* height) {
  const LayerKindOps* ops = LayerRowOf(layer->type);
  if (ops == nullptr || ops->image == nullptr || layer->object == nullptr) return ERR_WRONGUSAGE;
  LibraryImage image;
  if (int err = ops->image(state, layer->object, &image)) return err;
  *out = LayerImageSet{image.bitmap, image.mask, image.alpha};
  *width = image.width;
  *height = image.height;
  return 0;
}

// Does not look at ownsObject: whether the record is the layer's to free is up to the caller. The
// pointer is cleared afterwards, so a second call finds nothing to free.
void FreeLayerObject(VmState* state, LayerNode* layer) {
  const LayerKindOps* ops = LayerRowOf(layer->type);
  if (ops == nullptr || ops->freeRecord == nullptr) return;
  if (layer->object != nullptr) ops->freeRecord(state, layer->object);
  layer->object = nullptr;
}

// Names the same two functions that DrawLayerTransformed tries. A further way of redrawing has to
// be added in both places.
bool RedrawsTransformed(uint32_t type) {
  const LayerKindOps* ops = LayerRowOf(type);
  return ops != nullptr && (ops->layerTransformed != nullptr || ops->transformed != nullptr);
}

// A record drawn again under the layer's matrix, which turns about the
// layer's anchor: the library places its image for a matrix about the
// image's top-left, moved here by where that corner goes.
int DrawLayerTransformed(VmState* state, LayerNode* layer, const double m[4], LayerImageSet* out,
                         int32_t* offX, int32_t* offY, int32_t* width, int32_t* height) {
  const LayerKindOps* ops = LayerRowOf(layer->type);
  // Here and below, 0 with *out untouched means that there was nothing to draw. The caller needs
  // an empty *out beforehand to tell this from a drawn image.
  if (ops == nullptr) return 0;
  // A function that takes the whole layer goes first and sets the offsets itself, so the anchor
  // correction further down does not apply to it.
  if (ops->layerTransformed != nullptr)
    return ops->layerTransformed(state, layer, m, out, offX, offY, width, height);
  if (ops->transformed == nullptr || layer->object == nullptr) return 0;
  LibraryImage image;
  int32_t x = 0, y = 0;
  if (int err = ops->transformed(state, layer->object, m, &image, &x, &y)) return err;
  if (image.bitmap == nullptr) return 0;
  const LayerStateImage* base = layer->images.requested();
  // The anchor is a fraction of the requested size; its distance from the corner is put through
  // the matrix, and what it moved by is taken back. For 200 by 100 with anchor 0.5 the point is
  // (100, 50). A scale of 2 sends it to (200, 100), so the corner is moved by -100 and -50 and the
  // anchor stays in place.
  const double px = layer->anchorX * base->requestedWidth, py = layer->anchorY * base->requestedHeight;
  *offX = x + static_cast<int32_t>(std::lrint(px - (m[0] * px + m[2] * py)));
  *offY = y + static_cast<int32_t>(std::lrint(py - (m[1] * px + m[3] * py)));
  *out = LayerImageSet{image.bitmap, image.mask, image.alpha};
  *width = image.width;
  *height = image.height;
  return 0;
}

// Callers can ask this before DrawOutlineBorder, which answers ERR_WRONGUSAGE for a kind with
// neither function.
bool HasOutlineBorder(uint32_t type) {
  const LayerKindOps* ops = LayerRowOf(type);
  return ops != nullptr && (ops->layerBorder != nullptr || ops->border != nullptr);
}

// A record's border is drawn under the layer's matrix.
int DrawOutlineBorder(VmState* state, LayerNode* layer, LayerStateImage* image, LayerImageSet* out,
                      int32_t* offX, int32_t* offY, int32_t* width, int32_t* height) {
  const LayerKindOps* ops = LayerRowOf(layer->type);
  if (ops != nullptr && ops->layerBorder != nullptr)
    return ops->layerBorder(state, layer, image, out, offX, offY, width, height);
  // The record's own border function needs an object, so a layer without one is refused here,
  // while the layer function above gets the layer as it is.
  if (ops == nullptr || ops->border == nullptr || layer->object == nullptr) return ERR_WRONGUSAGE;
  LibraryImage made;
  // The library writes the offsets directly, whereas the planes and the size go through a local
  // image and reach the caller only on success.
  if (int err = ops->border(state, layer->object, layer->display.matrix, layer->border.color,
                            layer->border.size, &made, offX, offY))
    return err;
  *out = LayerImageSet{made.bitmap, made.mask, made.alpha};
  *width = made.width;
  *height = made.height;
  return 0;
}

bool BorderStandsForObject(const LayerNode* layer) {
  const LayerKindOps* ops = LayerRowOf(layer->type);
  if (ops == nullptr) return false;
  // If the kind has borderOnly, its answer is final. The stroke question is asked only without it,
  // and it depends on the border's colour as well as on the object.
  if (ops->borderOnly != nullptr) return ops->borderOnly(layer);
  return ops->borderIsStroke != nullptr && layer->object != nullptr &&
         ops->borderIsStroke(layer->object, layer->border.color);
}

// The hook is optional: for a kind that keeps nothing tied to the layer's place, the call does
// nothing.
void FollowLayerMove(LayerNode* layer) {
  if (const LayerKindOps* ops = LayerRowOf(layer->type); ops != nullptr && ops->moved != nullptr)
    ops->moved(layer);
}

const LayerKindOps* LayerKindOf(uint32_t type) { return OpsOf(type); }

const LibraryObjectFrames* ObjectFramesOf(uint32_t type) {
  const LayerKindOps* ops = OpsOf(type);
  return ops != nullptr ? ops->objectFrames : nullptr;
}

// Both outputs start as null and *frames is set last, so a non-null *frames means that the object
// was found too.
int FindFramesObject(uint32_t type, ObjectID id, int missingError, ObjectHeader** object,
                     const LibraryObjectFrames** frames) {
  *object = nullptr;
  *frames = nullptr;
  const ObjectKind* kind = FindObjectKind(type);
  const LibraryObjectFrames* row = ObjectFramesOf(type);
  // A library that is not open and a kind without frames are reported alike, with the error the
  // caller chose for its command.
  if (kind == nullptr || row == nullptr) return ObjectNotFound(id, missingError);
  if (int err = LookUpObject(*kind, id, object)) return err;
  *frames = row;
  return 0;
}

// Copies nothing from the object itself: the record, the image and the offsets are what the kind's
// find function reports.
int FindLibraryObject(VmState* state, uint32_t type, ObjectID id, int missingError, LibraryObject* out) {
  *out = LibraryObject{};
  const LayerKindOps* ops = OpsOf(type);
  if (ops == nullptr || ops->find == nullptr) return ObjectNotFound(id, missingError);
  if (int err = ops->find(state, id, &out->record, &out->image, &out->offsetX, &out->offsetY)) return err;
  // Kinds that do not count their users leave the count at its initial value.
  if (ops->useCount != nullptr) out->useCount = ops->useCount(out->record);
  return 0;
}

void PurgeLibraryLayerObjects(VmState* state, uint32_t type) {
  const LayerKindOps* ops = OpsOf(type);
  if (ops != nullptr && ops->purge != nullptr) ops->purge(state);
}

// Places the image and sends it one of two ways: to a new layer while the display draws into
// layers, otherwise to DisplayObject. The record, the stack position and the hidden flag matter
// only for the layer; on the direct path they are not used and the record stays with the caller.
int ShowLibraryImage(VmState* state, const LibraryImageShow& s, DisplayOptions* o, EffectOptions* e) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  const int32_t w = s.image.width, h = s.image.height;
  if (w <= 0 || h <= 0) return ERR_BADDIMENSIONS;
  // The position is resolved once, here or by the command; the place,
  // offset added, is passed on as a plain coordinate.
  const int32_t atX = s.placed ? s.x : ResolveSpecialX(s.x, w, 0, o->anchorX);
  const int32_t atY = s.placed ? s.y : ResolveSpecialY(s.y, h, 0, o->anchorY);
  // Added in 64 bits and clamped: 2147483640 plus an offset of 20 gives 2147483647 and does not
  // wrap to a negative place.
  const int32_t x = SaturateToInt32(int64_t{atX} + s.offsetX);
  const int32_t y = SaturateToInt32(int64_t{atY} + s.offsetY);
  if (DrawsIntoLayers(d)) {
    // A type without a layer row cannot become a layer. The test also lets the border check below
    // use OpsOf(s.type) without asking for null.
    if (OpsOf(s.type) == nullptr) return ERR_UNIMPLCMD;
    LayerRequest lr;
    lr.type = s.type;
    lr.id = s.id;
    lr.object = s.record;
    lr.x = x;
    lr.y = y;
    lr.width = w;
    lr.height = h;
    lr.display = o;
    lr.effect = e;
    lr.position = s.position;
    if (s.hidden) lr.flags |= ALF_HIDDEN;
    LayerNode* made = nullptr;
    // On failure the record has not changed hands, and the caller still has to free one it made.
    if (int err = AddLayer(state, lr, &made)) return err;
    // The record is the layer's only once the layer exists.
    if (s.layerOwnsRecord) made->ownsObject = 1;
    // A border drawn from the object's outline may reach further than its
    // size: it is made now, so that the refresh holds all of it.
    if (made->border.on && !made->hidden && OpsOf(s.type)->border != nullptr) {
      // The bounds are taken before the border is built, because building it can enlarge them. If
      // 100 by 40 at (10, 10) grows to 110 by 50 at (5, 5), the refresh covers the larger box.
      const LayerRect before = GetLayerBounds(made, made->images.drawn());
      // A border that cannot be built does not fail the command, as the layer already exists; only
      // the extra refresh is left out.
      if (BuildBorderImage(state, made, made->images.drawn()) == 0) {
        const LayerRect area = UnionRect(before, GetLayerBounds(made, made->images.drawn()));
        RefreshRect(state, area.x, area.y, area.w, area.h);
      }
    }
    return 0;
  }
  DisplayRequest r;
  r.bitmap = s.image.bitmap;
  r.mask = s.image.mask;
  r.alpha = s.image.alpha;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.display = o;
  r.effect = e;
  // Tells the display routine that x and y are final. Without the flag, a place that happens to
  // equal a special value would be resolved a second time.
  r.flags = DRF_PLACED;
  return DisplayObject(state, s.type, s.id, r);
}

// Gives the rectangle outside of which pixels cannot show, so a caller may skip rendering them.
// Right and bottom are exclusive edges. After false the four values must not be used, and the
// whole image is needed.
bool LibraryImageReach(const EffectOptions& effect, int32_t* left, int32_t* top, int32_t* right,
                       int32_t* bottom) {
  Display* d = CurrentDisplay();
  // A filter that reads neighbouring pixels would need some from beyond the edge, so no limit is
  // given for it.
  if (d == nullptr || DrawsIntoLayers(d) || !FiltersReadOnlyTheirPixel(effect.filters)) return false;
  // As SafeBlt clips: to the clip region's rectangle, else to the output.
  if (const ClipRegion* r = ActiveClipRegion()) {
    *left = r->x;
    *top = r->y;
    *right = SaturateToInt32(int64_t{r->x} + r->width);
    *bottom = SaturateToInt32(int64_t{r->y} + r->height);
    return true;
  }
  OutputTarget t;
  DescribeOutput(d, &t);
  // An output without a size offers no usable limit.
  if (t.width <= 0 || t.height <= 0) return false;
  *left = *top = 0;
  *right = t.width;
  *bottom = t.height;
  return true;
}

// Asks whether a library may write its pixels straight into the output bitmap. On false *out is
// empty and the caller has to take the ordinary route; on true the caller writes into out->bitmap
// and then reports the area through EndLibraryDirectOutput.
bool BeginLibraryDirectOutput(VmState* state, const EffectOptions& effect, uint32_t formats,
                              const Bitmap* reads, LibraryDirectOutput* out) {
  *out = LibraryDirectOutput{};
  Display* d = CurrentDisplay();
  if (d == nullptr || DrawsIntoLayers(d) || FiltersActive(effect.filters)) return false;
  // An adapter that keeps the bitmaps, or blends them itself, blits them.
  if (const QzDisplayAdapter* a = GetDisplayAdapter();
      a != nullptr && (AdapterKeepsBitmaps() || (a->drawCaps & QZ_ADAPTERCAP_ALPHABLIT) != 0))
    return false;
  const ClipRegion* clip = ActiveClipRegion();
  // A rectangular clip region is accepted but not stored in *out, so the caller has to keep inside
  // it; LibraryImageReach gives the rectangle. A masked region would need a test for each pixel
  // and is refused.
  if (clip != nullptr && clip->mask != nullptr) return false;
  OutputTarget t;
  DescribeOutput(d, &t);
  Bitmap* into = nullptr;
  if (t.kind == OBJ_DISPLAY) {
    // SafeBlt's path into the screen bitmap, refreshed from it.
    const DisplaySurfaces s = DisplaySurfacesOf(d);
    // The screen bitmap can be written directly only if it is shown at its own size. Scaling
    // counts as active only when both scale sizes are above 0.
    if (d->hwDoubleBuffer != 0 || (s.scaleWidth > 0 && s.scaleHeight > 0) || s.bitmapMode != 0) return false;
    if (RefreshWordsOf(d).directOutput != 0 || ShowsSprites(d)) return false;
    into = s.screen;
  } else if (t.kind == OBJ_BRUSH && t.mask == nullptr && t.alpha == nullptr) {
    into = t.bitmap;
  }
  // A caller that reads from the bitmap it draws into would meet its own new pixels, so that case
  // is refused as well.
  if (into == nullptr || into == reads || into->offscreen || into->kind != BITMAP_COLOR) return false;
  int32_t format = 0;
  {
    // The lock serves only to learn the format and ends with this block, before drawing begins;
    // the caller has to lock the bitmap itself to write.
    ScopedPixelLock lock(into, 0);
    if (!lock.ok() || (lock->bytesPerPixel != 4 && lock->bytesPerPixel != 2)) return false;
    format = lock->format;
    // The range is checked before the format is turned into a bit, so an unknown format cannot
    // select a wrong one. The formats argument holds one bit for each format the caller can write.
    if (format < 0 || format >= kPixelFormatCount || (formats & PixelFormatBit(format)) == 0) return false;
  }
  OutputTarget begun;
  // Comes last because it is the step that starts the drawing; the refusals above have nothing to
  // end.
  if (BeginOutputDrawing(state, d, &begun) != 0) return false;
  out->display = d;
  out->bitmap = into;
  out->intoDisplay = t.kind == OBJ_DISPLAY;
  out->format = format;
  return true;
}

void EndLibraryDirectOutput(const LibraryDirectOutput& out, int32_t x, int32_t y, int32_t w, int32_t h) {
  // An *out left empty by a refusal has no display, so this may be called after a failed begin
  // too. An area without size is not reported.
  if (out.display == nullptr || w < 1 || h < 1) return;
  // Pixels in the screen bitmap still have to be brought to the display, from and to the same
  // place. For a brush it is enough to note that the area was drawn.
  if (out.intoDisplay)
    RefreshDisplayRect(out.bitmap, x, y, out.display, x, y, w, h, 0x01);
  else
    OutputDrawn(out.display, x, y, w, h);
}

void ResolveLibraryImagePosition(int32_t* x, int32_t* y, int32_t width, int32_t height,
                                 const DisplayOptions& display) {
  *x = ResolveSpecialX(*x, width, 0, display.anchorX);
  *y = ResolveSpecialY(*y, height, 0, display.anchorY);
}

int ReadImageDisplayOptions(VmState* state, int argIndex, int32_t width, int32_t height,
                            DisplayOptions* display, EffectOptions* effect) {
  return GetDisplayOptions(state, argIndex, width, height, 0, 0, 0, display, effect, DOF_RESET);
}

// The result carries the size after the transformation, not the one of the source. The input has
// to be a different object from *out, which is cleared before the input is read.
int TransformLibraryImage(const LibraryImage& in, const double matrix[4], int smooth, LibraryImage* out) {
  *out = {};
  LibraryImage made;
  if (int err = TransformBitmapSet(in.bitmap, in.mask, in.alpha, 0, 0, in.width, in.height, matrix, smooth,
                                   &made.bitmap, &made.mask, &made.alpha, &made.width, &made.height))
    return err;
  *out = made;
  return 0;
}

int ResolveKeepAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t* width, int32_t* height) {
  return ScaleKeepAspect(sourceWidth, sourceHeight, width, height);
}

// Validates a strip or grid of frames against its source picture and may change the grid: a
// missing row length is filled in for the caller.
int CheckFrameGrid(LibraryFrameGrid* grid, int32_t sourceWidth, int32_t sourceHeight) {
  // Without a row length all frames stand in one row. A count of 0 would make perRow 0, but the
  // next line refuses it before the division.
  if (grid->perRow < 1) grid->perRow = grid->count;
  if (grid->width < 1 || grid->count <= 0 || grid->height <= 0) return ERR_WRONGUSAGE;
  if (grid->x < 0 || grid->y < 0) return ERR_NEGCOORDS;
  // Rounded up, so a partly filled last row counts: 10 frames at 4 per row give (10 + 3) / 4 = 3
  // rows.
  const int64_t rows = (int64_t{grid->count} + grid->perRow - 1) / grid->perRow;
  // The width of a full row must fit even if there are fewer frames than places. Four frames of 64
  // from x 16 need a source at least 272 wide; 64 bits keep the product from overflowing.
  if (grid->x + int64_t{grid->perRow} * grid->width > sourceWidth ||
      grid->y + rows * grid->height > sourceHeight)
    return ERR_BRUSHSIZE;
  return 0;
}

namespace {

// The picture of an image cache entry.
int LoadCachedLibraryPicture(const LibraryPictureRequest& request, LibraryImage* out, const void** loaderId) {
  int32_t w = 0, h = 0;
  intptr_t rowLength = 0, vector = 0;
  void* handle = nullptr;
  Bitmap* alpha = nullptr;
  // The alpha plane is asked for only when the request wants it. Once received, it belongs to this
  // function until it goes into *out.
  if (int err = ImageCacheFind(request.cachedLoad, request.loadAlpha ? 1 : 0, &w, &h, &rowLength, &handle,
                               request.loadAlpha ? &alpha : nullptr, &vector))
    return err;
  auto* source = static_cast<LoaderHandle*>(handle);
  ImageRegion region;
  region.handle = source;
  region.imageWidth = region.width = w;
  region.imageHeight = region.height = h;
  region.rowLength = static_cast<int32_t>(rowLength);
  ImagePlanes planes;
  // The 1 leaves alpha out of the planes built here, since it comes from the cache entry. The
  // error is kept and not returned at once, so that the handle is released either way.
  const int err = BuildImagePlanes(region, request.transparentColor, 1, false, &planes);
  // Read before the release, after which the handle must no longer be used.
  if (loaderId != nullptr) *loaderId = source->owner;
  ReleaseLoaderHandle(source);
  if (err != 0) {
    if (alpha != nullptr) AlphaFree(alpha);
    return err;
  }
  *out = LibraryImage{planes.bitmap, planes.mask, alpha, w, h};
  return 0;
}

// A picture loaded and put into the image cache.
int LoadLibraryPictureIntoCache(const char* fileName, const LibraryPictureRequest& request, LibraryImage* out,
                                const void** loaderId) {
  // The spec stores the addresses of these two strings, so they have to live until the picture has
  // been opened. A null name becomes an empty one.
  const std::string loader = request.loader != nullptr ? request.loader : "";
  const std::string adapter = request.adapter != nullptr ? request.adapter : "";
  PictureOpenSpec spec;
  spec.loader = &loader;
  spec.adapter = &adapter;
  // Alpha is also loaded when only the cache entry is to have it; the picture returned to the
  // caller then need not contain any.
  spec.loadAlpha = request.loadAlpha || request.cacheAlpha;
  spec.loadTransparency = request.loadTransparency;
  ImageOpenResult opened;
  if (int err = OpenPictureThroughLoaders(fileName, spec, &opened)) return err;
  const PictureTransparency transparency =
      LoadedTransparency(request.transparentColor, request.loadTransparency, opened.transparentColour);
  Bitmap* alpha = nullptr;
  // From here on an error is carried along and the later steps are skipped, because the opened
  // handle must reach its release on each path.
  int err = 0;
  if (spec.loadAlpha) {
    alpha = AlphaFromARGB(LoaderHandleSource(opened.handle), opened.width, opened.height,
                          PixelPitch(opened.rowLength));
    if (alpha == nullptr) err = ERR_ALLOCALPHA;
  }
  if (err == 0)
    err = ImageCacheAdd(request.cache, opened.width, opened.height, opened.rowLength, opened.handle, alpha,
                        opened.vector ? 1 : 0);
  // This plane was made for the cache entry alone and is freed whether or not the entry was added.
  // The alpha of the returned picture is built separately from the pixels.
  if (alpha != nullptr) AlphaFree(alpha);
  ImagePlanes planes;
  if (err == 0) {
    ImageRegion region;
    region.handle = opened.handle;
    region.imageWidth = region.width = opened.width;
    region.imageHeight = region.height = opened.height;
    region.rowLength = opened.rowLength;
    // 2 asks for alpha from the pixels, either because the request wants it or because the file's
    // transparency lies there; 1 asks for the colour key only.
    err = BuildImagePlanes(region, transparency.key,
                           request.loadAlpha || transparency.alphaFromPixels ? 2 : 1, false, &planes);
  }
  ReleaseLoaderHandle(opened.handle);
  if (err != 0) return err;
  *out = LibraryImage{planes.bitmap, planes.mask, planes.alpha, opened.width, opened.height};
  if (loaderId != nullptr) *loaderId = opened.loaderId;
  return 0;
}

}  // namespace

int LoadLibraryPicture(VmState* state, const char* fileName, const LibraryPictureRequest& request,
                       LibraryImage* out, const void** loaderId) {
  *out = {};
  // A cached picture takes precedence over the other two ways, and the file name is then not used.
  // An empty name counts as none given, both here and for the cache to fill.
  if (request.cachedLoad != nullptr && request.cachedLoad[0] != '\0')
    return LoadCachedLibraryPicture(request, out, loaderId);
  if (request.cache != nullptr && request.cache[0] != '\0')
    return LoadLibraryPictureIntoCache(fileName, request, out, loaderId);
  PictureLoadOptions options;
  options.transparentColor = request.transparentColor;
  options.loadAlpha = request.loadAlpha;
  options.loadTransparency = request.loadTransparency;
  // Left alone when the request names no loader or adapter, so the defaults of the options stay in
  // force.
  if (request.loader != nullptr) options.loader = request.loader;
  if (request.adapter != nullptr) options.adapter = request.adapter;
  LoadedPicture picture;
  if (int err = LoadPictureFile(state, fileName, options, &picture)) return err;
  // A LibraryImage has no place for a palette, so it is freed here, where the last pointer to it
  // is held.
  MemFree(picture.palette);
  *out = LibraryImage{picture.bitmap, picture.mask, picture.alpha, picture.width, picture.height};
  if (loaderId != nullptr) *loaderId = picture.loaderId;
  return 0;
}

namespace {

// The layer rebuilt after its record changed; *out follows it.
int RebuildFramedLayer(VmState* state, LayerNode* layer, LayerNode** out) {
  Display* d = CurrentDisplay();
  BGPicNode* picture = d != nullptr ? d->bgpic : nullptr;
  // The position is noted before the rebuild, since the node may be a different one afterwards;
  // the layer is found again by its place in the stack. If the rebuild fails, *out keeps the layer
  // the caller stored there.
  const int32_t position = ListNodeIndex(picture, layer);
  if (int err = RecreateLayer(state, d, layer, nullptr)) return err;
  *out = GetLayerByIndex(picture, position);
  return 0;
}

}  // namespace

// Changes the record first and then rebuilds the layer from it. After success the caller must go
// on with *out, as the old node pointer may no longer be valid.
int ShowLayerFrame(VmState* state, LayerNode* layer, int32_t frame, LayerNode** out) {
  *out = layer;
  const LayerKindOps* ops = OpsOf(layer->type);
  if (ops == nullptr || ops->showFrame == nullptr || layer->object == nullptr) return ERR_NOANMLAYER;
  int32_t shown = -1, count = 0;
  // Notes the frame shown now, for the way back. It is counted from 0 while showFrame counts from
  // 1, so a noted 2 is restored as 3. For a kind that does not report frames it stays -1, and
  // nothing is restored.
  if (ops->frames != nullptr) ops->frames(layer->object, &shown, &count);
  if (int err = ops->showFrame(state, layer->object, frame)) return err;
  if (int err = RebuildFramedLayer(state, layer, out)) {
    // The layer was not made again: its record shows the frame it showed.
    // (A frame kept in memory is shown again without allocating.)
    if (shown >= 0) ops->showFrame(state, layer->object, shown + 1);
    return err;
  }
  return 0;
}

// The count and the argument are passed on unchecked, so judging them is left to the kind. As with
// ShowLayerFrame, the caller has to continue with *out.
int ChangeLayerFrames(VmState* state, LayerNode* layer, int32_t count, int32_t argument, LayerNode** out) {
  *out = layer;
  const LayerKindOps* ops = OpsOf(layer->type);
  if (ops == nullptr || ops->changeFrames == nullptr || layer->object == nullptr) return ERR_NOANMLAYER;
  if (int err = ops->changeFrames(state, layer->object, count, argument)) return err;
  return RebuildFramedLayer(state, layer, out);
}

// Gives the same result as the Undo command with its last two arguments left out: one layer is
// taken away and the keep flag is off.
int RemoveNewestObjectLayer(VmState* state, uint32_t type, ObjectID id) {
  return RemoveObjectLayer(state, type, id, 1, false);
}

}  // namespace qz
