#include "event/buttons.h"

#include "event/event_loop.h"
#include "platform/linux/memory.h"
#include "runtime/error_codes.h"

namespace qz {

const char* const kButtonCallbackNames[BC_COUNT] = {
    "onmouseover",      "onmouseout",     "onmousedown",    "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
};

namespace {

void ReleaseButton(VmState* vm, BGPicButton* b) {
  for (int32_t ref : b->callbacks) {
    if (ref >= 0 && g_events.release) g_events.release(vm, ref);
  }
  if (b->userdata >= 0 && g_events.release) g_events.release(vm, b->userdata);
  ForgetDispatchButton(b);
}

}  // namespace

BGPicButton* FindButtonAt(BGPicButton* list, int x, int y) {
  for (BGPicButton* b = list; b; b = b->next) {
    if (!b->enabled) continue;
    if (b->type == LAYERBUTTON && g_events.layerButtonVisible && !g_events.layerButtonVisible(b)) {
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

void DeleteLayerButton(VmState* vm, BGPicButton** list, const void* layer) {
  for (BGPicButton* b = *list; b; b = b->next) {
    if (b->type == LAYERBUTTON && b->layer == layer) {
      DeleteButton(vm, list, b->id);
      return;
    }
  }
}

void FreeButtons(VmState* vm, BGPicButton** list) {
  while (BGPicButton* b = *list) {
    *list = b->next;
    ReleaseButton(vm, b);
    MemFree(b);
  }
}

}  // namespace qz
