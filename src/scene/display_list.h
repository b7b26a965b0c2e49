// The program's displays: one list in creation order (the list the object
// registry walks for displays), the current display, and the lock another
// thread holds while it looks a display up. The display library makes,
// opens, closes and frees displays and lists them here; a library that
// draws finds the current display, or a display by its ID, here.
//
// Only the main thread changes the list or the current display; another
// thread walks the list only under DisplayListMutex().
#pragma once

#include "base/object_id.h"
#include "scene/display_record.h"  // the record the list holds

namespace qz {

struct Mutex;
struct ObjectHeader;

// Makes the list's lock (once; it is kept across runs). 0 or ERR_SEMAPHORE.
int PrepareDisplayList();
// The list's lock (null before PrepareDisplayList).
Mutex* DisplayListMutex();
// The list head as the object registry walks it.
ObjectHeader** DisplayListHead();

// The first display in creation order (NextDisplay goes on); null for none.
Display* FirstDisplay();
// The current display (null before the first one opens and after the list
// is emptied).
Display* CurrentDisplay();
// Makes `display` current (null: none). The display is listed.
void SetCurrentDisplay(Display* display);
// Looks a display up: ERR_FINDARRAY for an unknown automatic ID, else
// ERR_FINDDISPLAY with the number as error argument.
int FindDisplay(ObjectID id, Display** out);
// Whether `display` is in the list. Compares pointers only, so a stale or
// foreign pointer (a plug-in's argument) is never read.
bool DisplayListed(const void* display);

// Appends `display` to the list under `id` (automatic when both halves are
// 0: the record's own address), under the list's lock.
void ListDisplay(Display* display, ObjectID id);
// Takes `display` out of the list under the list's lock (nothing when it is
// not in it); the current display stays as it is.
void UnlistDisplay(Display* display);
// Empties the list under its lock, with no current display after: the
// displays that were listed, still linked in their order, for the caller to
// free.
Display* TakeDisplayList();

}  // namespace qz
