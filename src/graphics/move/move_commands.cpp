// The "moveobject" library's move jobs, command handlers and descriptor.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "event/event.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/move.h"
#include "graphics/core/object_display.h"
#include "graphics/core/output.h"
#include "graphics/sprite.h"
#include "raster/clip_rect.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

struct MoveJob {
  VmState* state;
  Display* display;
  uint32_t type;  // OBJ_BRUSH, OBJ_ANIM, OBJ_TEXTOBJECT, OBJ_LAYER or OBJ_SPRITE
  ObjectID id;
  BrushNode* brush;
  // A text object moved with layers off: its image (the object's planes)
  // and the lock word the move holds it by.
  LibraryImage text;
  int32_t* textUseCount;
  // Added to the resolved coordinates: a text object's image lies this far
  // from its text origin.
  int32_t offsetX, offsetY;
  // An anim: the object, its library's frame row and the lock word the
  // move holds it by.
  ObjectHeader* anim;
  const LibraryObjectFrames* animFrames;
  int32_t* animUseCount;
  int32_t animFrame;  // from 0
  int32_t animSpeed;
  SpriteNode* sprite;
  // The layer moved, held by its asyncUsers word; freed under the move, it
  // is let go of (null) and the move ends (`gone`).
  LayerNode* layer;
  bool gone;
  // What the picture under the layer was scaled by since the move began:
  // the path's positions are placed scaled, so that the layer goes on from
  // where the scale put it and ends where its end now lies.
  double scaleX, scaleY;
  int32_t width, height;
  // Without layers: the picture as it was (no moved object in it) and the
  // bitmap each step is composed in.
  Bitmap* saved;
  Bitmap* work;
  int32_t oldX, oldY;
  bool drawn;
  // A sprite's frames: the next one is due at `nextFrame` (microseconds of
  // the steady clock), one every `frameMicros`.
  int64_t frameMicros, nextFrame;
  MovePath path;
};

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds between animation frames for a script's animation speed.
int32_t FrameMillis(int32_t animSpeed) {
  switch (animSpeed) {
    case kNormalSpeed:
    case kDefaultSpeed: return 60;  // a sprite has no delays of its own
    case kSlowSpeed: return 160;
    default: return animSpeed >= 0 ? SaturateToInt32(int64_t{animSpeed} * 20) : 0;
  }
}

// The frame a sprite shows this step: the next one once it is due.
int32_t SpriteFrameNow(MoveJob* j) {
  ShownSprite* e = nullptr;
  if (FindShownSprite(j->display->bgpic, j->id, &e, nullptr) != 0) return 0;
  const int64_t now = NowMicros();
  if (now < j->nextFrame) return e->frame;
  j->nextFrame += j->frameMicros;
  return 0;
}

void FreeJob(MoveJob* j) {
  if (j->brush != nullptr) --j->brush->locked;
  if (j->textUseCount != nullptr) --*j->textUseCount;
  if (j->animUseCount != nullptr) --*j->animUseCount;
  if (j->sprite != nullptr) LockSprite(j->sprite, -1);
  if (j->layer != nullptr) --j->layer->asyncUsers;
  if (j->saved != nullptr) BitmapFree(j->saved);
  if (j->work != nullptr) BitmapFree(j->work);
  FreeMovePath(&j->path);
  MemFree(j);
}

// The picture without the moved object, and a bitmap of its size.
int SaveBackground(MoveJob* j) {
  BGPicNode* picture = j->display->bgpic;
  const int32_t w = picture->width, h = picture->height;
  for (Bitmap** b : {&j->saved, &j->work}) {
    if (*b != nullptr && ((*b)->width != w || (*b)->height != h)) {
      BitmapFree(*b);
      *b = nullptr;
    }
    if (*b == nullptr && (*b = BitmapNew(w, h, 0, nullptr)) == nullptr) return ERR_BITMAP;
  }
  BlitBitmap(j->display->screenBitmap, 0, 0, j->saved, 0, 0, w, h);
  return 0;
}

// An anim's frame this step: the next one once it is due (each frame's own
// delay at the default speed).
void AdvanceAnimFrame(MoveJob* j) {
  const int64_t now = NowMicros();
  if (now < j->nextFrame) return;
  int32_t count = 0, width = 0, height = 0;
  j->animFrames->size(j->anim, &count, &width, &height);
  j->animFrame = (j->animFrame + 1) % count;
  const int64_t wait = j->animSpeed == kDefaultSpeed
                           ? int64_t{j->animFrames->delay(j->anim, j->animFrame)} * 1000
                           : j->frameMicros;
  j->nextFrame = now + wait;
}

// The brush, the text object or the anim's current frame, drawn at the path's position
// over the saved picture, in the rectangle that covers its old and new
// places.
void DrawBrushStep(MoveJob* j) {
  Display* d = j->display;
  // Edges in 64 bits: the object may be anywhere in the 32-bit range; the
  // rectangle ends up within the picture.
  const int32_t x = j->path.x, y = j->path.y, w = j->width, h = j->height;
  int64_t left = x, top = y, right = int64_t{x} + w, bottom = int64_t{y} + h;
  if (j->drawn) {
    left = std::min<int64_t>(left, j->oldX);
    top = std::min<int64_t>(top, j->oldY);
    right = std::max(right, int64_t{j->oldX} + w);
    bottom = std::max(bottom, int64_t{j->oldY} + h);
  }
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, j->saved->width);
  bottom = std::min<int64_t>(bottom, j->saved->height);
  j->oldX = x;
  j->oldY = y;
  j->drawn = true;
  if (right <= left || bottom <= top) return;
  const auto l = static_cast<int32_t>(left), t = static_cast<int32_t>(top);
  const auto rw = static_cast<int32_t>(right - left), rh = static_cast<int32_t>(bottom - top);
  BlitBitmap(j->saved, l, t, j->work, l, t, rw, rh);
  LibraryImage p;
  bool owned = false;
  if (j->anim != nullptr) {
    if (j->animFrames->image(j->anim, j->animFrame, false, &p, &owned) != 0) return;
  } else if (j->brush != nullptr) {
    p.bitmap = j->brush->bitmap;
    p.mask = j->brush->mask;
    p.alpha = j->brush->alpha;
  } else {
    p.bitmap = j->text.bitmap;
    p.mask = j->text.mask;
    p.alpha = j->text.alpha;
  }
  const int64_t cx64 = std::max<int64_t>(x, left), cy64 = std::max<int64_t>(y, top);
  const int64_t cw64 = std::min(int64_t{x} + w, right) - cx64, ch64 = std::min(int64_t{y} + h, bottom) - cy64;
  // Within the picture when not empty.
  const auto cx = static_cast<int32_t>(cx64), cy = static_cast<int32_t>(cy64);
  const auto cw = static_cast<int32_t>(std::max<int64_t>(cw64, 0)),
             ch = static_cast<int32_t>(std::max<int64_t>(ch64, 0));
  if (cw > 0 && ch > 0) {
    if (p.alpha != nullptr)
      BlitBitmapAlpha(p.bitmap, cx - x, cy - y, j->work, cx, cy, cw, ch, p.alpha);
    else if (p.mask != nullptr)
      BlitMasked(p.bitmap, cx - x, cy - y, j->work, cx, cy, cw, ch, p.mask);
    else
      BlitBitmap(p.bitmap, cx - x, cy - y, j->work, cx, cy, cw, ch);
  }
  if (owned) FreeBrushPlanes(p.bitmap, p.mask, p.alpha);
  OutputTarget target;
  if (BeginOutputDrawing(j->state, d, &target) != 0) return;
  BlitToOutput(j->state, target, j->work, l, t, l, t, rw, rh, j->work->width, j->work->height,
               SBF_SCREENFIRST, nullptr, nullptr, ActiveClipRegion());
}

// The moved layer at the path's position, scaled with its picture.
void PlaceLayer(MoveJob* j) {
  const auto scaled = [](int32_t v, double f) {
    return f == 1.0 ? v : SaturateToInt32(std::llrint(static_cast<double>(v) * f));
  };
  RepositionLayer(j->state, j->layer, scaled(j->path.x, j->scaleX), scaled(j->path.y, j->scaleY), false, 0,
                  nullptr);
}

// An anim's layer moved, and showing the next frame once it is due.
int StepAnimLayer(MoveJob* j) {
  const int32_t shown = j->animFrame;
  AdvanceAnimFrame(j);
  PlaceLayer(j);
  if (j->animFrame == shown) return 0;
  return ShowLayerFrame(j->state, j->layer, j->animFrame + 1, &j->layer);
}

// One frame of a move.
int StepJob(MoveJob* j, int32_t* done) {
  if (j->gone) {
    *done = 1;
    return 0;
  }
  StepMovePath(&j->path);
  switch (j->type) {
    case OBJ_SPRITE:
      if (int err = ShowSpriteAt(j->state, j->id, j->path.x, j->path.y, SpriteFrameNow(j))) return err;
      break;
    case OBJ_LAYER: PlaceLayer(j); break;
    case OBJ_ANIM:
      if (j->layer != nullptr) {
        if (int err = StepAnimLayer(j)) return err;
        break;
      }
      AdvanceAnimFrame(j);
      DrawBrushStep(j);
      break;
    default: DrawBrushStep(j); break;
  }
  *done = j->path.done ? 1 : 0;
  return 0;
}

// Without layers a move composes over a copy of the picture: a picture of
// another size (the display resized, or another one shown) is copied again.
int FollowPictureSize(MoveJob* j) {
  const BGPicNode* p = j->display->bgpic;
  if (j->saved == nullptr || p == nullptr || (j->saved->width == p->width && j->saved->height == p->height))
    return 0;
  if (int err = SaveBackground(j)) return err;
  j->drawn = false;
  return 0;
}

int AsyncFrame(void* user, int32_t* done) {
  auto* j = static_cast<MoveJob*>(user);
  if (int err = FollowPictureSize(j)) return err;
  return StepJob(j, done);
}
void AsyncFree(void* user, int32_t) { FreeJob(static_cast<MoveJob*>(user)); }
int AsyncQuery(int32_t operation, intptr_t* value, void* user) {
  auto* j = static_cast<MoveJob*>(user);
  if (operation == ADQ_OBJECT) {
    *value = reinterpret_cast<intptr_t>(j->layer);
  } else if (operation == ADQ_LAYER_REBUILT) {
    const auto* r = reinterpret_cast<const LayerReplacement*>(*value);
    if (j->layer != nullptr && j->layer == r->from) j->layer = static_cast<LayerNode*>(r->to);
  } else if (operation == ADQ_LAYER_SCALED) {
    const auto* s = reinterpret_cast<const LayerScale*>(*value);
    if (j->layer != nullptr && j->layer == s->layer) {
      j->scaleX *= s->fx;
      j->scaleY *= s->fy;
    }
  } else if (operation == ADQ_LAYER_GONE) {
    if (j->layer != nullptr && reinterpret_cast<LayerNode*>(*value) == j->layer) {
      --j->layer->asyncUsers;
      j->layer = nullptr;
      j->gone = true;
      *value = 1;
    }
  } else if (operation == ADQ_FRAMES || operation == ADQ_CURRENT || operation == ADQ_PENDING) {
    *value = 0;
  }
  return 0;
}
// A move brings nothing to an end: finishing it leaves the object where it is.
constexpr AsyncDrawOps kMoveOps = {AsyncFrame, nullptr, AsyncFree, AsyncQuery};

struct MoveOptions {
  int32_t speed = kNormalSpeed, effect = MOVEFX_NONE, animSpeed = kNormalSpeed;
  bool async = false;
};

int ReadOptions(VmState* state, uint32_t type, MoveOptions* o) {
  const int top = VmGetTop(state);
  if (top == 6 && VmType(state, 6) == VM_TTABLE) {
    o->effect = GetTableFieldInt(state, 6, "fx").value_or(MOVEFX_NONE);
    o->speed = GetTableFieldInt(state, 6, "speed").value_or(kNormalSpeed);
    o->animSpeed = GetTableFieldInt(state, 6, "animspeed").value_or(kNormalSpeed);
    o->async = GetTableFieldFlag(state, 6, "async").value_or(false);
  } else {
    const bool animated = type == OBJ_ANIM || type == OBJ_SPRITE;
    if (top >= 6) o->speed = VmCheckSignedInt(state, 6);
    if (top >= 7) (animated ? o->animSpeed : o->effect) = VmCheckSignedInt(state, 7);
    if (top >= 8 && animated) o->effect = VmCheckSignedInt(state, 8);
  }
  if (o->effect < MOVEFX_NONE || o->effect > MOVEFX_UPPERCURVE) return ERR_WRONGUSAGE;
  return 0;
}

// The layer showing a brush or an anim on the picture (the newest), or null.
LayerNode* LayerShowing(BGPicNode* picture, uint32_t type, ObjectID id) {
  LayerNode* found = nullptr;
  for (int32_t n = 1; LayerNode* l = GetLayerByIndex(picture, n); ++n)
    if (l->type == type && l->shownId == id) found = l;
  return found;
}

// With layers on, a brush or a text object moves as the layer that shows
// it, made by `show` at the start point when there is none.
template <typename Show>
int TakeObjectLayer(MoveJob* j, uint32_t type, Show show) {
  LayerNode* layer = LayerShowing(j->display->bgpic, type, j->id);
  if (layer == nullptr) {
    if (int err = show()) return err;
    if ((layer = LayerShowing(j->display->bgpic, type, j->id)) == nullptr) return ERR_LAYERRANGE;
  }
  j->type = OBJ_LAYER;
  j->layer = layer;
  ++layer->asyncUsers;
  return 0;
}

// A text object: with layers off the move draws its image and holds it by
// its lock word; with layers on ShowAsLayer moves the layer showing it.
int LookUpTextObject(VmState* state, MoveJob* j) {
  LibraryObject text;
  if (int err = FindLibraryObject(state, OBJ_TEXTOBJECT, j->id, ERR_FINDTEXTOBJECT, &text)) return err;
  if (text.useCount == nullptr) return ERR_UNIMPLCMD;
  j->width = text.image.width;
  j->height = text.image.height;
  j->offsetX = text.offsetX;
  j->offsetY = text.offsetY;
  if (!j->display->layersOn) {
    j->text = text.image;
    j->textUseCount = text.useCount;
    ++*j->textUseCount;
  }
  return 0;
}

// Looks the object up and takes its size. Without layers the move draws
// the object itself and holds it; with layers nothing is shown yet, so a
// move that goes nowhere leaves the picture as it was.
int LookUpObject(VmState* state, MoveJob* j) {
  switch (j->type) {
    case OBJ_SPRITE: {
      if (int err = FindSprite(j->id, &j->sprite, 0)) return err;
      LockSprite(j->sprite, 1);
      j->width = j->sprite->width;
      j->height = j->sprite->height;
      return 0;
    }
    case OBJ_LAYER: return 0;
    case OBJ_ANIM: {
      if (int err = FindFramesObject(OBJ_ANIM, j->id, ERR_FINDANIM, &j->anim, &j->animFrames)) return err;
      j->animUseCount = j->animFrames->useCount(j->anim);
      ++*j->animUseCount;
      int32_t count = 0;
      j->animFrames->size(j->anim, &count, &j->width, &j->height);
      return 0;
    }
    case OBJ_TEXTOBJECT: return LookUpTextObject(state, j);
    default: break;
  }
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, j->id, &b, FB_RASTER_ONLY)) return err;
  j->width = b->width;
  j->height = b->height;
  if (!j->display->layersOn) {
    j->brush = b;
    ++b->locked;
  }
  return 0;
}

// With layers on, a brush, an anim or a text object moves as the layer
// that shows it, made at the start point (x1, y1, as the script gave it)
// when there is none.
int ShowAsLayer(VmState* state, MoveJob* j, int32_t x1, int32_t y1) {
  Display* d = j->display;
  if (!d->layersOn || j->type == OBJ_SPRITE || j->type == OBJ_LAYER) return 0;
  if (j->type == OBJ_ANIM) {
    // The move steps the anim's frames on its layer.
    LayerNode* layer = LayerShowing(d->bgpic, OBJ_ANIM, j->id);
    // A layer another job steps (a play) is not stepped by a second one.
    if (layer != nullptr && LayerHeldByJob(layer)) return ERR_RENDERADLAYER;
    if (layer == nullptr) {
      if (int err = j->animFrames->show(state, j->id, x1, y1, 0)) return err;
      if ((layer = LayerShowing(d->bgpic, OBJ_ANIM, j->id)) == nullptr) return ERR_LAYERRANGE;
    }
    j->layer = layer;
    ++layer->asyncUsers;
    return 0;
  }
  if (j->type == OBJ_TEXTOBJECT) {
    return TakeObjectLayer(j, OBJ_TEXTOBJECT, [&] {
      LibraryObject text;
      if (int err = FindLibraryObject(state, OBJ_TEXTOBJECT, j->id, ERR_FINDTEXTOBJECT, &text)) return err;
      LibraryImageShow show;
      show.type = OBJ_TEXTOBJECT;
      show.id = j->id;
      show.record = text.record;
      show.image = text.image;
      show.x = x1;
      show.y = y1;
      show.offsetX = text.offsetX;
      show.offsetY = text.offsetY;
      DisplayOptions display;
      EffectOptions effect;
      if (int err = ReadImageDisplayOptions(state, 0, text.image.width, text.image.height, &display, &effect))
        return err;
      return ShowLibraryImage(state, show, &display, &effect);
    });
  }
  return TakeObjectLayer(j, OBJ_BRUSH, [&] {
    DisplayRequest request;
    request.x = ResolveSpecialX(x1, j->width, 0, 0);
    request.y = ResolveSpecialY(y1, j->height, 0, 0);
    request.flags = DRF_PLACED;
    return DisplayObject(state, OBJ_BRUSH, j->id, request);
  });
}

int MoveObjectCommand(VmState* state, uint32_t type) {
  CheckArgCount(state, 5, 8, 0, 0);
  Display* d = CurrentDisplay();
  if (d == nullptr || d->bgpic == nullptr) return ERR_WRONGUSAGE;
  MoveOptions o;
  if (int err = ReadOptions(state, type, &o)) return err;
  if (int err = RefuseOutput(d, kDrawingOutputRules)) return err;
  if (RefreshWordsOf(d).hold > 0) return ERR_BEGINREFRESH;
  if (type == OBJ_SPRITE) {
    if (int err = RefuseLayersForSprites(d)) return err;
  } else if (type == OBJ_LAYER && !d->layersOn) {
    return ERR_NOLAYERS;
  }
  const int32_t speed = PixelsPerFrame(o.speed);
  if (speed < 0) return -speed;
  int32_t coords[4];
  for (int i = 0; i < 4; ++i) coords[i] = VmCheckSignedInt(state, 2 + i);
  // A coordinate taken from the layer's own place is a pixel place already,
  // never a special position.
  bool placed[4] = {false, false, false, false};

  auto* j = static_cast<MoveJob*>(MemAlloc(sizeof(MoveJob), true));
  if (j == nullptr) return ERR_MEM;
  j->state = state;
  j->display = d;
  j->type = type;
  j->scaleX = j->scaleY = 1;
  if (type == OBJ_LAYER) {
    int32_t position = 0;
    int err = GetLayerArg(state, 1, d->bgpic, &position);
    LayerNode* layer = nullptr;
    if (err == 0 && (layer = GetLayerByIndex(d->bgpic, position)) == nullptr) err = ERR_LAYERRANGE;
    if (err != 0) {
      FreeJob(j);
      return err;
    }
    j->layer = layer;
    ++layer->asyncUsers;
    const LayerStateImage* image = j->layer->images.drawn();
    j->width = image->drawnWidth;
    j->height = image->drawnHeight;
    for (int i = 0; i < 4; ++i) {
      if (coords[i] != kUseLayerPosition) continue;
      coords[i] = i % 2 == 0 ? image->requestedX : image->requestedY;
      placed[i] = true;
    }
  } else {
    j->id = IdArg(state, 1);
    if (int err = LookUpObject(state, j)) {
      FreeJob(j);
      return err;
    }
  }
  auto resolveX = [&](int i) { return placed[i] ? coords[i] : ResolveSpecialX(coords[i], j->width, 0, 0); };
  auto resolveY = [&](int i) { return placed[i] ? coords[i] : ResolveSpecialY(coords[i], j->height, 0, 0); };
  const int32_t x1 = resolveX(0) + j->offsetX, y1 = resolveY(1) + j->offsetY;
  const int32_t x2 = resolveX(2) + j->offsetX, y2 = resolveY(3) + j->offsetY;
  if (int err = InitMovePath(&j->path, x1, y1, x2, y2, speed, o.effect, d->bgpic->height)) {
    FreeJob(j);
    return err;
  }
  // A move that goes nowhere shows nothing.
  if (j->path.done) {
    FreeJob(j);
    return 0;
  }
  if (int err = ShowAsLayer(state, j, coords[0], coords[1])) {
    FreeJob(j);
    return err;
  }
  int err = 0;
  j->frameMicros = int64_t{FrameMillis(o.animSpeed)} * 1000;
  j->animSpeed = o.animSpeed;
  const bool ownDelays = j->anim != nullptr && o.animSpeed == kDefaultSpeed;
  j->nextFrame =
      NowMicros() + (ownDelays ? int64_t{j->animFrames->delay(j->anim, 0)} * 1000 : j->frameMicros);
  if (j->type == OBJ_SPRITE)
    err = ShowSpriteAt(state, j->id, x1, y1, 1);
  else if (j->layer != nullptr)
    RepositionLayer(state, j->layer, x1, y1, false, 0, nullptr);
  else
    err = SaveBackground(j);
  if (err != 0) {
    FreeJob(j);
    return err;
  }
  if (o.async) {
    ObjectID id{};
    if (int e = AddAsyncDrawNode(ADF_MOVEOBJECT, kMoveOps, 0, j, &id)) {
      FreeJob(j);
      return e;
    }
    return PushObjectID(state, id);
  }
  int32_t done = 0;
  {
    ScopedRunningJob waiting(ADF_MOVEOBJECT, j->display, kMoveOps, j);
    while (err == 0 && !done) {
      if ((err = RunEventPass(state)) != 0) break;
      // The display went or shows another picture, or the layer was freed:
      // the move ends where it is.
      if (CurrentDisplay() != d || d->bgpic == nullptr || j->gone) break;
      if ((err = FollowPictureSize(j)) != 0) break;
      if ((err = StepJob(j, &done)) != 0) break;
      err = DisplayVWait(state, d, 0);
    }
  }
  FreeJob(j);
  return err;
}

int CmdMoveBrush(VmState* state) { return MoveObjectCommand(state, OBJ_BRUSH); }
int CmdMoveAnim(VmState* state) { return MoveObjectCommand(state, OBJ_ANIM); }
int CmdMoveTextObject(VmState* state) { return MoveObjectCommand(state, OBJ_TEXTOBJECT); }
int CmdMoveLayer(VmState* state) { return MoveObjectCommand(state, OBJ_LAYER); }
int CmdMoveSprite(VmState* state) { return MoveObjectCommand(state, OBJ_SPRITE); }

const VmCommandEntry kMoveCommands[] = {
    {"MoveBrush", CmdMoveBrush}, {"MoveAnim", CmdMoveAnim},     {"MoveTextObject", CmdMoveTextObject},
    {"MoveLayer", CmdMoveLayer}, {"MoveSprite", CmdMoveSprite}, {nullptr, nullptr},
};

const VmConstantEntry kMoveConstants[] = {
    {"BOUNCE", nullptr, MOVEFX_BOUNCE},         {"SMOOTHOUT", nullptr, MOVEFX_SMOOTHOUT},
    {"DAMPED", nullptr, MOVEFX_DAMPED},         {"SINE", nullptr, MOVEFX_SINE},
    {"BIGSINE", nullptr, MOVEFX_BIGSINE},       {"LOWERCURVE", nullptr, MOVEFX_LOWERCURVE},
    {"UPPERCURVE", nullptr, MOVEFX_UPPERCURVE}, {nullptr, nullptr, 0},
};

}  // namespace

const LibraryModule kMoveObjectLibrary = {
    .name = LibraryName::kMoveObject,
    .open = nullptr,
    .freeAll = {},
    .commands = kMoveCommands,
    .constants = kMoveConstants,
    .kinds = {},
    .eventSources = {},
};

}  // namespace qz
