// The "layers" library: switching layers on and off for a display, and the
// commands that insert, order, show, hide, name, remove, undo, list and
// find the layers of the current background picture.
#include <cstdio>
#include <iterator>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/core/command_args.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/layer_attributes.h"
#include "graphics/layers/video_layer_control.h"
#include "graphics/layers/layer_style.h"
#include "graphics/core/collision.h"
#include "graphics/move/move_list.h"
#include "graphics/core/output.h"
#include "platform/linux/sysinfo.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_kind.h"
#include "runtime/object_registry.h"
#include "graphics/layers_library.h"
#include "runtime/player_settings.h"

namespace qz {

// The current state is compared first, so asking twice for the same state answers 0 and touches
// nothing, and so does a call without a display. In both directions the refusals come before the
// first field is written: after an error the display is exactly as it was. DisableLayers relies on
// this, since it goes on to the videos only after a 0.
int SwitchDisplayLayers(VmState* state, bool on) {
  Display* d = CurrentDisplay();
  if (d == nullptr || (d->layersOn != 0) == on) return 0;
  if (AsyncDrawUsesDisplay(d)) return ERR_LAYERSWITCH;
  if (on) {
    if (d->doubleBuffer || d->hwDoubleBuffer) return ERR_ENDDOUBLEBUFFER;
    if (d->outputType != OBJ_DISPLAY) return ERR_LAYERSON;
    // Sprites and layers exclude each other: a background picture that already has a sprite list
    // cannot have its layers switched on.
    if (d->bgpic != nullptr && d->bgpic->sprites != nullptr) return ERR_NOSPRITES;
    d->layersOn = 1;
    // The layers kept while they were off show again.
    d->wholeDirty = 1;
    FlushDisplayDirty(state, d);
    return 0;
  }
  if (d->outputType != OBJ_DISPLAY) return ERR_LAYERSON;
  if (d->layerScale) return ERR_NODISLAYERS;
  d->layersOn = 0;
  // The pointer is cleared together with the bitmap, because the display lives on and a later test
  // of workBitmap must not find freed memory.
  if (d->workBitmap != nullptr) BitmapFree(d->workBitmap);
  d->workBitmap = nullptr;
  return 0;
}

namespace {

// Stands for a coordinate that was not given to ShowLayer. It shares the number range with real
// coordinates, so a caller passing 100000 gets the same effect as one passing nothing: the layer
// stays where it is on that axis.
constexpr int32_t kKeep = 100000;
// Upper limit for the members one layer argument may yield; member 257 makes the command fail
// before it has changed a layer.
constexpr size_t kMaxGroup = 256;

// The current display and picture once the common refusal has passed.
struct Stack {
  Display* display = nullptr;
  BGPicNode* picture = nullptr;
};

// The commands that work on the layer list call this right after their argument count check.
// Success promises a display, a picture and a non-null layer list, which is why they use
// LayersOf(s.picture) without a test of their own. The picture need not be the display's bgpic;
// FreeLayers and SelectLayer compare the two where that matters.
int OpenStack(Stack* s) {
  s->display = CurrentDisplay();
  if (s->display == nullptr) return ERR_NOLAYERS;
  if (int err = RefuseLayerOutput(s->display)) return err;
  s->picture = CurrentLayerPicture();
  return s->picture != nullptr && LayersOf(s->picture) != nullptr ? 0 : ERR_MEM;
}

// The layer named by argument `index` (a position or a name).
int LayerArg(VmState* state, int index, const Stack& s, LayerNode** out) {
  int32_t position = 0;
  // A name is turned into a position first and the position into a node, so both forms of the
  // argument end in the same range check.
  if (int err = GetLayerArg(state, index, s.picture, &position)) return err;
  *out = GetLayerByIndex(s.picture, position);
  return *out != nullptr ? 0 : ERR_LAYERRANGE;
}

// Every layer the argument names: one layer, or the members of a group.
int LayerMembers(VmState* state, int index, const Stack& s, std::vector<LayerNode*>* out) {
  // The cursor and the flag carry the iteration from one call to the next. The loop body runs at
  // least once, so a successful return leaves one member or more in the vector. The members are
  // gathered before a command acts on them, because removing layers during the iteration would
  // pull the list out from under it.
  int32_t cursor = 0;
  bool more = true;
  while (more) {
    LayerNode* l = nullptr;
    if (int err = IterateLayerArg(state, index, s.picture, &l, &cursor, &more)) return err;
    // Tested before the push, so the vector holds at most 256 entries.
    if (out->size() == kMaxGroup) return ERR_INTERNAL;
    out->push_back(l);
  }
  return 0;
}

// Uses the drawn image, not the requested one, since a refresh has to cover what is really on the
// screen.
LayerRect Bounds(const LayerNode* l) { return GetLayerBounds(l, l->images.drawn()); }

// Show, hide and remove collect their areas in the program's dirty list and end with this. The
// commands that change only the order call RefreshRect with one rectangle instead.
void Flush(VmState* state, const Stack& s) { FlushDirtyRects(state, s.display, ProgramDirtyList()); }

void MarkDirty(const LayerNode* l) {
  const LayerRect r = Bounds(l);
  QueueDirtyRect(ProgramDirtyList(), r.x, r.y, r.w, r.h);
}

int OptionalInt(VmState* state, int index, int32_t fallback) {
  // The count is tested before the type, so an index beyond the top is not asked for its type. Nil
  // counts as missing: ShowLayer(1, nil, 50) keeps x and moves y to 50.
  return VmGetTop(state) >= index && VmType(state, index) != VM_TNIL ? VmCheckSignedInt(state, index)
                                                                     : fallback;
}

int CmdEnableLayers(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  return SwitchDisplayLayers(state, true);
}

int CmdDisableLayers(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  // A refused switch returns here, before the videos are touched. Layers that were already off
  // answer 0, so in that case the videos are still told to stop.
  if (int err = SwitchDisplayLayers(state, false)) return err;
  // The videos of the layers stop with them (a stopped one answers its
  // own error, which does not matter here).
  const LayerList* list = LayersOf(CurrentLayerPicture());
  // OpenStack is not used here, so the list may be null and the loop has to start from a tested
  // pointer.
  for (LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next)
    if (l->type == OBJ_VIDEO) RunVideoLayerControl(state, l, VideoLayerOp::kStop);
  return 0;
}

int CmdSwapLayers(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  int32_t a = 0, b = 0;
  if (int err = GetLayerArg(state, 1, s.picture, &a)) return err;
  if (int err = GetLayerArg(state, 2, s.picture, &b)) return err;
  // Both arguments are positions by now, so the same layer given once by number and once by name
  // is caught too.
  if (a == b) return ERR_WRONGUSAGE;
  LayerNode* la = GetLayerByIndex(s.picture, a);
  LayerNode* lb = GetLayerByIndex(s.picture, b);
  if (la == nullptr || lb == nullptr) return ERR_LAYERRANGE;
  SwapLayerNodes(s.picture, la, lb);
  // One refresh covers the box around both layers. For 10 by 10 layers at (0, 0) and (50, 20) that
  // is 60 by 30 from (0, 0).
  const LayerRect r = UnionRect(Bounds(la), Bounds(lb));
  RefreshRect(state, r.x, r.y, r.w, r.h);
  return 0;
}

// The answers for a type whose library is not open (no kind, so no row):
// its objects cannot exist. A video asks for its applet version first.
struct UnopenedInsert {
  int32_t type;
  int notFound;  // 0: the library's commands are missing
};
constexpr UnopenedInsert kUnopenedInserts[] = {
    {OBJ_BRUSH, ERR_FINDBRUSH},
    {OBJ_ANIM, ERR_FINDANIM},
    {OBJ_TEXTOBJECT, ERR_FINDTEXTOBJECT},
    {OBJ_VIDEO, 0},
};

// Reached when the type has no registered kind. Brush, anim and text object answer as if the id
// did not exist; a video first checks for version 6.0 and then reports a missing command; a type
// without a row in the table is wrong usage.
int InsertWithoutLibrary(int32_t type, ObjectID id) {
  for (const UnopenedInsert& u : kUnopenedInserts) {
    if (u.type != type) continue;
    if (u.notFound != 0) return ObjectNotFound(id, u.notFound);
    if (!CheckAppletVersion(6, 0)) {
      SetErrorDetail("6.0");
      return ERR_OLDAPPLET;
    }
    return ERR_UNIMPLCMD;
  }
  return ERR_WRONGUSAGE;
}

// How InsertLayer takes a kind's objects: from the kind's layer row, when
// the row has what that way needs.
LayerInsert InsertWay(const LayerKindOps* ops) {
  // A way is returned only when the function it depends on is present. CmdInsertLayer can
  // therefore call insertLayer, newRecord or find without testing the pointer; a new way needs its
  // own case here to keep that true.
  if (ops == nullptr) return LayerInsert::kNone;
  switch (ops->insert) {
    case LayerInsert::kFound: return ops->find != nullptr ? ops->insert : LayerInsert::kNone;
    case LayerInsert::kOwnRecord: return ops->newRecord != nullptr ? ops->insert : LayerInsert::kNone;
    case LayerInsert::kItself: return ops->insertLayer != nullptr ? ops->insert : LayerInsert::kNone;
    case LayerInsert::kNone: break;
  }
  return LayerInsert::kNone;
}

// The kind's layer row decides the path. The kind either does the whole insertion itself, makes a
// record for this layer alone, or finds an existing object; the last two fill a request for
// AddLayer.
int CmdInsertLayer(VmState* state) {
  CheckArgCount(state, 5, 6, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  const int32_t position = VmCheckSignedInt(state, 1);
  const int32_t type = VmCheckSignedInt(state, 2);
  const ObjectID id = IdArg(state, 3);
  int32_t x = VmCheckSignedInt(state, 4), y = VmCheckSignedInt(state, 5);
  const int32_t hidden = OptionalInt(state, 6, 0);
  if (position < 0) return ERR_INVINSERT;
  // Position 0 is passed on as -1 and other positions unchanged, so 3 stays 3. Negative input was
  // refused just above, which means a script cannot hand in the -1 directly.
  const int32_t at = position == 0 ? -1 : position;
  // A negative type must not reach the cast: -1 would become 4294967295 and be looked up as if it
  // were a kind.
  const ObjectKind* kind = type >= 0 ? FindObjectKind(static_cast<uint32_t>(type)) : nullptr;
  if (kind == nullptr) return InsertWithoutLibrary(type, id);
  const LayerKindOps* ops = kind->layer;
  const LayerInsert way = InsertWay(ops);
  if (way == LayerInsert::kNone) return ERR_WRONGUSAGE;
  // The kind receives x and y unresolved here, so special positions are its own business on this
  // path.
  if (way == LayerInsert::kItself) return ops->insertLayer(state, id, at, x, y, hidden != 0);
  LayerRequest r;
  r.type = static_cast<uint32_t>(type);
  r.id = id;
  LibraryImage image;
  int32_t offsetX = 0, offsetY = 0;
  void* owned = nullptr;  // a record made for the layer alone (an anim's first frame)
  if (way == LayerInsert::kOwnRecord) {
    if (int err = ops->newRecord(state, id, 0, &owned, &image)) return err;
    r.object = owned;
  } else if (int err = ops->find(state, id, &r.object, &image, &offsetX, &offsetY)) {
    return err;
  }
  // Where the kind's display command shows the object: the image's offset
  // from the object's position is added.
  r.x = ResolveSpecialX(x, image.width, s.picture->width, 0) + offsetX;
  // The special value is resolved before the offset is added. Added first, the offset would turn
  // it into a different number that is no longer recognised.
  r.y = ResolveSpecialY(y, image.height, s.picture->height, 0) + offsetY;
  r.width = image.width;
  r.height = image.height;
  r.position = at;
  r.flags = hidden ? uint32_t{ALF_HIDDEN} : 0u;
  LayerNode* made = nullptr;
  if (int err = AddLayer(state, r, &made)) {
    // A record made for this layer has no other holder, so it has to be given back when the layer
    // fails. On the find path owned stays null, and the object remains with its library.
    if (owned != nullptr && ops->freeRecord != nullptr) ops->freeRecord(state, owned);
    return err;
  }
  // The record is the layer's only once the layer exists.
  if (owned != nullptr) made->ownsObject = 1;
  return 0;
}

// Layer arguments and coordinates are read before the first layer changes, so a bad argument
// leaves the stack alone. One member is placed by its own size and anchor, several by their common
// box.
int CmdShowLayer(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  std::vector<LayerNode*> members;
  if (int err = LayerMembers(state, 1, s, &members)) return err;
  const int32_t x = OptionalInt(state, 2, kKeep), y = OptionalInt(state, 3, kKeep);
  for (LayerNode* l : members) l->hidden = 0;
  if (members.size() == 1) {
    LayerNode* l = members[0];
    // Special positions are worked out with the size asked for and the layer's anchor, whereas the
    // group branch uses the drawn sizes and an anchor of 0.
    const LayerStateImage* base = l->images.requested();
    const int32_t nx =
        x == kKeep ? kKeep : ResolveSpecialX(x, base->requestedWidth, s.picture->width, l->anchorX);
    const int32_t ny =
        y == kKeep ? kKeep : ResolveSpecialY(y, base->requestedHeight, s.picture->height, l->anchorY);
    // Called even if both coordinates are kept. Nothing else on this branch puts the layer's area
    // into the dirty list that Flush draws from, so skipping the call would leave a newly shown
    // layer undrawn.
    RepositionLayer(state, l, nx, ny, false, 0, ProgramDirtyList());
  } else {
    // A group moves as one: special positions place its bounding box.
    LayerRect box{};
    for (const LayerNode* l : members) {
      const LayerStateImage* i = l->images.drawn();
      box = UnionRect(box, LayerRect{i->drawnX, i->drawnY, i->drawnWidth, i->drawnHeight});
    }
    // The target is turned into a distance, so the members keep their spacing. With a box at x 40
    // and a target of 60, dx is 20 and a member at 70 goes to 90. A kept axis gives a distance of
    // 0.
    const int32_t dx = x == kKeep ? 0 : ResolveSpecialX(x, box.w, s.picture->width, 0) - box.x;
    const int32_t dy = y == kKeep ? 0 : ResolveSpecialY(y, box.h, s.picture->height, 0) - box.y;
    for (LayerNode* l : members) {
      // The number before the dirty list tells RepositionLayer how to read the pair: with 0 they
      // are coordinates or kKeep, with 3 they are distances. The pair and the number must be
      // changed together.
      if (x == kKeep && y == kKeep)
        RepositionLayer(state, l, kKeep, kKeep, false, 0, ProgramDirtyList());
      else
        RepositionLayer(state, l, dx, dy, false, 3, ProgramDirtyList());
    }
  }
  // Flushed once after the last member, so that a group appears in one step.
  Flush(state, s);
  return 0;
}

int CmdHideLayer(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  std::vector<LayerNode*> members;
  if (int err = LayerMembers(state, 1, s, &members)) return err;
  for (LayerNode* l : members) {
    // A layer that is already hidden shows nothing that would need repainting, so it adds no area
    // to the dirty list.
    if (!l->hidden) MarkDirty(l);
    l->hidden = 1;
  }
  Flush(state, s);
  return 0;
}

int CmdRemoveLayer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  std::vector<LayerNode*> members;
  if (int err = LayerMembers(state, 1, s, &members)) return err;
  // The whole group is checked before the first removal. One member held by a job refuses the
  // command with the group still complete.
  for (const LayerNode* l : members)
    if (LayerHeldByJob(l)) return ERR_REMADLAYER;
  // The loop runs over nodes, not positions: each removal shifts the positions of the layers in
  // front of it.
  for (LayerNode* l : members) RemoveLayerItem(state, s.picture, l, false, ProgramDirtyList());
  Flush(state, s);
  return 0;
}

int CmdFreeLayers(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  // Keeping is the default, so FreeLayers() without an argument turns the composed picture into
  // the background.
  const int32_t keep = OptionalInt(state, 1, 1);
  LayerList* list = LayersOf(s.picture);
  // All or nothing, as in RemoveLayer: a single held layer stops the command before a layer is
  // freed.
  for (const LayerNode* l = list->head; l != nullptr; l = l->next)
    if (LayerHeldByJob(l)) return ERR_REMADLAYER;
  Display* d = s.display;
  // A picture other than the display's has no display background to keep its layers in. Since keep
  // defaults to 1, the caller has to pass 0 here, and nothing is repainted.
  if (s.picture != d->bgpic) {
    if (keep) return ERR_WRONGUSAGE;
    FreeAllLayersOfBGPic(state, s.picture, true);
    return 0;
  }
  const int32_t w = s.picture->width, h = s.picture->height;
  if (keep) {
    // What the layers show becomes the display's background.
    Bitmap* work = CompositionBitmap(d);
    // The saved background is reused only if it has the picture's size. One of 640 by 480 under a
    // picture of 800 by 600 is freed and made again.
    if (d->savedBackground == nullptr || d->savedBackground->width != w || d->savedBackground->height != h) {
      if (d->savedBackground != nullptr) BitmapFree(d->savedBackground);
      d->savedBackground = BitmapNew(w, h, 0, nullptr);
    }
    // Both bitmaps are checked before the layers go, so a failed allocation loses no layers. A
    // failed BitmapNew has also overwritten the freed pointer with null.
    if (work == nullptr || d->savedBackground == nullptr) return ERR_BITMAP;
    // This has to run before FreeAllLayersOfBGPic, as it draws from the layers. Sprites are left
    // out, or they would become a fixed part of the background.
    Redraw(state, d, s.picture, work, 0, 0, w, h, RDF_NO_SPRITES);
    BlitBitmap(work, 0, 0, d->savedBackground, 0, 0, w, h);
    FreeAllLayersOfBGPic(state, s.picture, true);
    return 0;
  }
  FreeAllLayersOfBGPic(state, s.picture, true);
  // With a background picture as the output the area is only noted on the display; otherwise it is
  // redrawn at once, because the layers that covered it are gone.
  if (d->outputType == OBJ_BGPIC)
    AddDisplayDirtyRect(d, 0, 0, w, h);
  else
    RefreshLayersRect(state, d, 0, 0, w, h);
  return 0;
}

int CmdUndo(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  const int32_t type = VmCheckSignedInt(state, 1);
  // An absent or nil id becomes an empty ObjectID. OptionalInt would not do, because an id may be
  // a pointer as well as a number.
  const ObjectID id = VmGetTop(state) >= 2 && VmType(state, 2) != VM_TNIL ? IdArg(state, 2) : ObjectID{};
  const int32_t n = OptionalInt(state, 3, 1);
  const int32_t keep = OptionalInt(state, 4, 0);
  return RemoveObjectLayer(state, static_cast<uint32_t>(type), id, n, keep != 0);
}

int CmdSetLayerName(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  // Read as a plain number, so unlike in the other layer commands the layer cannot be addressed by
  // its present name here.
  int32_t n = VmCheckSignedInt(state, 1);
  const char* name = GetStringArgUTF8(state, 2, nullptr, 0, nullptr);
  // Values below 1 mean the front layer, whose position equals the count: with 5 layers, 0 and -1
  // both give 5.
  if (n < 1) n = CountLayers(s.picture);
  LayerNode* l = GetLayerByIndex(s.picture, n);
  if (l == nullptr) return ERR_LAYERRANGE;
  return SetLayerNameField(s.picture, l, name, true);
}

int CmdDumpLayers(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  int32_t mode = OptionalInt(state, 1, 0);
  // Other values fall back to 0, so byNumber is asked for 0, 1 or 2 and nothing else.
  if (mode != 1 && mode != 2) mode = 0;
  PrintOut("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(qzLayer): %d\nLayers: %d\n", s.picture->head.idNumber,
           s.picture->head.idPointer, static_cast<int>(sizeof(LayerNode)), CountLayers(s.picture));
  int32_t n = 1;
  for (const LayerNode* l = LayersOf(s.picture)->head; l != nullptr; l = l->next, ++n) {
    const LayerStateImage* i = l->images.byNumber(mode);
    const char* type = BuiltinObjectTypeName(l->type);
    // Each pair prints the requested value and then the drawn one in brackets. Missing type names
    // and layer names are replaced by empty strings, because %s must not receive a null pointer.
    PrintOut(
        "(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - Visible: "
        "%d\n",
        n, type != nullptr ? type : "", l->shownId.number, l->shownId.pointer,
        l->name != nullptr ? l->name : "", i->requestedX, i->drawnX, i->requestedY, i->drawnY,
        i->requestedWidth, i->drawnWidth, i->requestedHeight, i->drawnHeight, l->hidden ? 0 : 1);
  }
  return 0;
}

int CmdLayerExists(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  const char* name = GetStringArgUTF8(state, 1, nullptr, 0, nullptr);
  // The search result is reduced to 1 or 0, so scripts do not see what FindLayerByName returned.
  // The 1 returned below counts the pushed value.
  VmPushNumber(state, FindLayerByName(s.picture, name) != 0 ? 1 : 0);
  return 1;
}

int CmdSetLayerZPos(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  LayerNode* l = nullptr;
  if (int err = LayerArg(state, 1, s, &l)) return err;
  const int32_t position = VmCheckSignedInt(state, 2);
  // Zero passes this test, being the value with which MoveLayerToPosition is asked for the front.
  // A layer's own position is refused as wrong usage.
  if (position < 0 || position == ListNodeIndex(s.picture, l)) return ERR_WRONGUSAGE;
  // The other layers keep their order among themselves, so the picture can differ only where this
  // layer lies, and its own bounds are enough to refresh.
  if (MoveLayerToPosition(s.picture, l, position)) {
    const LayerRect r = Bounds(l);
    RefreshRect(state, r.x, r.y, r.w, r.h);
  }
  return 0;
}

// CreateLayer with frames: an anim of its own, shown as an anim layer.
int CreateAnimLayer(VmState* state, const Stack& s, int32_t x, int32_t y, int32_t w, int32_t h,
                    int32_t frames, uint32_t color, uint32_t planes, bool clear) {
  // The row has to offer freeRecord as well as newBlankRecord, since without it the new record
  // could not be given back if AddLayer fails.
  const LayerKindOps* ops = LayerKindOf(OBJ_ANIM);
  // Without the anim library there are no anims to make.
  if (ops == nullptr || ops->newBlankRecord == nullptr || ops->freeRecord == nullptr) return ERR_WRONGUSAGE;
  void* record = nullptr;
  LibraryImage image;
  if (int err = ops->newBlankRecord(state, w, h, frames, color, planes, clear, &record, &image)) return err;
  LayerRequest r;
  r.type = OBJ_ANIM;
  r.object = record;
  r.x = ResolveSpecialX(x, w, s.picture->width, 0);
  r.y = ResolveSpecialY(y, h, s.picture->height, 0);
  r.width = w;
  r.height = h;
  r.ownsObject = 1;
  // Although the request says that the layer owns the record, this holds only once the layer
  // exists; after a failure the record is still this function's to free.
  if (int err = AddLayer(state, r, nullptr)) {
    ops->freeRecord(state, record);
    return err;
  }
  return 0;
}

// SelectLayer(layer[, frame[, mode[, combo argument]]]): drawing goes into
// the layer's image (into that frame of an anim layer).
int CmdSelectLayer(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  int32_t position = 0;
  // The position itself is wanted here, not the node: a name is resolved to a number, which then
  // travels to SelectObjectOutput inside an ObjectID.
  if (int err = GetLayerArg(state, 1, s.picture, &position)) return err;
  const int32_t frame = OptionalInt(state, 2, 0);
  const int32_t mode = OptionalInt(state, 3, SELMODE_NORMAL);
  const int32_t combo = OptionalInt(state, 4, 0);
  // Layers of a picture drawn into with its layers are not the display's.
  if (s.picture != s.display->bgpic) return ERR_WRONGUSAGE;
  return SelectObjectOutput(state, s.display, OBJ_LAYER, ObjectID{position, nullptr}, OBJ_BRUSH, frame, mode,
                            combo);
}

// With frames the work goes to CreateAnimLayer. Without them a brush is built from new planes,
// marked to go with its layer, and put into the stack. Who must free the planes changes on the
// way: this function until AddBrushNode succeeds, the brush node afterwards.
int CmdCreateLayer(VmState* state) {
  CheckArgCount(state, 4, 5, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  const int32_t x = VmCheckSignedInt(state, 1), y = VmCheckSignedInt(state, 2);
  const int32_t w = VmCheckSignedInt(state, 3), h = VmCheckSignedInt(state, 4);
  bool alpha = false, mask = false, clear = false;
  uint32_t color = 0;
  int32_t frames = 0;
  // A fifth argument has to be a table. Even nil is refused, unlike the optional numbers
  // elsewhere.
  if (VmGetTop(state) >= 5) {
    if (VmType(state, 5) != VM_TTABLE) return ERR_TABEXPECTED;
    alpha = GetTableFieldFlag(state, 5, "alphachannel").value_or(false);
    mask = GetTableFieldFlag(state, 5, "mask").value_or(false);
    clear = GetTableFieldFlag(state, 5, "clear").value_or(false);
    color = static_cast<uint32_t>(GetTableFieldInt(state, 5, "color").value_or(0));
    frames = GetTableFieldInt(state, 5, "frames").value_or(0);
  }
  // Both checks stand before the first allocation, so these returns have nothing to free.
  if (frames < 0 || (alpha && mask)) return ERR_WRONGUSAGE;
  if (w <= 0 || h <= 0) return ERR_BADDIMENSIONS;
  if (frames > 0)
    return CreateAnimLayer(state, s, x, y, w, h, frames, color, alpha ? 2u : mask ? 1u : 0u, clear);
  BrushTemplate t;
  t.width = t.rowLength = w;
  t.height = h;
  t.bitmap = BitmapNew(w, h, 0, nullptr);
  if (t.bitmap == nullptr) return ERR_BITMAP;
  // Only the low 24 bits count as colour: 0x80FF0000 fills with 0xFF0000.
  BitmapFillRect(t.bitmap, 0, 0, w, h, color & 0xFFFFFF);
  if (alpha) {
    t.alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    if (t.alpha == nullptr) {
      BitmapFree(t.bitmap);
      return ERR_ALLOCALPHA;
    }
    // 255 makes the layer opaque. With clear set, the plane stays as AlphaNew made it.
    if (!clear) BitmapPixelOp(t.alpha, 0, 0, w, h, 255);
  } else if (mask) {
    t.mask = MaskNew(t.bitmap, w, h, 1, nullptr, BytePitch(0));
    if (t.mask == nullptr) {
      BitmapFree(t.bitmap);
      return ERR_ALLOCMASK;
    }
    MaskFillRect(t.mask, 0, 0, w, h, clear ? 1 : 0);
    t.keyColor = kBlankMaskKeyColor;
  }
  ObjectID id{0, nullptr};
  BrushNode* b = nullptr;
  // A failed call has not taken the planes over, so they are freed one by one. After success they
  // belong to the node and must not be freed here again.
  if (int err = AddBrushNode(&id, t, &b)) {
    BitmapFree(t.bitmap);
    if (t.alpha != nullptr) AlphaFree(t.alpha);
    if (t.mask != nullptr) MaskFree(t.mask);
    return err;
  }
  // The brush belongs to the layer: it goes with the last layer showing it.
  b->pendingFree = 1;
  LayerRequest r;
  r.type = OBJ_BRUSH;
  r.id = id;
  r.object = b;
  r.x = ResolveSpecialX(x, w, s.picture->width, 0);
  r.y = ResolveSpecialY(y, h, s.picture->height, 0);
  r.width = w;
  r.height = h;
  r.ownsObject = 1;
  // The brush is already marked pending and no layer shows it, so the sweep over pending brushes
  // takes it away together with its planes.
  if (int err = AddLayer(state, r, nullptr)) {
    FreePendingBrushes(state);
    return err;
  }
  return 0;
}

int CmdGetLayerAtPos(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  const int32_t x = VmCheckSignedInt(state, 1), y = VmCheckSignedInt(state, 2);
  LayerList* list = LayersOf(s.picture);
  // The walk starts at the tail, the front layer, and n falls with it from the count, so n is the
  // position of l at each step. Where layers overlap, the front one is found first.
  int32_t n = list->count;
  for (const LayerNode* l = list->tail; l != nullptr; l = l->prev, --n) {
    const LayerStateImage* i = l->images.drawn();
    // Right and bottom edges are exclusive: a layer at x 10 with width 5 is hit from 10 to 14. The
    // sums are made in 64 bits, because 2147483600 plus 100 would overflow an int32_t.
    if (x >= i->drawnX && x < int64_t{i->drawnX} + i->drawnWidth && y >= i->drawnY &&
        y < int64_t{i->drawnY} + i->drawnHeight) {
      VmPushNumber(state, n);
      VmPushString(state, l->name != nullptr ? l->name : "");
      return 2;
    }
  }
  // A miss also pushes two values, so scripts can read both results without a test.
  VmPushNumber(state, 0);
  VmPushString(state, "");
  return 2;
}

// LayerToFront and LayerToBack: swapped with the top (bottom) layer, or
// moved there with the others following.
int ToEnd(VmState* state, bool front) {
  CheckArgCount(state, 1, 2, 0, 0);
  Stack s;
  if (int err = OpenStack(&s)) return err;
  LayerNode* l = nullptr;
  if (int err = LayerArg(state, 1, s, &l)) return err;
  const int32_t swap = OptionalInt(state, 2, 1);
  LayerList* list = LayersOf(s.picture);
  LayerNode* end = front ? list->tail : list->head;
  // A layer already at that end is a success without a refresh.
  if (end == l) return 0;
  LayerRect r = UnionRect(Bounds(l), Bounds(end));
  // With layers A B C D from back to front, bringing B to the front by swapping gives A D C B;
  // moving gives A C D B.
  if (swap)
    SwapLayerNodes(s.picture, l, end);
  else
    MoveLayerToPosition(s.picture, l, front ? 0 : 1);
  RefreshRect(state, r.x, r.y, r.w, r.h);
  return 0;
}

int CmdLayerToFront(VmState* state) { return ToEnd(state, true); }
int CmdLayerToBack(VmState* state) { return ToEnd(state, false); }

// In the order of the library's 43-command table; the style, transform,
// effect, anim, video, move and collision commands join it with theirs.
const VmCommandEntry kLayersCommands[] = {
    {"Undo", CmdUndo},
    {"EnableLayers", CmdEnableLayers},
    {"DisableLayers", CmdDisableLayers},
    {"SwapLayers", CmdSwapLayers},
    {"InsertLayer", CmdInsertLayer},
    {"ShowLayer", CmdShowLayer},
    {"HideLayer", CmdHideLayer},
    {"RemoveLayer", CmdRemoveLayer},
    {"FreeLayers", CmdFreeLayers},
    {"SetLayerName", CmdSetLayerName},
    {"DumpLayers", CmdDumpLayers},
    {"LayerExists", CmdLayerExists},
    {"SetLayerZPos", CmdSetLayerZPos},
    {"SelectLayer", CmdSelectLayer},
    {"CreateLayer", CmdCreateLayer},
    {"GetLayerAtPos", CmdGetLayerAtPos},
    {"LayerToFront", CmdLayerToFront},
    {"LayerToBack", CmdLayerToBack},
    {nullptr, nullptr},
};

// The library's table with the style, effect, move and collision commands
// joined on, put together when it opens.
VmCommandEntry g_layersCommands[96];

int OpenLayersLibrary(VmState*) {
  // The array's size goes along as the limit for the joined table. When another table is added to
  // the list, the 96 entries must still hold all of them.
  JoinCommandTables({kLayersCommands, kLayerStyleCommands, kMoveListCommands, kCollisionCommands},
                    g_layersCommands, std::size(g_layersCommands));
  // Tested before the three installs, so a failure here leaves none of them to be undone.
  if (ProgramDirtyList()->entries == nullptr) return ERR_MEM;
  InstallLayerCore();
  InstallCompositor();
  InstallLayerAttributes();
  return 0;
}

void FreeLayersLibrary(VmState* state) {
  // Running async draws end first, while the dirty list, the compositor and the layer core are
  // still there for them.
  FreeAsyncDrawsOf(state, nullptr);
  FreeAllMoveLists();
  FreeProgramDirtyList();
  RemoveCompositor();
  RemoveLayerCore();
  RemoveLayerAttributes();
}
const LibraryFreeFunction kLayersFree[] = {FreeLayersLibrary};
constexpr ObjectKind kMoveListKind{
    .type = OBJ_MOVELIST, .name = "MOVELIST", .notFound = ERR_FINDMOVE, .listHead = MoveListHead};
const ObjectKind* const kLayersObjectKinds[] = {&kMoveListKind};
// The event library's layer buttons find their layers through it, and the
// display library's refreshes reach the compositor.
const LibraryService kLayersServices[] = {{ServiceName::kLayerButtons, &kLayerButtons},
                                          {ServiceName::kLayerRefresh, &kLayerRefreshService},
                                          {ServiceName::kLayerData, &kLayerDataService}};

}  // namespace

// The commands pointer refers to an array that OpenLayersLibrary fills, so its entries are valid
// only after open has run.
const LibraryModule kLayersLibrary = {
    .name = LibraryName::kLayers,
    .open = OpenLayersLibrary,
    .freeAll = kLayersFree,
    .commands = g_layersCommands,
    .constants = nullptr,
    .kinds = kLayersObjectKinds,
    .eventSources = {},
    .services = kLayersServices,
};

}  // namespace qz
