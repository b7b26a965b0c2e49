/*
 * Merges one display's window placement into the stored preferences: the whole table is read, the
 * display's entry under "__placement" is replaced, and the whole table is written back, so entries
 * of other displays and other keys survive. The work happens on the VM stack, whose height on
 * entry is restored after the write.
 */
#include "display/display_placement.h"

#include "base/error_codes.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

void SetNumber(VmState* vm, const char* key, double value) {
  VmPushString(vm, key);
  VmPushNumber(vm, value);
  VmRawSet(vm, -3);
}

}  // namespace

int SaveDisplayPlacement(VmState* vm, const Display* d) {
  // At its deepest the function itself holds six slots: preferences, "__placement" table, id,
  // record, key and value.
  if (!vm || !VmCheckStack(vm, 8)) return ERR_STACK;
  // The preferences file is the system library's; a program without it
  // keeps no places.
  const PreferencesService* service = FindService<PreferencesService>();
  if (service == nullptr) return ERR_INTERNAL;
  int top = VmGetTop(vm);
  int err = service->read(vm, 0);
  if (err == ERR_READFILE) {
    VmNewTable(vm);
  } else if (err) {
    // A file that is there but unreadable keeps whatever it holds.
    return err;
  }
  int prefs = VmGetTop(vm);
  VmPushString(vm, "__placement");
  VmRawGet(vm, prefs);
  if (VmType(vm, -1) != VM_TTABLE) {
    VmSetTop(vm, -2);
    VmNewTable(vm);
    VmPushString(vm, "__placement");
    VmPushValue(vm, -2);
    VmRawSet(vm, prefs);
  }
  VmPushNumber(vm, d->head.idNumber);
  VmNewTable(vm);
  bool minimised = d->state == DISPSTATE_MINIMIZED;
  SetNumber(vm, "active", minimised ? 0 : 1);
  if (!minimised) {
    SetNumber(vm, "x", d->x);
    SetNumber(vm, "y", d->y);
    SetNumber(vm, "width", d->width);
    SetNumber(vm, "height", d->height);
    // Strips count towards the scale size: a width of 640 with strips of 80 on both sides is saved
    // as 800.
    SetNumber(vm, "scalewidth", d->scaleWidth + d->stripLeft + d->stripRight);
    SetNumber(vm, "scaleheight", d->scaleHeight + d->stripTop + d->stripBottom);
    SetNumber(vm, "autoscale", (d->flags & DISPF_SCALEAUTO) ? 1 : 0);
    SetNumber(vm, "layerscale", (d->flags & DISPF_SCALELAYER) ? 1 : 0);
    SetNumber(vm, "sizeable", (d->flags & DISPF_SIZEABLE) ? 1 : 0);
    VmPushString(vm, "osdata");
    VmPushLString(vm, d->osdata ? d->osdata : "", d->osdata ? static_cast<std::size_t>(d->osdataLength) : 0);
    VmRawSet(vm, -3);
  }
  // Takes the id and the finished record off the stack, replacing an older record of that id.
  VmRawSet(vm, -3);
  err = service->write(vm, prefs);
  VmSetTop(vm, top);
  return err;
}

}  // namespace qz
