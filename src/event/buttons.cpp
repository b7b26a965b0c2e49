/*
 * Keeps a picture's callback buttons in a singly linked list whose head belongs to the picture.
 * AddButton puts new buttons at the front, so searches meet the newest first. Calls that work on
 * the current picture get its list through CurrentButtonHost, which asks the display service.
 * Layer buttons store a copy of their layer's area, which is read again through the layer service
 * before it is tested or printed. Removal unlinks a button, gives up its references and the
 * dispatcher's hold through ReleaseButton, and then frees it.
 */
#include "event/buttons.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "base/special_position.h"
#include "event/event.h"
#include "event/event_loop.h"
#include "platform/linux/sysinfo.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"
#include "scene/display_record.h"
#include "scene/picture.h"

namespace qz {

// Indexed by ButtonCallback, so the order must match that enum. A forgotten entry would still
// compile and leave a null pointer at the end.
const char* const kButtonCallbackNames[BC_COUNT] = {
    "onmouseover",      "onmouseout",     "onmousedown",    "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
};

namespace {

// References count from 0, with negative values meaning none. The caller has unlinked the button
// beforehand and frees it afterwards.
void ReleaseButton(VmState* vm, BGPicButton* b) {
  for (int32_t ref : b->callbacks) {
    if (ref >= 0 && g_events.release) g_events.release(vm, ref);
  }
  if (b->userdata >= 0 && g_events.release) g_events.release(vm, b->userdata);
  ForgetDispatchButton(b);
}

// The last position of a run `size` long from `first`, kept within 32
// bits (a button far off the picture still has its corners in order).
int32_t LastOf(int32_t first, int32_t size) {
  // Corners are inclusive: first 10 and size 5 give 14. Size 0 gives 9, an area no point can be
  // inside.
  const int64_t last = int64_t{first} + size - 1;
  return last > INT32_MAX ? INT32_MAX : static_cast<int32_t>(last);
}

// A picture's buttons go with the picture.
void FreePictureButtons(VmState* vm, BGPicNode* picture) { FreeButtons(vm, &picture->buttons); }
constexpr PictureParts kButtonParts{FreePictureButtons, nullptr, nullptr};

}  // namespace

void ReadLayerArea(BGPicButton* b) {
  const LayerButtonService* hooks = FindService<LayerButtonService>();
  if (hooks && b->type == LAYERBUTTON && b->layer) hooks->area(b->layer, &b->x1, &b->y1, &b->x2, &b->y2);
}

BGPicButton* FindButtonAt(VmState* vm, Display* display, BGPicButton* list, int x, int y) {
  for (BGPicButton* b = list; b; b = b->next) {
    if (!b->enabled) continue;
    if (b->type == LAYERBUTTON) {
      // The layer's own pixels decide: its rectangle first, then what it
      // shows there (transparent parts of the layer are no button).
      const LayerButtonService* hooks = FindService<LayerButtonService>();
      if (!hooks || !b->layer) continue;
      ReadLayerArea(b);
      if (x < b->x1 || x > b->x2 || y < b->y1 || y > b->y2) continue;
      if (hooks->hit(vm, display, b->layer, x, y)) return b;
      // A miss must skip the plain rectangle test below, which would count a transparent pixel as
      // a hit. The search goes on to older buttons.
      continue;
    }
    if (x >= b->x1 && x <= b->x2 && y >= b->y1 && y <= b->y2) return b;
  }
  return nullptr;
}

BGPicButton* FindButton(BGPicButton* list, ObjectID id) {
  for (BGPicButton* b = list; b; b = b->next) {
    if (b->id == id) return b;
  }
  return nullptr;
}

int DeleteButton(VmState* vm, BGPicButton** list, ObjectID id) {
  // Walking the links rather than the buttons lets the head be removed like any other entry.
  for (BGPicButton** link = list; *link; link = &(*link)->next) {
    BGPicButton* b = *link;
    if (!(b->id == id)) continue;
    *link = b->next;
    ReleaseButton(vm, b);
    MemFree(b);
    return 0;
  }
  return id.pointer ? ERR_FINDARRAY : ERR_FINDBUTTON;
}

void UpdateLayerButton(BGPicButton* list, const void* layer) {
  for (BGPicButton* b = list; b; b = b->next) {
    if (b->type == LAYERBUTTON && b->layer == layer) ReadLayerArea(b);
  }
}

void DeleteLayerButton(VmState* vm, BGPicButton** list, const void* layer) {
  for (BGPicButton* b = *list; b; b = b->next) {
    if (b->type == LAYERBUTTON && b->layer == layer) {
      // Deleting by id hits this very button because AddButton keeps ids unique in a list. The
      // loop must end here, as b has been freed and its next can no longer be read.
      DeleteButton(vm, list, b->id);
      return;
    }
  }
}

void MoveLayerButton(BGPicButton* list, const void* from, void* to) {
  for (BGPicButton* b = list; b; b = b->next) {
    if (b->type == LAYERBUTTON && b->layer == from) b->layer = to;
  }
}

void FreeButtons(VmState* vm, BGPicButton** list) {
  // The head moves on before the button is released, so the list does not lead to freed memory,
  // and it ends up null.
  while (BGPicButton* b = *list) {
    *list = b->next;
    ReleaseButton(vm, b);
    MemFree(b);
  }
}

bool CurrentButtonHost(ButtonHost* host) {
  const DisplayEventService* displays = DisplayService();
  Display* d = displays != nullptr ? displays->current() : nullptr;
  return d && displays->buttonHost(d, host) && host->list;
}

bool OutputIsPicture() {
  const DisplayEventService* displays = DisplayService();
  const Display* d = displays != nullptr ? displays->current() : nullptr;
  if (d == nullptr) return false;
  const bool redirected =
      d->outputType == OBJ_BRUSH || d->outputType == OBJ_MASK || d->outputType == OBJ_ALPHACHANNEL;
  // A redirected output counts only when the object behind it is a background picture; with no
  // object the answer is false.
  return !redirected || (d->outputObject != nullptr && d->outputObject->type == OBJ_BGPIC);
}

int FindCurrentButton(ObjectID id, BGPicButton** out, ButtonHost* host) {
  // Without a host, *out is left untouched; for an unknown id it is set to null.
  if (!CurrentButtonHost(host)) return ERR_BGPICBUTTON;
  *out = FindButton(*host->list, id);
  if (*out) return 0;
  return ObjectNotFound(id, ERR_FINDBUTTON);
}

int AddButton(VmState* vm, const ButtonHost& host, const ButtonSpec& spec, ObjectID* made) {
  bool automatic = spec.id.number == 0 && !spec.id.pointer;
  // Hover callbacks follow the pointer also while it moves outside the
  // window.
  if (spec.callbacks[BC_ONMOUSEOVER] >= 0 || spec.callbacks[BC_ONMOUSEOUT] >= 0) {
    // Done before a button of the same id is removed, so a refusal leaves the list as it was.
    if (int err = WatchPointer()) return err;
  }
  if (!automatic && FindButton(*host.list, spec.id)) DeleteButton(vm, host.list, spec.id);
  auto* b = static_cast<BGPicButton*>(MemAlloc(sizeof(BGPicButton), 1));
  if (!b) return ERR_MEM;
  // An automatic id is number 0 plus the button's own address, so it can be formed only after the
  // allocation and differs from that of other live buttons.
  b->id = automatic ? ObjectID{0, b} : spec.id;
  b->type = spec.type;
  // #CENTER, #RIGHT, #BOTTOM ... (and their bands) place the button in the
  // picture as the drawing commands place an object of its size.
  b->x1 = ResolveSpecialPosition(spec.x, PositionAxis::kHorizontal, spec.width, host.width, 0);
  b->y1 = ResolveSpecialPosition(spec.y, PositionAxis::kVertical, spec.height, host.height, 0);
  // x 10 and width 100 cover 10 to 109.
  b->x2 = LastOf(b->x1, spec.width);
  b->y2 = LastOf(b->y1, spec.height);
  b->enabled = 1;
  if (spec.type == LAYERBUTTON) {
    // The layer must be set before ReadLayerArea, which does nothing without one. The corners
    // computed above are then replaced by the layer's own, while width and height keep the
    // requested size.
    b->layer = spec.layer;
    b->width = spec.width;
    b->height = spec.height;
    ReadLayerArea(b);
  }
  for (int i = 0; i < BC_COUNT; ++i) b->callbacks[i] = spec.callbacks[i];
  b->userdata = spec.userdata;
  b->next = *host.list;
  *host.list = b;
  AddPictureParts(&kButtonParts);
  *made = b->id;
  return 0;
}

void ForgetButtonInput(BGPicButton* list) {
  for (BGPicButton* b = list; b; b = b->next) {
    b->pressed[0] = b->pressed[1] = b->pressed[2] = 0;
    b->hover = 0;
    ForgetDispatchButton(b);
  }
}

int SetButtonEnabled(ObjectID id, bool on) {
  ButtonHost host{};
  BGPicButton* b = nullptr;
  if (int err = FindCurrentButton(id, &b, &host)) return err;
  b->enabled = on ? 1 : 0;
  // Clearing these keeps an old press or hover from surviving until the button is switched on
  // again. No callback runs here.
  if (!on) {
    b->pressed[0] = b->pressed[1] = b->pressed[2] = 0;
    b->hover = 0;
  }
  return 0;
}

int DumpButtons() {
  ButtonHost host{};
  if (!CurrentButtonHost(&host)) return ERR_BGPICBUTTON;
  // Counted in a pass of its own because the total is printed ahead of the entries.
  int count = 0;
  for (BGPicButton* b = *host.list; b; b = b->next) ++count;
  // The record size printed is the one the format has always shown.
  PrintOut("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(qzBGPicButton): %d\nButtons: %d\n",
           host.pictureId.number, host.picture, 100, count);
  int n = 1;
  for (BGPicButton* b = *host.list; b; b = b->next, ++n) {
    ReadLayerArea(b);
    PrintOut("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", n, static_cast<int>(b->type), b->x1,
             b->y1, b->x2, b->y2);
  }
  fflush(stdout);
  return 0;
}

}  // namespace qz
