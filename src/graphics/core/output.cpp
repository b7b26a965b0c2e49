#include "graphics/core/output.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/graphics.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/graphics_state.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/layer_drawing.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "raster/transform.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

void NoteRedirected(const Display* d) {
  const ObjectID id = DisplayId(d);
  if (std::find(g_graphicsLib.redirected.begin(), g_graphicsLib.redirected.end(), id) ==
      g_graphicsLib.redirected.end())
    g_graphicsLib.redirected.push_back(id);
}

// The display adapter's capability bits for drawing into offscreen bitmaps
// and into offscreen masks and alpha planes.
constexpr uint32_t kAdapterDrawsBitmaps = 64;
constexpr uint32_t kAdapterDrawsPlanes = 128;

bool Redirected(const Display* d) { return d->outputRecord != nullptr && d->outputRecord->active != 0; }

// Double buffering is on, or parked by a Select made while it was.
bool DoubleBuffering(const Display* d) {
  if (d->doubleBuffer != 0) return true;
  return Redirected(d) && d->outputRecord->parkedDoubleBuffer != 0;
}

void PictureSize(const Display* d, int32_t* w, int32_t* h) {
  *w = d->bgpic != nullptr ? d->bgpic->width : d->width;
  *h = d->bgpic != nullptr ? d->bgpic->height : d->height;
}

int EnsureRecord(Display* d) {
  if (d->outputRecord != nullptr) return 0;
  d->outputRecord = static_cast<OutputRecord*>(MemAlloc(sizeof(OutputRecord), 1));
  return d->outputRecord != nullptr ? 0 : ERR_MEM;
}

// The record describes the back buffer while double buffering.
void DescribeBackBuffer(Display* d) {
  OutputRecord& r = *d->outputRecord;
  r.objectType = OBJ_BRUSH;
  r.id = ObjectID{};
  r.frame = 0;
  r.mode = SELMODE_NORMAL;
  r.comboArgument = 0;
  r.prepared = 1;
  PictureSize(d, &r.width, &r.height);
}

// The planes of the selected object, wherever they live.
struct ObjectPlanes {
  Bitmap** bitmap = nullptr;
  Bitmap** mask = nullptr;
  Bitmap** alpha = nullptr;
  BGPicNode* picture = nullptr;  // the planes are a picture's current set
};

ObjectPlanes PlanesOf(ObjectHeader* object, int32_t frame) {
  ObjectPlanes p;
  if (object == nullptr) return p;
  if (object->type == OBJ_ANIM) {
    const LibraryObjectFrames* frames = ObjectFramesOf(OBJ_ANIM);
    LibraryPlaneSlots slots;
    if (frames == nullptr || frames->planeSlots(object, frame, &slots) != 0) return p;
    p.bitmap = slots.bitmap;
    p.mask = slots.mask;
    p.alpha = slots.alpha;
    return p;
  }
  if (object->type == OBJ_BRUSH) {
    auto* b = reinterpret_cast<BrushNode*>(object);
    p.bitmap = &b->bitmap;
    p.mask = &b->mask;
    p.alpha = &b->alpha;
  } else if (object->type == OBJ_BGPIC) {
    auto* pic = reinterpret_cast<BGPicNode*>(object);
    p.bitmap = &pic->current.bitmap;
    p.mask = &pic->current.mask;
    p.alpha = &pic->current.alpha;
    p.picture = pic;
  }
  return p;
}

// The planes of what the display's record describes: a picture part
// layer's own set, or the selected object's.
ObjectPlanes PlanesOfSelection(const Display* d) {
  const OutputRecord& r = *d->outputRecord;
  if (r.objectType == OBJ_LAYER && r.layerSet != nullptr) {
    ObjectPlanes p;
    p.bitmap = &r.layerSet->bitmap;
    p.mask = &r.layerSet->mask;
    p.alpha = &r.layerSet->alpha;
    return p;
  }
  return PlanesOf(d->outputObject, r.frame);
}

// A picture's sets may share planes: a new plane goes into every set that
// shows the same colour bitmap, and an old one is freed only when no set
// keeps it.
void SetPicturePlane(BGPicNode* pic, Bitmap* BGPicImages::*plane, Bitmap* value) {
  Bitmap* old = pic->current.*plane;
  for (BGPicImages* set : {&pic->shown, &pic->loaded}) {
    if (set->bitmap == pic->current.bitmap && set->*plane == old) set->*plane = value;
  }
  pic->current.*plane = value;
  if (old == nullptr) return;
  for (const BGPicImages* set : {&pic->shown, &pic->loaded}) {
    if (set->*plane == old) return;
  }
  if (plane == &BGPicImages::mask)
    MaskFree(old);
  else
    AlphaFree(old);
}

void SetPlane(ObjectPlanes& p, bool mask, Bitmap* value) {
  if (p.picture != nullptr) {
    SetPicturePlane(p.picture, mask ? &BGPicImages::mask : &BGPicImages::alpha, value);
    return;
  }
  Bitmap** slot = mask ? p.mask : p.alpha;
  if (*slot != nullptr) {
    if (mask)
      MaskFree(*slot);
    else
      AlphaFree(*slot);
  }
  *slot = value;
}

// The selected object's planes as they are now: drawing through another
// display may have made or dropped a mask or alpha plane since the Select,
// and a dropped one is freed.
void RefetchPlanes(Display* d) {
  const OutputRecord& r = *d->outputRecord;
  ObjectPlanes planes = PlanesOfSelection(d);
  if (planes.bitmap == nullptr) return;
  switch (d->outputType) {
    case OBJ_MASK: d->outputMask = *planes.mask; break;
    case OBJ_ALPHACHANNEL: d->outputAlpha = *planes.alpha; break;
    case OBJ_BRUSH:
      d->outputBitmap = *planes.bitmap;
      if (r.mode == SELMODE_COMBO) {
        d->outputMask = *planes.mask;
        d->outputAlpha = *planes.alpha;
      }
      break;
    default: break;
  }
}

// Keeps the output as it is before a redirection; double buffering is
// parked until the redirection ends.
void SaveOutput(Display* d) {
  OutputRecord& r = *d->outputRecord;
  r.active = 1;
  r.savedType = d->outputType;
  r.savedBitmap = d->outputBitmap;
  r.savedMask = d->outputMask;
  r.savedAlpha = d->outputAlpha;
  r.savedOffscreen = d->offscreenOutput;
  r.parkedDoubleBuffer = d->doubleBuffer;
  r.parkedDoubleBufferHardware = d->doubleBufferHardware;
  r.parkedHwDoubleBuffer = d->hwDoubleBuffer;
  // The hardware flag stays up: a display whose hardware double buffer is
  // only parked still refuses satellites and its close.
  d->doubleBuffer = d->hwDoubleBuffer = 0;
}

}  // namespace

int SelectObjectOutput(VmState* state, Display* d, uint32_t objectType, ObjectID id, uint32_t kind,
                       int32_t frame, int32_t mode, int32_t comboArgument) {
  if (d == nullptr) return ERR_WRONGUSAGE;
  if (Redirected(d)) {
    const OutputRecord& r = *d->outputRecord;
    if (r.objectType == objectType && r.id.number == id.number && r.id.pointer == id.pointer &&
        r.frame == frame && d->outputType == kind && r.mode == mode) {
      return 0;
    }
  }
  // The object first: a refused Select leaves the output as it was (but
  // for a layer, see there).
  ObjectHeader* object = nullptr;
  LayerDrawTarget layerTarget;
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  int32_t width = 0, height = 0;
  const auto takeSlots = [&](const LibraryPlaneSlots& slots) {
    bitmap = *slots.bitmap;
    mask = *slots.mask;
    alpha = *slots.alpha;
    width = slots.width;
    height = slots.height;
  };
  switch (objectType) {
    case OBJ_BGPIC: {
      BGPicNode* p = nullptr;
      if (int err = FindBGPic(id, &p, 0)) return err;
      // A vector picture is drawn by its loader, not into.
      if (p->fromLoader) return ERR_BGPICTYPE;
      if (p->shownBy > 0) return ERR_SELECTBGPIC2;
      object = &p->head;
      bitmap = p->current.bitmap;
      mask = p->current.mask;
      alpha = p->current.alpha;
      width = p->width;
      height = p->height;
      break;
    }
    case OBJ_BRUSH: {
      BrushNode* b = nullptr;
      if (int err = FindBrush(state, id, &b, FB_RASTER_ONLY | FB_ACCEPT_HARDWARE)) return err;
      if (b->hardware != 0 &&
          QueryDisplayFlags(kind == OBJ_BRUSH ? kAdapterDrawsBitmaps : kAdapterDrawsPlanes) == 0) {
        return ERR_HWBRUSH;
      }
      object = &b->head;
      bitmap = b->bitmap;
      mask = b->mask;
      alpha = b->alpha;
      width = b->width;
      height = b->height;
      break;
    }
    case OBJ_ANIM: {
      const LibraryObjectFrames* frames = nullptr;
      if (int err = FindFramesObject(OBJ_ANIM, id, ERR_FINDANIM, &object, &frames)) return err;
      if (*frames->useCount(object) > 0) return ERR_LOCKEDOBJ;
      LibraryPlaneSlots slots;
      if (int err = frames->planeSlots(object, frame, &slots)) return err;
      // Drawing changes the frame in place: layers keep the frames they had.
      if (int err = frames->detachLayers(object)) return err;
      if (int err = frames->planeSlots(object, frame, &slots)) return err;
      takeSlots(slots);
      break;
    }
    case OBJ_LAYER: {
      // The layer is made drawable first, which may rebuild it: the
      // redirection in force ends before, so that it cannot rebuild the
      // layer again under the new one.
      if (int err = EnsureRecord(d)) return err;
      EndSelectOutput(state, d);
      if (int err = PrepareLayerForDrawing(state, d->bgpic, id.number, frame, &layerTarget)) return err;
      object = layerTarget.object;
      if (object == nullptr && layerTarget.set != nullptr) {
        bitmap = layerTarget.set->bitmap;
        mask = layerTarget.set->mask;
        alpha = layerTarget.set->alpha;
        width = layerTarget.width;
        height = layerTarget.height;
      } else if (object != nullptr && object->type == OBJ_BRUSH) {
        auto* b = reinterpret_cast<BrushNode*>(object);
        bitmap = b->bitmap;
        mask = b->mask;
        alpha = b->alpha;
        width = b->width;
        height = b->height;
      } else if (object != nullptr && object->type == OBJ_ANIM) {
        const LibraryObjectFrames* frames = ObjectFramesOf(OBJ_ANIM);
        LibraryPlaneSlots slots;
        if (frames == nullptr) return ERR_NOANMLAYER;
        if (int err = frames->planeSlots(object, frame, &slots)) return err;
        takeSlots(slots);
      }
      break;
    }
    default: return ERR_WRONGUSAGE;
  }
  if (bitmap == nullptr) return ERR_WRONGUSAGE;
  if (int err = EnsureRecord(d)) return err;
  EndSelectOutput(state, d);

  OutputRecord& r = *d->outputRecord;
  r.objectType = objectType;
  r.id = id;
  r.frame = frame;
  r.width = width;
  r.height = height;
  r.prepared = 0;
  r.mode = mode;
  r.comboArgument = comboArgument;
  r.layer = layerTarget.layer;
  r.layerPicture = layerTarget.picture;
  r.layerSet = layerTarget.set;
  SaveOutput(d);

  const bool offscreen = BitmapGetAttr(bitmap, BMATTR_OFFSCREEN) != 0;
  d->outputType = kind;
  d->outputObject = object;
  NoteRedirected(d);
  d->offscreenOutput = offscreen ? 1 : 0;
  d->outputBitmap = d->outputMask = d->outputAlpha = nullptr;
  if (kind == OBJ_MASK) {
    d->outputMask = offscreen ? bitmap : mask;
  } else if (kind == OBJ_ALPHACHANNEL) {
    d->outputAlpha = offscreen ? bitmap : alpha;
  } else {
    d->outputBitmap = bitmap;
    if (mode == SELMODE_COMBO) {
      d->outputMask = mask;
      d->outputAlpha = alpha;
    }
  }
  return 0;
}

int SelectPictureLayers(VmState* state, Display* d, ObjectID id, bool current) {
  if (d == nullptr) return ERR_WRONGUSAGE;
  BGPicNode* p = d->bgpic;
  if (!current) {
    if (int err = FindBGPic(id, &p, 0)) return err;
  }
  if (p == nullptr) return ERR_WRONGUSAGE;
  if (Redirected(d) && d->outputType == OBJ_BGPIC && d->outputObject == &p->head) return 0;
  if (d->layersOn == 0) return ERR_NOLAYERS;
  if (p != d->bgpic && p->shownBy > 0) return ERR_SELECTBGPIC;
  if (int err = EnsureRecord(d)) return err;
  // The list gets its room; what waits there already (a change of the
  // picture's layers made through another display that shows it) stays
  // for the next refresh.
  if (d->dirtyRects.capacity == 0) {
    if (int err = ResetDirtyList(&d->dirtyRects, kDirtyListRoom)) return err;
  }
  EndSelectOutput(state, d);
  OutputRecord& r = *d->outputRecord;
  r = OutputRecord{};
  r.objectType = OBJ_BGPIC;
  r.id = ObjectIdOf(&p->head);
  r.width = p->width;
  r.height = p->height;
  r.prepared = 1;
  r.mode = SELMODE_LAYERS;
  SaveOutput(d);
  d->outputType = OBJ_BGPIC;
  d->outputObject = &p->head;
  NoteRedirected(d);
  d->outputBitmap = p->current.bitmap;
  d->outputMask = d->outputAlpha = nullptr;
  d->offscreenOutput = 0;
  return 0;
}

void EndSelectOutput(VmState* state, Display* d) {
  if (d == nullptr || !Redirected(d)) return;
  OutputRecord& r = *d->outputRecord;
  BGPicNode* withLayers = nullptr;
  // A transition showing the picture draws it again from what it is now.
  if (r.objectType == OBJ_BGPIC && d->outputObject != nullptr && d->outputObject->type == OBJ_BGPIC) {
    auto* p = reinterpret_cast<BGPicNode*>(d->outputObject);
    p->redrawPending = 1;
    if (d->outputType == OBJ_BGPIC) withLayers = p;
  }
  d->outputType = r.savedType;
  d->outputBitmap = r.savedBitmap;
  d->outputMask = r.savedMask;
  d->outputAlpha = r.savedAlpha;
  d->offscreenOutput = r.savedOffscreen;
  d->outputObject = nullptr;
  d->doubleBuffer = r.parkedDoubleBuffer;
  d->doubleBufferHardware = r.parkedDoubleBufferHardware;
  d->hwDoubleBuffer = r.parkedHwDoubleBuffer;
  r.active = 0;
  r.parkedDoubleBuffer = r.parkedDoubleBufferHardware = r.parkedHwDoubleBuffer = 0;
  LayerNode* layer = r.objectType == OBJ_LAYER ? r.layer : nullptr;
  BGPicNode* layerPicture = r.layerPicture;
  r.layer = nullptr;
  r.layerPicture = nullptr;
  r.layerSet = nullptr;
  if (d->doubleBuffer != 0) DescribeBackBuffer(d);
  // The layers drawn into the picture meanwhile show now.
  if (withLayers != nullptr) ShowHeldBackLayers(state, d, withLayers);
  // A layer drawn into shows what was drawn.
  if (layer != nullptr) FinishLayerDrawing(state, d, layerPicture, layer);
}

int PrepareOutputTarget(VmState* state, Display* d) {
  if (d == nullptr || !Redirected(d)) return 0;
  OutputRecord& r = *d->outputRecord;
  // Another display drawing into the other plane of the same object drops
  // this one, so a plane in memory is looked for again at every drawing.
  const bool intoPlane = d->outputType == OBJ_MASK || d->outputType == OBJ_ALPHACHANNEL;
  if (r.prepared != 0 && !(intoPlane && d->offscreenOutput == 0)) return 0;
  if (r.objectType != OBJ_BGPIC && r.objectType != OBJ_BRUSH && r.objectType != OBJ_ANIM &&
      r.objectType != OBJ_LAYER) {
    return ERR_WRONGUSAGE;
  }
  ObjectPlanes planes = PlanesOfSelection(d);
  if (d->outputType == OBJ_MASK || d->outputType == OBJ_ALPHACHANNEL) {
    if (d->offscreenOutput != 0) {
      BitmapAdapterSync(d->outputType == OBJ_MASK ? d->outputMask : d->outputAlpha);
    } else if (planes.bitmap != nullptr) {
      const bool intoMask = d->outputType == OBJ_MASK;
      Bitmap* own = intoMask ? *planes.mask : *planes.alpha;
      if (own == nullptr) {
        // A new plane starts fully visible.
        if (intoMask) {
          own = MaskNew(*planes.bitmap, r.width, r.height, 1, nullptr, BytePitch(0));
          if (own == nullptr) return ERR_ALLOCMASK;
          MaskFillRect(own, 0, 0, r.width, r.height, MASKMODE_SET);
        } else {
          own = AlphaNew(r.width, r.height, 1, nullptr, BytePitch(0));
          if (own == nullptr) return ERR_ALLOCALPHA;
          BitmapPixelOp(own, 0, 0, r.width, r.height, 255);
        }
        SetPlane(planes, intoMask, own);
      }
      // Mask and alpha plane are never both in use: drawing into one drops
      // the other.
      if ((intoMask ? *planes.alpha : *planes.mask) != nullptr) SetPlane(planes, !intoMask, nullptr);
      if (intoMask)
        d->outputMask = own;
      else
        d->outputAlpha = own;
      // A layer's view of its object's planes follows at once.
      if (r.objectType == OBJ_LAYER) LayerPlanesReplaced(state, r.layerPicture, r.layer);
    }
  }
  r.prepared = 1;
  return 0;
}

int BeginOutputDrawing(VmState* state, Display* d, OutputTarget* t) {
  if (d == nullptr) return ERR_WRONGUSAGE;
  if (int err = PrepareOutputTarget(state, d)) return err;
  DescribeOutput(d, t);
  // A transition that shows the picture drawn into takes the drawing up
  // from its next frame.
  if (d->outputObject != nullptr && d->outputObject->type == OBJ_BGPIC)
    NotePictureDrawing(reinterpret_cast<BGPicNode*>(d->outputObject));
  else if (t->kind == OBJ_DISPLAY)
    NotePictureDrawing(d->bgpic);
  return 0;
}

void DescribeOutput(Display* d, OutputTarget* t) {
  *t = OutputTarget{};
  t->kind = d->outputType;
  t->display = d;
  // A double buffer that the display adapter holds is drawn into through
  // the display itself: the adapter keeps the window's changes for its Flip.
  if (d->outputType == OBJ_DISPLAY || d->hwDoubleBuffer != 0) {
    t->kind = OBJ_DISPLAY;
    PictureSize(d, &t->width, &t->height);
    return;
  }
  if (Redirected(d) && d->offscreenOutput == 0) RefetchPlanes(d);
  t->bitmap = d->outputBitmap;
  t->mask = d->outputMask;
  t->alpha = d->outputAlpha;
  if (d->outputRecord != nullptr) {
    t->width = d->outputRecord->width;
    t->height = d->outputRecord->height;
    t->comboArgument = d->outputRecord->comboArgument;
  }
}

void OutputDrawn(Display* d, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (d == nullptr || d->doubleBuffer == 0 || d->hwDoubleBuffer != 0 || Redirected(d)) return;
  int32_t pw = 0, ph = 0;
  PictureSize(d, &pw, &ph);
  const int32_t x1 = std::max(x, 0), y1 = std::max(y, 0);
  // Far positions come in at the ends of 32 bits: the sums are taken in 64.
  const int32_t x2 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, pw));
  const int32_t y2 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, ph));
  MarkDisplayDirty(d, x1, y1, x2 - x1, y2 - y1, pw, ph);
}

void BlitToOutput(VmState* state, const OutputTarget& t, Bitmap* source, int32_t sx, int32_t sy, int32_t dx,
                  int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                  uint32_t flags, Bitmap* mask, Bitmap* alpha, const ClipRegion* clip) {
  DrawState& drawState = CurrentDrawState();
  DrawOutput* saved = drawState.output;
  DrawOutput output{OBJ_DISPLAY, t.display, nullptr, nullptr};
  Bitmap* into = nullptr;
  if (t.kind != OBJ_DISPLAY) {
    output = DrawOutput{t.kind, nullptr, t.mask, t.alpha};
    into = t.bitmap;
  }
  // Drawing into an alpha plane writes the alpha intensity; a vanilla copy
  // takes the drawn object's own alpha.
  const uint32_t savedAlphaWrite = drawState.alphaWrite;
  if (output.alpha != nullptr) {
    const int32_t level = AlphaIntensitySetting();
    drawState.alphaWrite = level == kVanillaCopy ? 0xFFFFFFFFu : static_cast<uint32_t>(level & 0xFF);
  }
  drawState.output = &output;
  SafeBlt(state, source, sx, sy, into, dx, dy, width, height, sourceWidth, sourceHeight, t.width, t.height,
          flags, mask, alpha, clip);
  drawState.output = saved;
  drawState.alphaWrite = savedAlphaWrite;
  if (t.kind != OBJ_DISPLAY) OutputDrawn(t.display, dx, dy, width, height);
}

namespace {

// The display adapter double-buffers the display itself: no back buffer of
// ours, the output is the display's (reported as the double buffer).
int BeginAdapterDoubleBuffer(Display* d) {
  if (d->satellites != nullptr) return ERR_SATELLITE;
  if (d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
  if (int err = EnsureRecord(d)) return err;
  if (int err = ResetDirtyList(&d->dirtyRects, kDirtyListRoom)) return err;
  if (int err = AdapterBeginDoubleBuffer(d)) return err;
  for (Bitmap*& b : d->backBuffers) {
    if (b != nullptr) BitmapFree(b);
    b = nullptr;
  }
  d->wholeDirty = 0;
  DescribeBackBuffer(d);
  d->outputType = OBJ_BRUSH;
  d->outputObject = nullptr;
  d->outputBitmap = d->outputMask = d->outputAlpha = nullptr;
  d->offscreenOutput = 0;
  d->doubleBuffer = d->doubleBufferHardware = d->hwDoubleBuffer = 1;
  return 0;
}

}  // namespace

int RefuseOutput(const Display* d, uint32_t rules) {
  if (d == nullptr || d->outputType == OBJ_DISPLAY) return 0;
  const bool picture =
      d->outputType == OBJ_BGPIC || (d->outputObject != nullptr && d->outputObject->type == OBJ_BGPIC);
  if (picture && (rules & kRefuseSelectedPicture) != 0) return ERR_SELECTBG;
  switch (d->outputType) {
    case OBJ_BGPIC: return (rules & kRefusePictureLayers) != 0 ? ERR_SELECTBRUSH : 0;
    case OBJ_BRUSH:
      if ((rules & kRefuseDoubleBuffer) != 0 && DoubleBuffering(d)) return ERR_ENDDOUBLEBUFFER;
      return d->outputObject != nullptr && d->outputObject->type == OBJ_ANIM ? ERR_SELECTANIM
                                                                             : ERR_SELECTBRUSH;
    case OBJ_MASK: return ERR_SELECTMASK;
    case OBJ_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    default: return 0;
  }
}

bool OutputSelectsObject(const Display* d, uint32_t type, ObjectID id) {
  if (d == nullptr || !Redirected(d)) return false;
  const OutputRecord& r = *d->outputRecord;
  return r.objectType == type && r.id == id;
}

int EndDisplayDoubleBuffer(VmState* state, Display* d) { return EndDoubleBuffer(state, d); }

int BeginDoubleBuffer(VmState*, Display* d, bool hardware) {
  if (d == nullptr) return ERR_WRONGUSAGE;
  if (int err = RefuseOutput(d, kDrawingOutputRules)) return err;
  BGPicNode* pic = d->bgpic;
  // Layers switched off and all freed leave their empty list behind: only
  // layers that are there refuse.
  if (d->layersOn != 0 || CountLayers(pic) > 0) return ERR_LAYERSOFF;
  if (d->refresh.hold > 0) return ERR_BEGINREFRESH;
  if (pic != nullptr && pic->sprites != nullptr) return ERR_NOSPRITES;
  if (pic != nullptr && (pic->current.mask != nullptr || pic->current.alpha != nullptr))
    return ERR_DBTRANSWIN;
  if (DisplayShowsVideo(d, 1, 0)) return ERR_VIDATTACHED;
  if (hardware && AdapterDoubleBuffersDisplays()) return BeginAdapterDoubleBuffer(d);
  // Otherwise the back buffer is ours; asked for hardware double buffering, it is an
  // offscreen bitmap of the display adapter when the adapter keeps them
  // (hardware brushes are drawn into it by the adapter).
  int32_t width = 0, height = 0;
  PictureSize(d, &width, &height);
  const bool offscreen = hardware && HardwareBrushesOffered();
  Bitmap* buffer = BitmapNew(width, height, offscreen ? kBitmapOffscreen : 0u, nullptr);
  if (buffer == nullptr) return ERR_BITMAP;
  BitmapFillRect(buffer, 0, 0, width, height, 0);
  if (int err = EnsureRecord(d)) {
    BitmapFree(buffer);
    return err;
  }
  if (int err = ResetDirtyList(&d->dirtyRects, kDirtyListRoom)) {
    BitmapFree(buffer);
    return err;
  }
  for (Bitmap*& b : d->backBuffers) {
    if (b != nullptr) BitmapFree(b);
    b = nullptr;
  }
  d->backBuffers[0] = buffer;
  d->wholeDirty = 0;
  DescribeBackBuffer(d);
  d->outputType = OBJ_BRUSH;
  d->outputObject = nullptr;
  d->outputBitmap = buffer;
  d->outputMask = d->outputAlpha = nullptr;
  d->offscreenOutput = buffer->offscreen != 0 ? 1 : 0;
  d->doubleBuffer = 1;
  d->doubleBufferHardware = hardware ? 1 : 0;
  d->hwDoubleBuffer = 0;
  return 0;
}

namespace {

// Copies a rectangle of the back buffer into the display's picture and
// shows it.
void PresentRect(Display* d, int32_t x, int32_t y, int32_t w, int32_t h) {
  Bitmap* buffer = d->backBuffers[0];
  if (buffer == nullptr || d->screenBitmap == nullptr) return;
  int32_t pw = 0, ph = 0;
  PictureSize(d, &pw, &ph);
  pw = std::min({pw, buffer->width, d->screenBitmap->width});
  ph = std::min({ph, buffer->height, d->screenBitmap->height});
  const int32_t x1 = std::max(x, 0), y1 = std::max(y, 0);
  const int32_t x2 = std::min(x + w, pw), y2 = std::min(y + h, ph);
  if (x2 <= x1 || y2 <= y1) return;
  if (IsVideoBitmap(buffer)) {
    // The adapter's own back buffer goes to the window directly; the
    // display's picture takes it when double buffering ends.
    RefreshDisplayRect(buffer, x1, y1, d, x1, y1, x2 - x1, y2 - y1, 0x03);
    return;
  }
  BlitBitmap(buffer, x1, y1, d->screenBitmap, x1, y1, x2 - x1, y2 - y1);
  // Flags 0x01 | 0x02: the scaled refresh where the display scales, past
  // the double buffer that holds other refreshes back.
  RefreshDisplayRect(d->screenBitmap, x1, y1, d, x1, y1, x2 - x1, y2 - y1, 0x03);
}

// The adapter's back buffer read into the display's picture.
void KeepAdapterBackBuffer(Display* d) {
  Bitmap* buffer = d->backBuffers[0];
  if (d->screenBitmap == nullptr) return;
  bool alpha = false;
  MemPtr<uint32_t> argb(VideoBitmapToARGB(buffer, &alpha));
  Bitmap* copy = nullptr;
  if (argb == nullptr || BitmapFromARGB(argb.get(), kNoKeyColor, buffer->width, buffer->height,
                                        PixelPitch(buffer->width), 0, 1, &copy, nullptr, nullptr) != 0)
    return;
  BlitBitmap(copy, 0, 0, d->screenBitmap, 0, 0, std::min(copy->width, d->screenBitmap->width),
             std::min(copy->height, d->screenBitmap->height));
  BitmapFree(copy);
}

}  // namespace

int EndDoubleBuffer(VmState* state, Display* d) {
  if (d == nullptr) return ERR_WRONGUSAGE;
  EndSelectOutput(state, d);
  if (d->doubleBuffer == 0) return ERR_NODOUBLEBUFFER;
  // The adapter's own double buffer: the display's picture has had every
  // drawing already. The output is the display's again even when the
  // adapter reports an error ending it.
  const int adapterError = d->hwDoubleBuffer != 0 ? AdapterEndDoubleBuffer(d) : 0;
  // What the script drew last becomes the display's picture.
  if (d->hwDoubleBuffer == 0) PresentRect(d, 0, 0, d->width, d->height);
  if (IsVideoBitmap(d->backBuffers[0])) KeepAdapterBackBuffer(d);
  for (Bitmap*& b : d->backBuffers) {
    if (b != nullptr) BitmapFree(b);
    b = nullptr;
  }
  d->outputType = OBJ_DISPLAY;
  d->outputBitmap = d->outputMask = d->outputAlpha = nullptr;
  d->offscreenOutput = 0;
  d->doubleBuffer = d->doubleBufferHardware = d->hwDoubleBuffer = 0;
  d->dirtyRects.count = 0;
  d->wholeDirty = 0;
  return adapterError;
}

void ReleaseDisplayOutput(VmState* state, Display* d) {
  if (d == nullptr) return;
  EndSelectOutput(state, d);
  // Drawing that was never flipped was never shown: it goes with the back
  // buffer, and the display shows its picture as it was.
  for (Bitmap*& b : d->backBuffers) {
    if (b != nullptr) BitmapFree(b);
    b = nullptr;
  }
  d->outputType = OBJ_DISPLAY;
  d->outputObject = nullptr;
  d->outputBitmap = d->outputMask = d->outputAlpha = nullptr;
  d->offscreenOutput = 0;
  d->doubleBuffer = d->doubleBufferHardware = d->hwDoubleBuffer = 0;
  // Without layers the list was the double buffer's. With them it is the
  // compositor's: what changed in the picture through another display that
  // shows it waits there for this display's next refresh, also when the
  // window opens again.
  if (d->layersOn == 0) {
    d->dirtyRects.count = 0;
    d->wholeDirty = 0;
  }
}

namespace {

// The window beside and below a picture smaller than its display shows no
// picture: Flip paints it black, so that nothing stale stays there (the
// drawing buffer is the picture's size, the rest of the frame is colour 0).
void ClearStripsBesidePicture(Display* d) {
  if (d->state == DISPSTATE_CLOSED) return;
  int32_t pw = 0, ph = 0;
  PictureSize(d, &pw, &ph);
  if (d->width > pw) FillDisplayRect(d, pw, 0, d->width - pw, d->height, 0, 0);
  if (d->height > ph) FillDisplayRect(d, 0, ph, std::min(pw, d->width), d->height - ph, 0, 0);
}

// The adapter keeps the pixels of its offscreen bitmaps: they are read out,
// scaled and handed to it again as a new one.
int ScaleVideoBuffer(Bitmap* old, int32_t width, int32_t height, int smooth, Bitmap** out) {
  *out = nullptr;
  bool alpha = false;
  MemPtr<uint32_t> argb(VideoBitmapToARGB(old, &alpha));
  Bitmap* readable = nullptr;
  if (argb == nullptr || BitmapFromARGB(argb.get(), kNoKeyColor, old->width, old->height,
                                        PixelPitch(old->width), 0, 1, &readable, nullptr, nullptr) != 0)
    return ERR_BITMAP;
  Bitmap* scaled = nullptr;
  const int err = BitmapSetScale(readable, nullptr, nullptr, 0, 0, nullptr, old->width, old->height, width,
                                 height, smooth, 0, &scaled, nullptr, nullptr);
  BitmapFree(readable);
  if (err != 0) return ERR_BITMAP;
  MemPtr<uint32_t> pixels(BitmapToARGB(scaled, 0, 0, width, height));
  BitmapFree(scaled);
  if (pixels != nullptr) *out = VideoBitmapFromARGB(pixels.get(), width, height, false, nullptr);
  return *out != nullptr ? 0 : ERR_BITMAP;
}

// Puts `buffer` where `old` was (the back buffer, the output, the saved
// output of a redirection) and frees `old`.
void ReplaceBackBuffer(Display* d, Bitmap* old, Bitmap* buffer) {
  d->backBuffers[0] = buffer;
  if (d->outputBitmap == old) d->outputBitmap = buffer;
  if (d->outputRecord != nullptr && d->outputRecord->savedBitmap == old)
    d->outputRecord->savedBitmap = buffer;
  BitmapFree(old);
  if (d->doubleBuffer != 0) DescribeBackBuffer(d);
}

// The back buffer scaled with the picture by the same filter, so that it
// holds the picture's frame at the new size. What was drawn and not
// flipped yet stays marked, at its scaled place; the rest of the window
// shows the scaled picture already, and the next Flip adds only what is
// drawn after.
int ScaleBackBuffer(Display* d, Bitmap* old, int32_t width, int32_t height, int smooth) {
  Bitmap* buffer = nullptr;
  if (IsVideoBitmap(old)) {
    if (int err = ScaleVideoBuffer(old, width, height, smooth, &buffer)) return err;
  } else {
    buffer =
        BitmapNew(width, height, kBitmapUncleared | (old->offscreen != 0 ? kBitmapOffscreen : 0u), nullptr);
    if (buffer == nullptr) return ERR_BITMAP;
    if (BitmapSetScale(old, nullptr, nullptr, 0, 0, buffer, old->width, old->height, width, height, smooth, 0,
                       nullptr, nullptr, nullptr) != 0) {
      BitmapFree(buffer);
      return ERR_BITMAP;
    }
  }
  const double fx = static_cast<double>(width) / old->width, fy = static_cast<double>(height) / old->height;
  DirtyList& dirty = d->dirtyRects;
  for (int32_t i = 0; i < dirty.count; ++i) {
    DirtyRect& e = dirty.entries[i];
    if (e.x1 == kDirtyRemoved) continue;
    // Outwards to whole pixels: every pixel the old rectangle reaches.
    e.x1 = static_cast<int32_t>(std::floor(e.x1 * fx));
    e.y1 = static_cast<int32_t>(std::floor(e.y1 * fy));
    e.x2 = std::max(e.x1, static_cast<int32_t>(std::ceil((e.x2 + 1.0) * fx)) - 1);
    e.y2 = std::max(e.y1, static_cast<int32_t>(std::ceil((e.y2 + 1.0) * fy)) - 1);
  }
  ReplaceBackBuffer(d, old, buffer);
  return 0;
}

}  // namespace

int ResizeDoubleBuffer(Display* d, bool windowResized, int scale) {
  if (d == nullptr || !DoubleBuffering(d)) return 0;
  const bool adapterHolds =
      d->hwDoubleBuffer != 0 || (Redirected(d) && d->outputRecord->parkedHwDoubleBuffer != 0);
  if (adapterHolds) return windowResized ? AdapterChangeBufferSize(d, d->width, d->height) : 0;
  int32_t width = 0, height = 0;
  PictureSize(d, &width, &height);
  Bitmap* old = d->backBuffers[0];
  if (old == nullptr || (old->width == width && old->height == height)) return 0;
  if (scale >= 0) return ScaleBackBuffer(d, old, width, height, scale);
  Bitmap* buffer = BitmapNew(width, height, old->offscreen != 0 ? kBitmapOffscreen : 0u, nullptr);
  if (buffer == nullptr) return ERR_BITMAP;
  // What was drawn stays where it was; the new part starts black, as a new
  // buffer does.
  BitmapFillRect(buffer, 0, 0, width, height, 0);
  BlitBitmap(old, 0, 0, buffer, 0, 0, std::min(width, old->width), std::min(height, old->height));
  ReplaceBackBuffer(d, old, buffer);
  d->wholeDirty = 1;
  return 0;
}

int FlipDoubleBuffer(VmState* state, Display* d, bool wait) {
  if (d == nullptr || !DoubleBuffering(d)) return ERR_NODOUBLEBUFFER;
  if (d->hwDoubleBuffer != 0 || (Redirected(d) && d->outputRecord->parkedHwDoubleBuffer != 0)) {
    // The adapter shows its buffer and waits for the frame itself.
    d->dirtyRects.count = 0;
    d->wholeDirty = 0;
    return AdapterFlip(d, wait);
  }
  if (wait) LimitFrameRate(state, d, false);
  if (d->wholeDirty != 0) {
    PresentRect(d, 0, 0, d->width, d->height);
  } else {
    MergeDirtyRects(&d->dirtyRects);
    for (int32_t i = 0; i < d->dirtyRects.count; ++i) {
      const DirtyRect& e = d->dirtyRects.entries[i];
      if (e.x1 == kDirtyRemoved) continue;
      PresentRect(d, e.x1, e.y1, e.x2 - e.x1 + 1, e.y2 - e.y1 + 1);
    }
  }
  ClearStripsBesidePicture(d);
  // Shown: the next frame starts with nothing changed.
  d->dirtyRects.count = 0;
  d->wholeDirty = 0;
  return 0;
}

int32_t MaskModeSetting() {
  int32_t mode = CurrentDrawState().maskMode;
  GetRuntimeAttrs(nullptr, {{kAttrMaskMode, &mode}});
  return mode;
}

int32_t AlphaIntensitySetting() {
  int32_t level = 255;
  GetRuntimeAttrs(nullptr, {{kAttrAlphaIntensity, &level}});
  return level;
}

bool AnyDisplayDrawsIntoObject(const ObjectHeader* object) {
  return AnyDisplayDrawsInto([&](const Display* d) { return d->outputObject == object; });
}

bool AnyDisplayDrawsInto(const std::function<bool(const Display*)>& into) {
  const Display* current = CurrentDisplay();
  if (current != nullptr && current->outputObject != nullptr && current->outputType != OBJ_DISPLAY &&
      into(current))
    return true;
  for (size_t i = 0; i < g_graphicsLib.redirected.size();) {
    const auto* d =
        reinterpret_cast<const Display*>(FindObjectEntry(OBJ_DISPLAY, g_graphicsLib.redirected[i]));
    if (d == nullptr || d->outputObject == nullptr || d->outputType == OBJ_DISPLAY) {
      g_graphicsLib.redirected.erase(g_graphicsLib.redirected.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (into(d)) return true;
    ++i;
  }
  return false;
}

}  // namespace qz
