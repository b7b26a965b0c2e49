/*
 * Keeps the displays in a singly linked list through their headers, with a separate pointer to the
 * current one. PrepareDisplayList makes the lock before displays are listed. ListDisplay,
 * UnlistDisplay and TakeDisplayList change the list under it, while the lookups take no lock
 * themselves, so a thread other than the main one must hold it around them.
 */
#include "scene/display_list.h"

#include "base/error_codes.h"
#include "platform/linux/mutex.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

Display* g_first = nullptr;
Display* g_current = nullptr;
Mutex* g_listMutex = nullptr;

}  // namespace

int PrepareDisplayList() {
  if (g_listMutex == nullptr) {
    g_listMutex = CreateMutex();
    if (g_listMutex == nullptr) return ERR_SEMAPHORE;
  }
  return 0;
}

Mutex* DisplayListMutex() { return g_listMutex; }
// The cast relies on head being the first member of Display, so that a display's address is also
// its header's.
ObjectHeader** DisplayListHead() { return reinterpret_cast<ObjectHeader**>(&g_first); }

Display* FirstDisplay() { return g_first; }
Display* CurrentDisplay() { return g_current; }
void SetCurrentDisplay(Display* display) { g_current = display; }

int FindDisplay(ObjectID id, Display** out) {
  for (Display* d = g_first; d; d = NextDisplay(d)) {
    if (d->head.idNumber == id.number && d->head.idPointer == id.pointer) {
      *out = d;
      return 0;
    }
  }
  *out = nullptr;
  return ObjectNotFound(id, ERR_FINDDISPLAY);
}

bool DisplayListed(const void* display) {
  for (const Display* d = g_first; d; d = NextDisplay(d)) {
    if (d == display) return true;
  }
  return false;
}

void ListDisplay(Display* display, ObjectID id) {
  MutexLock lock(g_listMutex);
  display->head.type = OBJ_DISPLAY;
  display->head.idNumber = id.number;
  display->head.idPointer = (id.number == 0 && id.pointer == nullptr) ? display : id.pointer;
  display->head.next = nullptr;
  Display** tail = &g_first;
  while (*tail) tail = reinterpret_cast<Display**>(&(*tail)->head.next);
  *tail = display;
}

void UnlistDisplay(Display* display) {
  MutexLock lock(g_listMutex);
  // Walking the links rather than the records lets the first display come out like any other, with
  // g_first as its link.
  for (Display** link = &g_first; *link; link = reinterpret_cast<Display**>(&(*link)->head.next)) {
    if (*link == display) {
      *link = NextDisplay(display);
      display->head.next = nullptr;
      return;
    }
  }
}

Display* TakeDisplayList() {
  OptionalMutexLock lock(g_listMutex);
  g_current = nullptr;
  Display* listed = g_first;
  g_first = nullptr;
  return listed;
}

}  // namespace qz
