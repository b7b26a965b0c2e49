// Move lists, and the layer commands of anim and video layers: anim layers
// step through their frames through the anim library's layer row, video
// layers are played through the video library's layer control.
#include "graphics/move/move_list.h"

#include <algorithm>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/layer_style.h"
#include "graphics/layers/video_layer_control.h"
#include "raster/clip_rect.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"

namespace qz {

namespace {

// Stands for "leave this coordinate alone", so a literal position of 100000 can't be asked for.
// CmdNextFrame uses it as the default for x and y, whereas CmdAddMove defaults them to 0.
constexpr int32_t kKeep = 100000;

// Head of the chain of all move lists. Entries are reached by casting the header to MoveList,
// which works only while the header is the first member of MoveList.
ObjectHeader* g_lists = nullptr;

// On a miss, *out is null and the returned error carries the id. CmdAddMove does its own lookup
// instead, because there a miss can mean that a new list is to be made.
int FindMoveList(ObjectID id, MoveList** out) {
  *out = reinterpret_cast<MoveList*>(FindInObjectList(g_lists, id));
  return *out != nullptr ? 0 : ObjectNotFound(id, ERR_FINDMOVE);
}

// CmdAddMove turns away other ops with this before anything is stored. The passes of CmdDoMove
// report no error for an op they don't know, so a new op has to be added both here and in the pass
// that runs it.
bool IsMoveOp(int32_t op) {
  switch (op) {
    case OBJ_UNDO:
    case OBJ_LAYER:
    case OBJ_HIDEBRUSH:
    case OBJ_INSERTBRUSH:
    case OBJ_HIDELAYER:
    case OBJ_REMOVELAYER:
    case OBJ_NEXTFRAME2:
    case OBJ_BRUSH:
    case OBJ_ANIM:
    case OBJ_TEXTOBJECT:
    case OBJ_NEXTFRAME: return true;
    default: return false;
  }
}

// Ops whose third argument is a layer position or name. OBJ_INSERTBRUSH is left out because its
// third argument is the brush id; its position comes as argument 6.
bool NamesLayer(uint32_t op) {
  return op == OBJ_LAYER || op == OBJ_HIDELAYER || op == OBJ_REMOVELAYER || op == OBJ_NEXTFRAME2;
}

// A missing argument and an explicit nil both give the fallback, so a script can skip a middle
// argument: with (id, nil, 50), index 2 yields the fallback and index 3 yields 50.
int32_t OptionalInt(VmState* state, int index, int32_t fallback) {
  return VmGetTop(state) >= index && VmType(state, index) != VM_TNIL ? VmCheckSignedInt(state, index)
                                                                     : fallback;
}

// The layer position of argument `index` (a position or a name).
int LayerPositionArg(VmState* state, int index, int32_t* position) {
  // A name can only be looked up in a picture's layers, so without a picture it fails here with
  // the name as error detail. A number still goes on to GetLayerArg, with a null picture.
  BGPicNode* picture = CurrentLayerPicture();
  if (VmType(state, index) == VM_TSTRING && picture == nullptr) {
    SetErrorDetail(VmToString(state, index));
    return ERR_FINDLAYER;
  }
  return GetLayerArg(state, index, picture, position);
}

// Grows the entry's dirty area to take in r. Empty rectangles are ignored, so hasRect stays false
// until there is something to redraw. Edges are inclusive: x = 10 with w = 5 is stored as x1 = 10,
// x2 = 14, and CmdDoMove gets the width back as 14 - 10 + 1 = 5.
void Record(MoveEntry& e, LayerRect r) {
  if (r.w <= 0 || r.h <= 0) return;
  if (!e.hasRect) {
    e.x1 = r.x;
    e.y1 = r.y;
    e.x2 = r.x + r.w - 1;
    e.y2 = r.y + r.h - 1;
    e.hasRect = true;
    return;
  }
  e.x1 = std::min(e.x1, r.x);
  e.y1 = std::min(e.y1, r.y);
  e.x2 = std::max(e.x2, r.x + r.w - 1);
  e.y2 = std::max(e.y2, r.y + r.h - 1);
}

// Measures the layer as it is at the time of the call, so callers that change a layer must take
// the old area first.
LayerRect Bounds(const LayerNode* l) { return GetLayerBounds(l, l->images.drawn()); }

// Moves a layer to (x, y): kKeep keeps a coordinate, special positions are
// resolved with the layer's size.
void MoveLayerTo(VmState* state, BGPicNode* picture, LayerNode* l, int32_t x, int32_t y, bool noRefresh) {
  const LayerStateImage* base = l->images.requested();
  // kKeep has to bypass the resolver and reach RepositionLayer unchanged; only other values are
  // resolved against the requested size, the picture size and the layer's anchor.
  const int32_t nx =
      x == kKeep ? kKeep : ResolveSpecialX(x, base->requestedWidth, picture->width, l->anchorX);
  const int32_t ny =
      y == kKeep ? kKeep : ResolveSpecialY(y, base->requestedHeight, picture->height, l->anchorY);
  RepositionLayer(state, l, nx, ny, noRefresh, 0, nullptr);
}

// Moves a layer and records its old and new area.
void MoveAndRecord(VmState* state, BGPicNode* picture, LayerNode* l, int32_t x, int32_t y, MoveEntry& e) {
  // The old area must be read before the move, since afterwards nothing here could tell which part
  // of the picture the layer has uncovered.
  const LayerRect before = Bounds(l);
  MoveLayerTo(state, picture, l, x, y, true);
  // A hidden layer is moved too, but it leaves nothing to redraw. Callers that change the hidden
  // flag must therefore set it before calling, and record the old area themselves when they hide a
  // layer.
  if (!l->hidden) Record(e, UnionRect(before, Bounds(l)));
}

// A brush as a new layer at `position`, not drawn: the batch refreshes it.
int InsertBrushLayer(VmState* state, BGPicNode* picture, const MoveEntry& e, int32_t position,
                     MoveEntry& out) {
  // Callers pass the same entry as e and out, so nothing may be written to out while fields of e
  // are still needed; Record at the end touches only the rectangle.
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, e.id, &b, 0)) return err;
  LayerRequest r;
  r.type = OBJ_BRUSH;
  r.id = e.id;
  r.object = b;
  r.x = ResolveSpecialX(e.x, b->width, picture->width, 0);
  r.y = ResolveSpecialY(e.y, b->height, picture->height, 0);
  r.width = b->width;
  r.height = b->height;
  // Zero, the value an entry has when no position was given, and negative positions all become -1,
  // which NewLayers also passes for a layer on top.
  r.position = position <= 0 ? -1 : position;
  r.flags = ALF_HIDDEN;
  r.picture = picture;
  LayerNode* made = nullptr;
  if (int err = AddLayer(state, r, &made)) return err;
  // ALF_HIDDEN only served to keep AddLayer from drawing. The flag is cleared directly, so the
  // layer counts as visible and first appears when CmdDoMove refreshes the recorded area.
  made->hidden = 0;
  // The layer is marked as background only if the current display is sending its output to this
  // very picture.
  if (const Display* d = CurrentDisplay();
      d != nullptr && d->outputType == OBJ_BGPIC && d->outputObject == &picture->head)
    made->background = 1;
  Record(out, Bounds(made));
  return 0;
}

// A text object as a new layer on top where DisplayTextObject shows it
// (the image's offset from the text origin added), not drawn: the batch
// refreshes it.
int InsertTextLayer(VmState* state, BGPicNode* picture, MoveEntry& e) {
  LibraryObject o;
  if (int err = FindLibraryObject(state, OBJ_TEXTOBJECT, e.id, ERR_FINDTEXTOBJECT, &o)) return err;
  LayerRequest r;
  r.type = OBJ_TEXTOBJECT;
  r.id = e.id;
  r.object = o.record;
  // The position is resolved with the image's size first and the offset added after: x = 100 with
  // offsetX = -3 gives 97. The sum is made in 64 bits and clamped, so extreme coordinates can't
  // wrap around.
  r.x = SaturateToInt32(int64_t{ResolveSpecialX(e.x, o.image.width, picture->width, 0)} + o.offsetX);
  r.y = SaturateToInt32(int64_t{ResolveSpecialY(e.y, o.image.height, picture->height, 0)} + o.offsetY);
  r.width = o.image.width;
  r.height = o.image.height;
  r.flags = ALF_HIDDEN;
  r.picture = picture;
  LayerNode* made = nullptr;
  if (int err = AddLayer(state, r, &made)) return err;
  made->hidden = 0;
  if (const Display* d = CurrentDisplay();
      d != nullptr && d->outputType == OBJ_BGPIC && d->outputObject == &picture->head)
    made->background = 1;
  Record(e, Bounds(made));
  return 0;
}

// Takes a layer off the stack, its area recorded for the batch's refresh.
int RemoveAndRecord(VmState* state, BGPicNode* picture, LayerNode* l, MoveEntry& e) {
  // A layer held by a job is refused before anything is recorded or unlinked, so this entry leaves
  // no trace when it fails.
  if (LayerHeldByJob(l)) return ERR_REMADLAYER;
  // Must come before the removal, while the layer's bounds can still be read.
  if (!l->hidden && l->type != OBJ_NOOBJECT) Record(e, Bounds(l));
  RemoveLayerItem(state, picture, l, true, nullptr);
  return 0;
}

// The entries that name layers by position: LAYER, INSERTBRUSH, HIDELAYER,
// NEXTFRAME2, UNDO and REMOVELAYER.
int FirstPass(VmState* state, BGPicNode* picture, MoveList* list) {
  // Entries run in list order against the live stack, so each insertion or removal shifts the
  // positions later entries refer to: after removing layer 2, an entry for layer 3 gets what used
  // to be layer 4.
  for (int32_t i = 0; i < list->count; ++i) {
    MoveEntry& e = list->entries[i];
    // The range test relies on the numeric order of the OBJ_ constants, with OBJ_UNDO lowest and
    // OBJ_NEXTFRAME2 highest. The two ops inside the range that name objects are left for
    // SecondPass.
    if (e.op < OBJ_UNDO || e.op > OBJ_NEXTFRAME2 || e.op == OBJ_HIDEBRUSH || e.op == OBJ_NEXTFRAME) continue;
    if (e.op == OBJ_INSERTBRUSH) {
      if (int err = InsertBrushLayer(state, picture, e, e.layer, e)) return err;
      e.done = true;
      continue;
    }
    if (e.op == OBJ_UNDO) {
      // Says which match to remove, counted from the top; 0 means 1. With three layers of the same
      // brush, 2 removes the middle one.
      int32_t n = e.extra == 0 ? 1 : e.extra;
      auto* layers = static_cast<LayerList*>(picture->layers);
      for (LayerNode* l = layers != nullptr ? layers->tail : nullptr; l != nullptr; l = l->prev) {
        // For UNDO, e.layer holds an object type, not a position. The countdown is last in the
        // condition so that only layers matching both type and id use it up.
        if (l->type != static_cast<uint32_t>(e.layer) || !(l->originId == e.id) || --n != 0) continue;
        if (int err = RemoveAndRecord(state, picture, l, e)) return err;
        // Leaving at once also keeps the loop from reading prev of the layer just removed. If
        // nothing matched, the entry still counts as done and no error is raised.
        break;
      }
      e.done = true;
      continue;
    }
    LayerNode* l = GetLayerByIndex(picture, e.layer);
    if (l == nullptr) return ERR_LAYERRANGE;
    switch (e.op) {
      case OBJ_LAYER:
        // 0 shows the layer and 1 hides it; other values leave its visibility alone. As CmdAddMove
        // stores 0 for an omitted argument, a plain OBJ_LAYER entry also reveals a hidden layer.
        if (e.extra == 0 || e.extra == 1) {
          // Recorded here because MoveAndRecord skips layers that are hidden by the time it runs.
          if (!l->hidden && e.extra == 1) Record(e, Bounds(l));
          l->hidden = e.extra;
        }
        MoveAndRecord(state, picture, l, e.x, e.y, e);
        break;
      case OBJ_HIDELAYER:
        if (!l->hidden) Record(e, Bounds(l));
        l->hidden = 1;
        break;
      case OBJ_NEXTFRAME2: {
        if (l->type != OBJ_ANIM) return ERR_WRONGUSAGE;
        if (LayerHeldByJob(l)) return ERR_RENDERADLAYER;
        if (l->hidden) {
          l->hidden = 0;
          Record(e, Bounds(l));
        }
        // The call may put a new layer in place of the old one, so l is passed by address and the
        // bounds below are those of the replacement.
        if (int err = ShowLayerFrame(state, l, e.extra, &l)) return err;
        Record(e, Bounds(l));
        break;
      }
      case OBJ_REMOVELAYER:
        if (int err = RemoveAndRecord(state, picture, l, e)) return err;
        break;
      default: break;
    }
    e.done = true;
  }
  return 0;
}

// The entries that name objects: the lowest layer made from the object is
// moved, hidden or stepped.
int SecondPass(VmState* state, BGPicNode* picture, MoveList* list) {
  auto* layers = static_cast<LayerList*>(picture->layers);
  for (LayerNode* l = layers != nullptr ? layers->head : nullptr; l != nullptr; l = l->next) {
    // All open entries are tried on each layer, so several entries can act on the same layer in
    // list order. Marking an entry done stops it from also acting on higher layers made from the
    // same object.
    for (int32_t i = 0; i < list->count; ++i) {
      MoveEntry& e = list->entries[i];
      if (e.done || !(l->originId == e.id)) continue;
      const bool brush = l->type == OBJ_BRUSH;
      if ((e.op == OBJ_BRUSH && brush) || (e.op == OBJ_TEXTOBJECT && l->type == OBJ_TEXTOBJECT)) {
        MoveAndRecord(state, picture, l, e.x, e.y, e);
        e.done = true;
      } else if (e.op == OBJ_HIDEBRUSH && brush) {
        if (!l->hidden) Record(e, Bounds(l));
        l->hidden = 1;
        e.done = true;
      } else if (e.op == OBJ_NEXTFRAME && l->type == OBJ_ANIM) {
        if (LayerHeldByJob(l)) return ERR_RENDERADLAYER;
        // The layer is rebuilt in its place: the walk goes on from the new one.
        if (int err = ShowLayerFrame(state, l, 0, &l)) return err;
        // Unlike OBJ_NEXTFRAME2, this op doesn't clear the hidden flag itself, so an anim layer
        // that is still hidden adds no area.
        if (!l->hidden) Record(e, Bounds(l));
        e.done = true;
      }
    }
  }
  return 0;
}

// The objects no layer shows yet become new layers on top.
int NewLayers(VmState* state, BGPicNode* picture, MoveList* list) {
  // Takes the brush and text entries SecondPass found no layer for, and the anim entries, which it
  // doesn't handle. Existing layers aren't searched again, so two open entries for the same brush
  // add two layers. Unmatched OBJ_HIDEBRUSH and OBJ_NEXTFRAME entries are passed over without an
  // error.
  for (int32_t i = 0; i < list->count; ++i) {
    MoveEntry& e = list->entries[i];
    if (e.done) continue;
    if (e.op == OBJ_BRUSH) {
      if (int err = InsertBrushLayer(state, picture, e, -1, e)) return err;
      e.done = true;
    } else if (e.op == OBJ_ANIM) {
      // The frame is the entry's extra value, from 1 (0: the first).
      const int32_t before = CountLayers(picture);
      const LibraryObjectFrames* frames = ObjectFramesOf(OBJ_ANIM);
      if (frames == nullptr) return ObjectNotFound(e.id, ERR_FINDANIM);
      // Entries count frames from 1 and show() from 0: an extra value of 3 becomes 2, while 0 and
      // 1 both become 0.
      if (int err = frames->show(state, e.id, e.x, e.y, e.extra > 0 ? e.extra - 1 : 0)) return err;
      // The count taken before show() tells whether a layer was really added; only then is the
      // topmost layer the new one and its area worth recording.
      if (CountLayers(picture) > before) Record(e, Bounds(GetLayerByIndex(picture, CountLayers(picture))));
      e.done = true;
    } else if (e.op == OBJ_TEXTOBJECT) {
      if (int err = InsertTextLayer(state, picture, e)) return err;
      e.done = true;
    }
  }
  return 0;
}

// Reads and checks the whole entry before it looks up or creates a list, so a call rejected for
// its arguments leaves no empty list behind. A nil first argument makes a new list on every call
// and returns its id.
int CmdAddMove(VmState* state) {
  CheckArgCount(state, 3, 6, 0, 0);
  const bool automatic = VmType(state, 1) == VM_TNIL;
  const ObjectID listId = automatic ? ObjectID{} : IdArg(state, 1);
  const int32_t op = VmCheckSignedInt(state, 2);
  if (!IsMoveOp(op)) return ERR_WRONGUSAGE;
  MoveEntry e{};
  e.op = static_cast<uint32_t>(op);
  if (NamesLayer(e.op)) {
    // A layer name is turned into a position now, not when the batch runs. If the stack changes
    // before CmdDoMove, the stored number may refer to a different layer.
    if (int err = LayerPositionArg(state, 3, &e.layer)) return err;
  } else if (e.op == OBJ_UNDO) {
    e.layer = VmCheckSignedInt(state, 3);
    if (VmGetTop(state) < 4) return ERR_MISSINGPARAMTR;
    e.id = IdArg(state, 4);
  } else {
    e.id = IdArg(state, 3);
  }
  if (e.op != OBJ_UNDO) {
    e.x = OptionalInt(state, 4, 0);
    e.y = OptionalInt(state, 5, 0);
  }
  // Argument 6 has two meanings: the insert position for OBJ_INSERTBRUSH, and for other ops the
  // extra value (visibility, frame or match count). An omitted position leaves e.layer at 0.
  if (e.op == OBJ_INSERTBRUSH) {
    if (VmGetTop(state) >= 6 && VmType(state, 6) != VM_TNIL) {
      if (int err = LayerPositionArg(state, 6, &e.layer)) return err;
    }
  } else {
    e.extra = OptionalInt(state, 6, 0);
  }
  MoveList* list = nullptr;
  if (!automatic) {
    list = reinterpret_cast<MoveList*>(FindInObjectList(g_lists, listId));
    // An unknown number creates the list under that number, but an id with a pointer can only come
    // from a list that already exists, so a miss there is an error.
    if (list == nullptr && listId.pointer != nullptr) return ERR_FINDARRAY;
  }
  const bool made = list == nullptr;
  if (made) {
    list = static_cast<MoveList*>(MemAlloc(sizeof(MoveList), true));
    if (list == nullptr) return ERR_MEM;
    list->head.type = OBJ_MOVELIST;
    list->head.idNumber = automatic ? 0 : listId.number;
    // An automatic list uses its own address as its id, which keeps it distinct from other live
    // lists.
    list->head.idPointer = automatic ? list : nullptr;
  }
  if (list->count >= kMoveListCapacity) return ERR_INTERNAL;
  list->entries[list->count++] = e;
  // A new list is linked only once its first entry is in, after the last error return, so the
  // chain never holds a half-made one.
  if (made) AppendToObjectList(&g_lists, &list->head);
  return automatic ? PushObjectID(state, ObjectIdOf(&list->head)) : 0;
}

int CmdClearMove(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  MoveList* list = nullptr;
  if (int err = FindMoveList(IdArg(state, 1), &list)) return err;
  // Has to come before the free, because the chain runs through the list's own header. The entries
  // are stored inside the list, so one MemFree releases them too.
  UnlinkFromObjectList(&g_lists, &list->head);
  MemFree(list);
  return 0;
}

// Runs a list in three passes that change layers without drawing and record dirty areas in the
// entries, then merges those areas and refreshes each one once. The list is kept and can be run
// again until CmdClearMove frees it.
int CmdDoMove(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  Display* d = nullptr;
  BGPicNode* picture = nullptr;
  if (int err = OpenLayerPicture(&d, &picture)) return err;
  MoveList* list = nullptr;
  if (int err = FindMoveList(IdArg(state, 1), &list)) return err;
  LayersOf(picture)->stackChanged = 1;
  for (int32_t i = 0; i < list->count; ++i) {
    MoveEntry& e = list->entries[i];
    // Clears what an earlier run left behind; otherwise its done flags would make the later passes
    // skip entries and its old areas would be redrawn.
    e.hasRect = e.merged = e.done = false;
  }
  // Positions are used up first, before NewLayers adds layers for objects. An error skips the
  // remaining passes, but changes already made are not rolled back.
  int err = FirstPass(state, picture, list);
  if (err == 0) err = SecondPass(state, picture, list);
  if (err == 0) err = NewLayers(state, picture, list);
  // What changed before an error is shown all the same.
  MergeMoveRects(list->entries, list->count);
  for (int32_t i = 0; i < list->count; ++i) {
    const MoveEntry& e = list->entries[i];
    if (e.hasRect && !e.merged) RefreshRect(state, e.x1, e.y1, e.x2 - e.x1 + 1, e.y2 - e.y1 + 1);
  }
  return err;
}

// The layer of argument 1 once the stack may be used.
int AnyLayer(VmState* state, LayerNode** out) {
  Display* d = nullptr;
  BGPicNode* picture = nullptr;
  if (int err = OpenLayerPicture(&d, &picture)) return err;
  int32_t position = 0;
  if (int err = GetLayerArg(state, 1, picture, &position)) return err;
  *out = GetLayerByIndex(picture, position);
  return *out != nullptr ? 0 : ERR_LAYERRANGE;
}

int CmdNextFrame(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  LayerNode* l = nullptr;
  if (int err = AnyLayer(state, &l)) return err;
  if (l->type != OBJ_ANIM) return ERR_NOANMLAYER;
  // A job that holds the layer keeps its own hold on the record it steps.
  if (LayerHeldByJob(l)) return ERR_RENDERADLAYER;
  const int32_t x = OptionalInt(state, 2, kKeep), y = OptionalInt(state, 3, kKeep);
  const int32_t frame = OptionalInt(state, 4, 0);
  if (int err = ShowLayerFrame(state, l, frame, &l)) return err;
  // Moves the layer ShowLayerFrame handed back, not the one looked up. Giving only x leaves y at
  // kKeep, so the layer moves sideways only.
  if (x != kKeep || y != kKeep) MoveLayerTo(state, CurrentLayerPicture(), l, x, y, false);
  return 0;
}

int CmdModifyLayerFrames(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  LayerNode* l = nullptr;
  if (int err = AnyLayer(state, &l)) return err;
  if (l->type != OBJ_ANIM) return ERR_NOANMLAYER;
  if (LayerHeldByJob(l)) return ERR_RENDERADLAYER;
  const int32_t count = VmCheckSignedInt(state, 2);
  const int32_t argument = OptionalInt(state, 3, 0);
  return ChangeLayerFrames(state, l, count, argument, &l);
}

// PlayLayer, StopLayer, PauseLayer, ResumeLayer, SeekLayer, SetLayerVolume.
int VideoLayerCommand(VmState* state, int args, VideoLayerOp op) {
  CheckArgCount(state, args, args, 0, 0);
  // Tested before the layer is looked up, so an older applet gets the version error even if the
  // layer doesn't exist.
  if (!CheckAppletVersion(6, 0)) {
    SetErrorDetail("6.0");
    return ERR_OLDAPPLET;
  }
  LayerNode* l = nullptr;
  if (int err = AnyLayer(state, &l)) return err;
  // Only argument 1 is read here. The second argument of SeekLayer and SetLayerVolume stays on the
  // VM stack, which RunVideoLayerControl receives through state.
  return l->type == OBJ_VIDEO ? RunVideoLayerControl(state, l, op) : ERR_BADLAYERTYPE;
}

int CmdPlayLayer(VmState* state) { return VideoLayerCommand(state, 1, VideoLayerOp::kPlay); }
int CmdStopLayer(VmState* state) { return VideoLayerCommand(state, 1, VideoLayerOp::kStop); }
int CmdPauseLayer(VmState* state) { return VideoLayerCommand(state, 1, VideoLayerOp::kPause); }
int CmdResumeLayer(VmState* state) { return VideoLayerCommand(state, 1, VideoLayerOp::kResume); }
int CmdSeekLayer(VmState* state) { return VideoLayerCommand(state, 2, VideoLayerOp::kSeek); }
int CmdSetLayerVolume(VmState* state) { return VideoLayerCommand(state, 2, VideoLayerOp::kVolume); }

}  // namespace

// Joins overlapping areas so that shared pixels aren't refreshed once per entry. The absorbing
// entry grows to the box around both, and the other is flagged merged, which makes CmdDoMove skip
// it.
void MergeMoveRects(MoveEntry* entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    MoveEntry& a = entries[i];
    if (!a.hasRect || a.merged) continue;
    // Starts at 0 rather than i + 1, so an area that has grown can also absorb an earlier entry
    // that is still unmerged.
    for (int32_t j = 0; j < count; ++j) {
      MoveEntry& b = entries[j];
      if (j == i || !b.hasRect || b.merged) continue;
      // Edges are inclusive, so areas must share a pixel to be joined: 0..9 and 10..19 stay apart
      // because 10 > 9, while 0..9 and 5..14 become 0..14.
      if (b.x1 > a.x2 || a.x1 > b.x2 || b.y1 > a.y2 || a.y1 > b.y2) continue;
      a.x1 = std::min(a.x1, b.x1);
      a.y1 = std::min(a.y1, b.y1);
      a.x2 = std::max(a.x2, b.x2);
      a.y2 = std::max(a.y2, b.y2);
      b.merged = true;
    }
  }
}

// Hands out the address of the head pointer, so a caller can also change which list comes first.
// The pointer stays valid, but the lists behind it may be freed.
ObjectHeader** MoveListHead() { return &g_lists; }

void FreeAllMoveLists() {
  // Takes the current head each time round, so no next pointer is read from freed memory. The loop
  // ends because unlinking moves g_lists on.
  while (g_lists != nullptr) {
    ObjectHeader* h = g_lists;
    UnlinkFromObjectList(&g_lists, h);
    MemFree(h);
  }
}

// The null pair marks the end of the table and must stay last; new commands go before it.
const VmCommandEntry kMoveListCommands[] = {
    {"NextFrame", CmdNextFrame},   {"ModifyLayerFrames", CmdModifyLayerFrames},
    {"PlayLayer", CmdPlayLayer},   {"StopLayer", CmdStopLayer},
    {"PauseLayer", CmdPauseLayer}, {"ResumeLayer", CmdResumeLayer},
    {"SeekLayer", CmdSeekLayer},   {"SetLayerVolume", CmdSetLayerVolume},
    {"AddMove", CmdAddMove},       {"ClearMove", CmdClearMove},
    {"DoMove", CmdDoMove},         {nullptr, nullptr},
};

}  // namespace qz
