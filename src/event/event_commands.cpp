// The script side of the "event" library: its commands, constants and the
// message tables handed to callbacks.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "event/event_loop.h"
#include "event/event_wait.h"
#include "event/key_names.h"
#include "engine/vm.h"
#include "platform/linux/memory.h"
#include "platform/linux/systime.h"
#include "platform/optlibs/joystick.h"
#include "platform/x11/platform.h"
#include "platform/x11/platform_globals.h"
#include "runtime/arg_readers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"

namespace qz {
namespace {

Display* Current() { return g_events.currentDisplay ? g_events.currentDisplay() : nullptr; }

void ReleaseRef(VmState* vm, int ref) {
  if (vm && ref >= 0) VmUnref(vm, VM_REGISTRYINDEX, ref);
}

bool JumpToLabel(VmState* vm, const char* label) {
  int pc = VmGetLabel(vm, label);
  if (pc < 0) return false;
  VmSetPendingLabelOffset(pc - VmGetCallReturnPc());
  return true;
}

void MirrorQuit() { GetRuntimeAttributes().quit.store(1); }

int EventPassHooks(VmState* vm) { return CallPluginHooks(vm, kHookEventPass, 0, 0); }

// Reads an identifier argument; nil asks for an automatic one.
ObjectID IdArg(VmState* vm, int index) {
  ObjectID id{};
  if (VmType(vm, index) != VM_TNIL) GetObjectIDArg(&id, vm, index);
  return id;
}

void PushRef(VmState* vm, int ref) {
  if (ref >= 0) {
    VmRawGetI(vm, VM_REGISTRYINDEX, ref);
  } else {
    VmPushNil(vm);
  }
}

// ---- the dispatcher's steps ------------------------------------------------------

void PushStepResult(VmState* vm, const DispatchRecord& r, int base) {
  int nresults = r.ran && r.function >= 0 ? VmGetTop(vm) - base : 0;
  VmNewTable(vm);
  SetTableFieldString(vm, "action", r.ran ? r.action : "");
  VmPushString(vm, "id");
  PushObjectID(vm, r.id);
  VmRawSet(vm, -3);
  SetTableFieldInt(vm, "triggered", r.ran ? 1 : 0);
  SetTableFieldInt(vm, "nresults", nresults);
  if (nresults > 0) {
    VmPushString(vm, "results");
    VmNewTable(vm);
    for (int i = 0; i < nresults; ++i) {
      VmPushValue(vm, base + 1 + i);
      VmRawSetI(vm, -2, i);
    }
    VmRawSet(vm, -3);
  }
  // Drop the callback's results below the table.
  VmInsert(vm, base + 1);
  VmSetTop(vm, base + 1);
}

int StepCommand(VmState* vm, bool wait) {
  CheckArgCount(vm, 0, 0, 0, 0);
  int base = VmGetTop(vm);
  DispatchRecord r{};
  int err = RunDispatchStep(vm, wait, &r);
  if (err) return err;
  PushStepResult(vm, r, base);
  return 1;
}

int CmdWaitEvent(VmState* vm) { return StepCommand(vm, true); }
int CmdCheckEvent(VmState* vm) { return StepCommand(vm, false); }

int CmdCheckEvents(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  for (;;) {
    int base = VmGetTop(vm);
    DispatchRecord r{};
    int err = RunDispatchStep(vm, false, &r);
    VmSetTop(vm, base);
    if (err) return err;
    if (!r.ran) return 0;
  }
}

int CmdBreakEventHandler(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  BreakEventHandler(vm);
  return 0;
}

int CmdSetEventTimeout(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  int ms = VmCheckInt(vm, 1);
  if (ms < 1) return ERR_WRONGUSAGE;
  g_events.eventTimeoutMs = static_cast<uint32_t>(ms);
  return 0;
}

int CmdFreeEventCache(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  FreeEvents(vm, -1, 1);
  return 0;
}

// ---- intervals and timeouts ---------------------------------------------------------

int SetTimer(VmState* vm, bool timeout) {
  CheckArgCount(vm, 3, 4, 0, 0);
  ObjectID id = IdArg(vm, 1);
  VmCheckFunction(vm, 2);
  int ms = VmCheckInt(vm, 3);
  if (ms < 1) return ERR_WRONGUSAGE;
  VmPushValue(vm, 2);
  int function = VmRef(vm, VM_REGISTRYINDEX);
  int userdata = -1;
  if (VmGetTop(vm) >= 4) {
    VmPushValue(vm, 4);
    userdata = VmRef(vm, VM_REGISTRYINDEX);
  }
  ObjectID made{};
  int err = AddIntervalTimer(vm, timeout, id, static_cast<uint32_t>(ms), function, userdata, &made);
  if (err) {
    ReleaseRef(vm, function);
    ReleaseRef(vm, userdata);
    return err;
  }
  if (id.number == 0 && !id.pointer) {
    PushObjectID(vm, made);
    return 1;
  }
  return 0;
}

int CmdSetInterval(VmState* vm) { return SetTimer(vm, false); }
int CmdSetTimeout(VmState* vm) { return SetTimer(vm, true); }

int ClearTimer(VmState* vm, bool timeout) {
  CheckArgCount(vm, 1, 1, 0, 0);
  ObjectID id = IdArg(vm, 1);
  int err = RemoveIntervalTimer(vm, timeout, id);
  if (err && !id.pointer) {
    char detail[16];
    snprintf(detail, sizeof detail, "%d", id.number);
    SetErrorDetail(detail);
  }
  return err;
}

int CmdClearInterval(VmState* vm) { return ClearTimer(vm, false); }
int CmdClearTimeout(VmState* vm) { return ClearTimer(vm, true); }

int CmdChangeInterval(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  ObjectID id = IdArg(vm, 1);
  return ChangeIntervalPeriod(vm, id, static_cast<uint32_t>(VmCheckInt(vm, 2)));
}

// ---- handlers -----------------------------------------------------------------------

// Reads the field `name` of the table at 1 into `slot`. Returns whether it
// changed.
bool ReadHandler(VmState* vm, const char* name, HandlerSlot* slot, bool haveUserdata) {
  VmPushString(vm, name);
  VmGetTable(vm, 1);
  int type = VmType(vm, -1);
  if (type == VM_TNIL || type == VM_TNONE) {
    VmSetTop(vm, -2);
    return false;
  }
  if (type == VM_TNUMBER || type == VM_TBOOLEAN) {
    VmSetTop(vm, -2);
    if (slot->function < 0) return false;
    ReleaseRef(vm, slot->function);
    ReleaseRef(vm, slot->userdata);
    *slot = HandlerSlot{-1, -1};
    return true;
  }
  if (type != VM_TFUNCTION) {
    VmSetTop(vm, -2);
    SetErrorDetail(name);
    VmRaiseError(vm, ERR_WRONGUSAGE);
  }
  ReleaseRef(vm, slot->function);
  slot->function = VmRef(vm, VM_REGISTRYINDEX);
  if (haveUserdata) {
    ReleaseRef(vm, slot->userdata);
    VmPushValue(vm, 2);
    slot->userdata = VmRef(vm, VM_REGISTRYINDEX);
  }
  return true;
}

bool NetworkHandlersInstalled() {
  for (int h : {LH_ONCONNECT, LH_ONDISCONNECT, LH_ONRECEIVEDATA, LH_ONRECEIVEUDPDATA}) {
    if (g_events.handlers[h].function >= 0) return true;
  }
  return false;
}

int CmdInstallEventHandler(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  VmCheckTable(vm, 1);
  bool haveUserdata = VmGetTop(vm) >= 2;
  bool hadNetwork = NetworkHandlersInstalled();
  Display* d = Current();
  if (d) {
    bool dropChanged = false, clipboardChanged = false;
    for (int i = 0; i < static_cast<int>(DH_COUNT); ++i) {
      bool changed = ReadHandler(vm, kDisplayHandlerNames[i], &d->handlers[i], haveUserdata);
      if (changed && i == DH_ONDROPFILE) dropChanged = true;
      if (changed && i == DH_CLIPBOARDCHANGE) clipboardChanged = true;
    }
    d->closeHandled = d->handlers[DH_CLOSEWINDOW].function >= 0 ? 1 : 0;
    if (dropChanged && g_events.setFileDrop) {
      g_events.setFileDrop(vm, d, d->handlers[DH_ONDROPFILE].function >= 0);
    }
    if (clipboardChanged && g_events.setClipboardWatch) {
      g_events.setClipboardWatch(vm, d, d->handlers[DH_CLIPBOARDCHANGE].function >= 0);
    }
  }
  for (int i = 0; i < LH_COUNT; ++i)
    ReadHandler(vm, kLibraryHandlerNames[i], &g_events.handlers[i], haveUserdata);
  for (CustomEventType* t = g_events.customTypes; t; t = t->next) {
    char lower[128];
    size_t n = 0;
    for (; t->name[n] && n + 1 < sizeof lower; ++n) {
      lower[n] = static_cast<char>(tolower(static_cast<unsigned char>(t->name[n])));
    }
    lower[n] = 0;
    HandlerSlot slot{t->function, t->userdata};
    if (ReadHandler(vm, lower, &slot, haveUserdata)) {
      t->function = slot.function;
      t->userdata = slot.userdata;
    }
  }
  // While network handlers are installed the shared ticker keeps the loop
  // turning, so that network objects are polled.
  bool haveNetwork = NetworkHandlersInstalled();
  if (haveNetwork && !hadNetwork) {
    if (int err = AcquireTicker(vm, TICKER_EVENTHANDLER)) return err;
  } else if (!haveNetwork && hadNetwork) {
    ReleaseTicker(vm, TICKER_EVENTHANDLER);
  }
  // The sound engine reports loop, end and music and video ends only while
  // their handlers are installed.
  SetRuntimeAttrs(vm, {{12, g_events.handlers[LH_ONSAMPLELOOP].function >= 0},
                       {13, g_events.handlers[LH_ONSAMPLEEND].function >= 0},
                       {18, g_events.handlers[LH_ONMUSICEND].function >= 0},
                       {23, g_events.handlers[LH_ONVIDEOEND].function >= 0}});
  return 0;
}

// ---- input state ----------------------------------------------------------------------

int CmdIsKeyDown(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  const char* key = VmCheckString(vm, 1, nullptr);
  bool raw = VmGetTop(vm) >= 2 && VmToBoolean(vm, 2);
  Display* d = Current();
  int down = 0;
  if (strcasecmp(key, "any") == 0) {
    if (d) {
      const uint8_t* keys = d->keyState + (raw ? kKeyCodeCount : 0);
      for (int i = 0; i < kKeyCodeCount && !down; ++i) down = keys[i] != 0;
    }
  } else {
    int code = ParseKey(key);
    if (code < 0) return ERR_WRONGUSAGE;
    if (d) {
      if (!raw && code >= KEY_FIRST_QUALIFIER) {
        static const uint32_t kBits[] = {MODLSHIFT,   MODRSHIFT,   MODLALT,     MODRALT,
                                         MODLCOMMAND, MODRCOMMAND, MODLCONTROL, MODRCONTROL};
        down = (d->qualifiers & kBits[code - KEY_FIRST_QUALIFIER]) != 0;
      } else {
        down = d->keyState[(raw ? kKeyCodeCount : 0) + code] != 0;
      }
    }
  }
  VmPushBoolean(vm, down);
  return 1;
}

int MouseButton(VmState* vm, int which) {
  CheckArgCount(vm, 0, 0, 0, 0);
  Display* d = Current();
  int down = 0;
  if (d) down = which == 0 ? d->mouseLeft : which == 1 ? d->mouseRight : d->mouseMid;
  VmPushBoolean(vm, down != 0);
  return 1;
}
int CmdIsLeftMouse(VmState* vm) { return MouseButton(vm, 0); }
int CmdIsRightMouse(VmState* vm) { return MouseButton(vm, 1); }
int CmdIsMidMouse(VmState* vm) { return MouseButton(vm, 2); }

int MouseCoordinate(VmState* vm, bool y) {
  CheckArgCount(vm, 0, 0, 0, 0);
  Display* d = Current();
  double v = 0;
  if (d) {
    double pos = y ? d->lastMouseY - d->drawOffsetY : d->lastMouseX - d->drawOffsetX;
    double scale = y ? d->scaleY : d->scaleX;
    v = static_cast<int>(pos / (scale > 0 ? scale : 1.0));
  }
  VmPushNumber(vm, v);
  return 1;
}
int CmdMouseX(VmState* vm) { return MouseCoordinate(vm, false); }
int CmdMouseY(VmState* vm) { return MouseCoordinate(vm, true); }

int CmdResetKeyStates(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  if (Display* d = Current()) {
    memset(d->keyState, 0, sizeof d->keyState);
    d->mouseLeft = d->mouseRight = d->mouseMid = 0;
    d->qualifiers = 0;
  }
  return 0;
}

int QuitSwitch(VmState* vm, int id) {
  CheckArgCount(vm, 1, 1, 0, 0);
  SetPlatformAttribute(nullptr, id, VmToBoolean(vm, 1) ? 1 : 0);
  return 0;
}
int CmdCtrlCQuit(VmState* vm) { return QuitSwitch(vm, 8); }
int CmdLeftMouseQuit(VmState* vm) { return QuitSwitch(vm, 9); }
int CmdEscapeQuit(VmState* vm) { return QuitSwitch(vm, 10); }

int CmdGetEventCode(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  VmPushNumber(vm, g_events.lastEventCode);
  return 1;
}

// ---- legacy label events -------------------------------------------------------------

LegacyEventRecord* AddLegacy(uint32_t code, int id) {
  auto* rec = static_cast<LegacyEventRecord*>(MemAlloc(sizeof(LegacyEventRecord), 1));
  if (!rec) return nullptr;
  rec->code = code;
  rec->id = id;
  rec->enabled = 1;
  LegacyEventRecord** tail = &g_events.legacy;
  while (*tail) tail = &(*tail)->next;
  *tail = rec;
  return rec;
}

void RemoveLegacy(uint32_t code, int id) {
  for (LegacyEventRecord** link = &g_events.legacy; *link;) {
    LegacyEventRecord* rec = *link;
    if (rec->code == code && rec->id == id) {
      *link = rec->next;
      if (rec->code == 10) {
        if (Display* d = Current()) d->closeLabel = 0;
      }
      MemFree(rec->key);
      MemFree(rec);
    } else {
      link = &rec->next;
    }
  }
}

int CmdCreateButton(VmState* vm) {
  CheckArgCount(vm, 5, 5, 0, 0);
  int id = VmCheckInt(vm, 1);
  int x1 = VmCheckInt(vm, 2), y1 = VmCheckInt(vm, 3), x2 = VmCheckInt(vm, 4), y2 = VmCheckInt(vm, 5);
  for (uint32_t code : {1u, 2u, 5u}) {
    LegacyEventRecord* rec = AddLegacy(code, id);
    if (!rec) return ERR_MEM;
    rec->x1 = x1;
    rec->y1 = y1;
    rec->x2 = x2;
    rec->y2 = y2;
  }
  return 0;
}

int CmdModifyButton(VmState* vm) {
  CheckArgCount(vm, 5, 5, 0, 0);
  int id = VmCheckInt(vm, 1);
  int x1 = VmCheckInt(vm, 2), y1 = VmCheckInt(vm, 3), x2 = VmCheckInt(vm, 4), y2 = VmCheckInt(vm, 5);
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
    if (rec->id == id && (rec->code == 1 || rec->code == 2 || rec->code == 5)) {
      rec->x1 = x1;
      rec->y1 = y1;
      rec->x2 = x2;
      rec->y2 = y2;
    }
  }
  return 0;
}

int CmdRemoveButton(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  int id = VmCheckInt(vm, 1);
  for (uint32_t code : {1u, 2u, 5u}) RemoveLegacy(code, id);
  return 0;
}

char* CopyText(const char* text) {
  size_t n = strlen(text);
  auto* copy = static_cast<char*>(MemAlloc(n + 1, 0));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

int CmdCreateKeyDown(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  int id = VmCheckInt(vm, 1);
  const char* key = VmCheckString(vm, 2, nullptr);
  char* copy = CopyText(key);
  if (!copy) return ERR_MEM;
  LegacyEventRecord* rec = AddLegacy(3, id);
  if (!rec) {
    MemFree(copy);
    return ERR_MEM;
  }
  rec->key = copy;
  return 0;
}

int CmdModifyKeyDown(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  int id = VmCheckInt(vm, 1);
  const char* key = VmCheckString(vm, 2, nullptr);
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
    if (rec->code != 3 || rec->id != id) continue;
    char* copy = CopyText(key);
    if (!copy) return ERR_MEM;
    MemFree(rec->key);
    rec->key = copy;
  }
  return 0;
}

int CmdRemoveKeyDown(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  RemoveLegacy(3, VmCheckInt(vm, 1));
  return 0;
}

void SetLegacyFlag(uint32_t code, bool on) {
  if (code == 10) {
    if (Display* d = Current()) d->closeLabel = on ? 1 : 0;
  } else if (code >= 11 && code <= 14) {
    g_events.legacyAll[code - 11] = on;
  }
}

int EnableDisable(VmState* vm, bool on) {
  CheckArgCount(vm, 1, 2, 0, 0);
  const char* const kLabels[] = {
      "MOVEWINDOW",  "SIZEWINDOW",       "INACTIVEWINDOW",        "ACTIVEWINDOW",
      "CLOSEWINDOW", "ONBUTTONCLICKALL", "ONBUTTONRIGHTCLICKALL", "ONBUTTONOVERALL",
      "ONKEYDOWNALL"};
  if (VmType(vm, 1) == VM_TSTRING) {
    // A window label by name adds a record of its code.
    const char* name = VmToString(vm, 1);
    for (uint32_t code = 6; code <= 14; ++code) {
      if (strcasecmp(name, kLabels[code - 6]) != 0) continue;
      SetLegacyFlag(code, on);
      if (on && !AddLegacy(code, 0)) return ERR_MEM;
      return 0;
    }
    return ERR_WRONGUSAGE;
  }
  uint32_t code = static_cast<uint32_t>(VmCheckInt(vm, 1));
  int id = VmOptInt(vm, 2, 0);
  if (code >= 10 && code <= 14) SetLegacyFlag(code, on);
  for (LegacyEventRecord* rec = g_events.legacy; rec; rec = rec->next) {
    if (rec->code == code && rec->id == id) rec->enabled = on ? 1 : 0;
  }
  return 0;
}
int CmdEnableEvent(VmState* vm) { return EnableDisable(vm, true); }
int CmdDisableEvent(VmState* vm) { return EnableDisable(vm, false); }

int CmdClearEvents(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  while (LegacyEventRecord* rec = g_events.legacy) {
    g_events.legacy = rec->next;
    if (rec->code == 10) {
      if (Display* d = Current()) d->closeLabel = 0;
    }
    MemFree(rec->key);
    MemFree(rec);
  }
  return 0;
}

// ---- Wait and While commands -------------------------------------------------------------

// One turn of a Wait or While loop: 0 or the error that ends it.
int WaitTurn(VmState* vm) {
  WaitForEvents(vm, 1);
  int error = 0;
  if (ProcessPendingEvents(vm, 2, &error)) return error ? error : ERR_USERABORT;
  return 0;
}

int WaitMouse(VmState* vm, int which) {
  CheckArgCount(vm, 0, 0, 0, 0);
  auto held = [which] {
    Display* d = Current();
    if (!d) return false;
    int32_t& word = which == 0 ? d->mouseLeft : which == 1 ? d->mouseRight : d->mouseMid;
    return std::atomic_ref<int32_t>(word).load() != 0;
  };
  while (!held()) {
    if (int err = WaitTurn(vm)) return err;
  }
  while (held()) {
    if (int err = WaitTurn(vm)) return err;
  }
  FreeEvents(vm, -1, 1);
  return 0;
}
int CmdWaitLeftMouse(VmState* vm) { return WaitMouse(vm, 0); }
int CmdWaitRightMouse(VmState* vm) { return WaitMouse(vm, 1); }
int CmdWaitMidMouse(VmState* vm) { return WaitMouse(vm, 2); }

bool KeyHeld(int code, bool raw) {
  Display* d = Current();
  if (!d) return false;
  if (code < 0) {
    const uint8_t* keys = d->keyState + (raw ? kKeyCodeCount : 0);
    for (int i = 0; i < kKeyCodeCount; ++i) {
      if (std::atomic_ref<uint8_t>(const_cast<uint8_t&>(keys[i])).load()) return true;
    }
    return false;
  }
  return std::atomic_ref<uint8_t>(d->keyState[(raw ? kKeyCodeCount : 0) + code]).load() != 0;
}

int CmdWaitKeyDown(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  const char* key = VmCheckString(vm, 1, nullptr);
  bool raw = VmGetTop(vm) >= 2 && VmToBoolean(vm, 2);
  int code = strcasecmp(key, "any") == 0 ? -1 : ParseKey(key);
  if (code < 0 && strcasecmp(key, "any") != 0) return ERR_WRONGUSAGE;
  while (KeyHeld(code, raw)) {
    if (int err = WaitTurn(vm)) return err;
  }
  while (!KeyHeld(code, raw)) {
    if (int err = WaitTurn(vm)) return err;
  }
  while (KeyHeld(code, raw)) {
    if (int err = WaitTurn(vm)) return err;
  }
  FreeEvents(vm, -1, 1);
  return 0;
}

int WhileMouse(VmState* vm, int which) {
  CheckArgCount(vm, 0, 0, 0, 0);
  for (;;) {
    Display* d = Current();
    if (!d) return 0;
    int32_t& word = which == 0 ? d->mouseLeft : d->mouseRight;
    if (!std::atomic_ref<int32_t>(word).load()) return 0;
    if (int err = WaitTurn(vm)) return err;
  }
}
int CmdWhileMouseDown(VmState* vm) { return WhileMouse(vm, 0); }
int CmdWhileRightMouseDown(VmState* vm) { return WhileMouse(vm, 1); }

int CmdWhileKeyDown(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  if (g_events.lastKeyDownCode < 0) return 0;
  while (KeyHeld(g_events.lastKeyDownCode, false)) {
    if (int err = WaitTurn(vm)) return err;
  }
  return 0;
}

// Loops while the pointer stays inside the button whose "over" label fired,
// dispatching meanwhile so that labels can fire inside it.
int CmdWhileMouseOn(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  g_events.breakWhileMouseOn = false;
  for (;;) {
    Display* d = Current();
    if (!d || !g_events.haveOverArea) return 0;
    int x = std::atomic_ref<int32_t>(d->lastMouseX).load();
    int y = std::atomic_ref<int32_t>(d->lastMouseY).load();
    const LegacyEventRecord& area = g_events.overArea;
    if (x < area.x1 || x > area.x2 || y < area.y1 || y > area.y2) return 0;
    DispatchRecord r{};
    int base = VmGetTop(vm);
    int err = RunDispatchStep(vm, false, &r);
    VmSetTop(vm, base);
    if (err) return err;  // -1: a label fired inside, the engine jumps
    if (g_events.breakWhileMouseOn) {
      g_events.breakWhileMouseOn = false;
      return 0;
    }
    if (!r.ran) {
      if (int e = WaitTurn(vm)) return e;
    }
  }
}

int CmdBreakWhileMouseOn(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  g_events.breakWhileMouseOn = true;
  return 0;
}

// ---- buttons ---------------------------------------------------------------------------

bool CurrentButtonHost(ButtonHost* host) {
  Display* d = Current();
  return d && g_events.buttonHost && g_events.buttonHost(d, host) && host->list;
}

int CmdMakeButton(VmState* vm) {
  CheckArgCount(vm, 6, 8, 0, 0);
  ButtonHost host{};
  if (!CurrentButtonHost(&host)) return ERR_BGPICBUTTON;
  ObjectID id = IdArg(vm, 1);
  bool automatic = id.number == 0 && !id.pointer;
  uint32_t type = static_cast<uint32_t>(VmCheckInt(vm, 2));
  int tableArg;
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (type == SIMPLEBUTTON) {
    x = VmCheckInt(vm, 3);
    y = VmCheckInt(vm, 4);
    width = VmCheckInt(vm, 5);
    height = VmCheckInt(vm, 6);
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    tableArg = 7;
  } else if (type == LAYERBUTTON) {
    // Layer geometry comes with the layers library; until then no layer
    // can be found.
    return ERR_FINDLAYER;
  } else {
    return ERR_WRONGUSAGE;
  }
  VmCheckTable(vm, tableArg);
  int32_t refs[BC_COUNT];
  bool any = false;
  for (int i = 0; i < BC_COUNT; ++i) {
    refs[i] = -1;
    VmPushString(vm, kButtonCallbackNames[i]);
    VmGetTable(vm, tableArg);
    int t = VmType(vm, -1);
    if (t == VM_TFUNCTION) {
      refs[i] = VmRef(vm, VM_REGISTRYINDEX);
      any = true;
    } else {
      VmSetTop(vm, -2);
      if (t != VM_TNIL && t != VM_TNONE) {
        for (int j = 0; j < i; ++j) ReleaseRef(vm, refs[j]);
        return ERR_WRONGUSAGE;
      }
    }
  }
  if (!any) return ERR_WRONGUSAGE;
  if (!automatic && FindButton(*host.list, id)) DeleteButton(vm, host.list, id);
  auto* b = static_cast<BGPicButton*>(MemAlloc(sizeof(BGPicButton), 1));
  if (!b) {
    for (int32_t ref : refs) ReleaseRef(vm, ref);
    return ERR_MEM;
  }
  b->id = automatic ? ObjectID{0, b} : id;
  b->type = type;
  b->x1 = x;
  b->y1 = y;
  b->x2 = x + width - 1;
  b->y2 = y + height - 1;
  b->enabled = 1;
  for (int i = 0; i < BC_COUNT; ++i) b->callbacks[i] = refs[i];
  b->userdata = -1;
  if (VmGetTop(vm) > tableArg) {
    VmPushValue(vm, tableArg + 1);
    b->userdata = VmRef(vm, VM_REGISTRYINDEX);
  }
  b->next = *host.list;
  *host.list = b;
  if (automatic) {
    PushObjectID(vm, b->id);
    return 1;
  }
  return 0;
}

int ButtonById(VmState* vm, BGPicButton** out, ButtonHost* host) {
  if (!CurrentButtonHost(host)) return ERR_BGPICBUTTON;
  ObjectID id = IdArg(vm, 1);
  *out = FindButton(*host->list, id);
  if (*out) return 0;
  if (id.pointer) return ERR_FINDARRAY;
  char detail[16];
  snprintf(detail, sizeof detail, "%d", id.number);
  SetErrorDetail(detail);
  return ERR_FINDBUTTON;
}

int CmdDeleteButton(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  ButtonHost host{};
  BGPicButton* b = nullptr;
  if (int err = ButtonById(vm, &b, &host)) return err;
  return DeleteButton(vm, host.list, b->id);
}

int EnableButtonCommand(VmState* vm, bool on) {
  CheckArgCount(vm, 1, 1, 0, 0);
  ButtonHost host{};
  BGPicButton* b = nullptr;
  if (int err = ButtonById(vm, &b, &host)) return err;
  b->enabled = on ? 1 : 0;
  if (!on) {
    b->pressed[0] = b->pressed[1] = b->pressed[2] = 0;
    b->hover = 0;
  }
  return 0;
}
int CmdEnableButton(VmState* vm) { return EnableButtonCommand(vm, true); }
int CmdDisableButton(VmState* vm) { return EnableButtonCommand(vm, false); }

int CmdDumpButtons(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  ButtonHost host{};
  if (!CurrentButtonHost(&host)) return ERR_BGPICBUTTON;
  int count = 0;
  for (BGPicButton* b = *host.list; b; b = b->next) ++count;
  // The record size printed is the one the format has always shown.
  printf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(qzBGPicButton): %d\nButtons: %d\n",
         host.pictureId.number, host.picture, 100, count);
  int n = 1;
  for (BGPicButton* b = *host.list; b; b = b->next, ++n) {
    printf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", n, static_cast<int>(b->type), b->x1, b->y1,
           b->x2, b->y2);
  }
  fflush(stdout);
  return 0;
}

// ---- joysticks -------------------------------------------------------------------------

int CmdCountJoysticks(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  int count = 0;
  if (int err = JoystickScan(&count)) return err;
  VmPushNumber(vm, count);
  return 1;
}

int CmdJoyDir(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  int direction = JOYNODIR;
  if (int err = JoystickRead(VmCheckInt(vm, 1), &direction, nullptr)) return err;
  VmPushNumber(vm, direction);
  return 1;
}

// Without a button number: whether any button is held; buttons count from 1.
int CmdJoyFire(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  int port = VmCheckInt(vm, 1);
  int button = VmOptInt(vm, 2, 0);
  std::uint32_t buttons = 0;
  if (int err = JoystickRead(port, nullptr, &buttons)) return err;
  bool held = button <= 0 ? buttons != 0 : button <= 32 && (buttons & (1u << (button - 1))) != 0;
  VmPushBoolean(vm, held);
  return 1;
}

// ---- ports ---------------------------------------------------------------------------------

int CmdCreatePort(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  const char* name = VmCheckString(vm, 1, nullptr);
  if (strlen(name) > 127) return ERR_WRONGUSAGE;
  return CreateMessagePort(name);
}

int CmdSendMessage(VmState* vm) {
  CheckArgCount(vm, 2, -1, 0, 0);
  const char* port = VmCheckString(vm, 1, nullptr);
  const char* command = VmCheckString(vm, 2, nullptr);
  if (!command[0] || strpbrk(command, " \t\n")) return ERR_WRONGUSAGE;
  SetErrorDetail(port);
  return FindMessagePort(port);
}

const VmCommandEntry kEventCommands[] = {
    {"WaitLeftMouse", CmdWaitLeftMouse},
    {"WaitRightMouse", CmdWaitRightMouse},
    {"WaitKeyDown", CmdWaitKeyDown},
    {"IsKeyDown", CmdIsKeyDown},
    {"WhileRightMouseDown", CmdWhileRightMouseDown},
    {"WhileMouseDown", CmdWhileMouseDown},
    {"WhileKeyDown", CmdWhileKeyDown},
    {"IsLeftMouse", CmdIsLeftMouse},
    {"IsRightMouse", CmdIsRightMouse},
    {"BreakWhileMouseOn", CmdBreakWhileMouseOn},
    {"SetEventTimeout", CmdSetEventTimeout},
    {"GetEventCode", CmdGetEventCode},
    {"LeftMouseQuit", CmdLeftMouseQuit},
    {"EscapeQuit", CmdEscapeQuit},
    {"CtrlCQuit", CmdCtrlCQuit},
    {"EnableEvent", CmdEnableEvent},
    {"DisableEvent", CmdDisableEvent},
    {"RemoveButton", CmdRemoveButton},
    {"RemoveKeyDown", CmdRemoveKeyDown},
    {"ModifyButton", CmdModifyButton},
    {"ModifyKeyDown", CmdModifyKeyDown},
    {"WhileMouseOn", CmdWhileMouseOn},
    {"CreateButton", CmdCreateButton},
    {"CreateKeyDown", CmdCreateKeyDown},
    {"FreeEventCache", CmdFreeEventCache},
    {"ClearEvents", CmdClearEvents},
    {"CheckEvent", CmdCheckEvent},
    {"WaitEvent", CmdWaitEvent},
    {"MouseX", CmdMouseX},
    {"MouseY", CmdMouseY},
    {"MakeButton", CmdMakeButton},
    {"DeleteButton", CmdDeleteButton},
    {"DisableButton", CmdDisableButton},
    {"EnableButton", CmdEnableButton},
    {"InstallEventHandler", CmdInstallEventHandler},
    {"SetInterval", CmdSetInterval},
    {"SetTimeout", CmdSetTimeout},
    {"ClearInterval", CmdClearInterval},
    {"ClearTimeout", CmdClearTimeout},
    {"ChangeInterval", CmdChangeInterval},
    {"DumpButtons", CmdDumpButtons},
    {"WaitMidMouse", CmdWaitMidMouse},
    {"IsMidMouse", CmdIsMidMouse},
    {"ResetKeyStates", CmdResetKeyStates},
    {"JoyDir", CmdJoyDir},
    {"JoyFire", CmdJoyFire},
    {"CountJoysticks", CmdCountJoysticks},
    {"BreakEventHandler", CmdBreakEventHandler},
    {"CheckEvents", CmdCheckEvents},
    {"CreatePort", CmdCreatePort},
    {"SendMessage", CmdSendMessage},
    {nullptr, nullptr},
};

const VmConstantEntry kEventConstants[] = {
    {"MOVEWINDOW", nullptr, 6},
    {"SIZEWINDOW", nullptr, 7},
    {"INACTIVEWINDOW", nullptr, 8},
    {"ACTIVEWINDOW", nullptr, 9},
    {"CLOSEWINDOW", nullptr, 10},
    {"ONBUTTONCLICKALL", nullptr, 11},
    {"ONBUTTONRIGHTCLICKALL", nullptr, 12},
    {"ONBUTTONOVERALL", nullptr, 13},
    {"ONKEYDOWNALL", nullptr, 14},
    {"JOYUP", nullptr, 0},
    {"JOYUPRIGHT", nullptr, 1},
    {"JOYRIGHT", nullptr, 2},
    {"JOYDOWNRIGHT", nullptr, 3},
    {"JOYDOWN", nullptr, 4},
    {"JOYDOWNLEFT", nullptr, 5},
    {"JOYLEFT", nullptr, 6},
    {"JOYUPLEFT", nullptr, 7},
    {"JOYNODIR", nullptr, 8},
    {"ONBUTTONCLICK", nullptr, 2},
    {"ONBUTTONOVER", nullptr, 1},
    {"ONKEYDOWN", nullptr, 3},
    {"ONBUTTONRIGHTCLICK", nullptr, 5},
    {"SIMPLEBUTTON", nullptr, 0},
    {"LAYERBUTTON", nullptr, 1},
    {"MODLSHIFT", nullptr, 1},
    {"MODRSHIFT", nullptr, 2},
    {"MODLALT", nullptr, 4},
    {"MODRALT", nullptr, 8},
    {"MODLCONTROL", nullptr, 16},
    {"MODRCONTROL", nullptr, 32},
    {"MODLCOMMAND", nullptr, 64},
    {"MODRCOMMAND", nullptr, 128},
    {nullptr, nullptr, 0},
};

}  // namespace

int CallEventCallback(VmState* vm, DispatchRecord* r, int keep, int stampNow) {
  if (r->function < 0) return 0;
  PushRef(vm, r->function);
  VmNewTable(vm);
  SetTableFieldString(vm, "action", r->action);
  auto setId = [&](const char* key, ObjectID id) {
    VmPushString(vm, key);
    PushObjectID(vm, id);
    VmRawSet(vm, -3);
  };
  ObjectID displayId = r->display ? DisplayId(r->display) : ObjectID{};
  switch (r->kind) {
    case MSG_BUTTON: {
      const BGPicButton* b = r->button;
      setId("id", b->id);
      SetTableFieldInt(vm, "x", b->x1);
      SetTableFieldInt(vm, "y", b->y1);
      SetTableFieldInt(vm, "width", b->x2 - b->x1 + 1);
      SetTableFieldInt(vm, "height", b->y2 - b->y1 + 1);
      SetTableFieldInt(vm, "mousedown", static_cast<int32_t>(b->pressed[0]));
      SetTableFieldInt(vm, "rightmousedown", static_cast<int32_t>(b->pressed[1]));
      SetTableFieldInt(vm, "midmousedown", static_cast<int32_t>(b->pressed[2]));
      setId("display", displayId);
      break;
    }
    case MSG_KEY:
      SetTableFieldString(vm, "key", r->key);
      setId("id", displayId);
      if (strncmp(r->action, "OnRaw", 5) == 0) SetTableFieldUInt(vm, "modifiers", r->modifiers);
      break;
    case MSG_DISPLAY: setId("id", displayId); break;
    case MSG_SIZE:
      SetTableFieldInt(vm, "width", r->width);
      SetTableFieldInt(vm, "height", r->height);
      setId("id", displayId);
      break;
    case MSG_MOVE:
    case MSG_MOUSEMOVE:
      SetTableFieldInt(vm, "x", r->x);
      SetTableFieldInt(vm, "y", r->y);
      setId("id", displayId);
      break;
    case MSG_INTERVAL:
    case MSG_TIMEOUT: setId("id", r->id); break;
    case MSG_MODESWITCH:
      SetTableFieldInt(vm, "mode", r->display && r->display->fullScreen ? 2 : 1);
      SetTableFieldInt(vm, "width", r->display ? r->display->width : 0);
      SetTableFieldInt(vm, "height", r->display ? r->display->height : 0);
      setId("id", displayId);
      break;
    case MSG_DROPFILE: {
      setId("id", displayId);
      SetTableFieldInt(vm, "x", r->x);
      SetTableFieldInt(vm, "y", r->y);
      // The payload holds the names one after the other, each ended by a
      // NUL, and one more NUL behind the last.
      int count = 0;
      VmPushString(vm, "dropfiles");
      VmNewTable(vm);
      for (const char* name = reinterpret_cast<const char*>(r->payload); name && *name;
           name += strlen(name) + 1) {
        VmPushString(vm, name);
        VmRawSetI(vm, -2, count++);
      }
      VmRawSet(vm, -3);
      SetTableFieldInt(vm, "numdropfiles", count);
      break;
    }
    case MSG_SOUNDEND:
      setId("id", r->id);
      if (strcmp(r->action, "OnMusicEnd") != 0 && strcmp(r->action, "OnVideoEnd") != 0) {
        SetTableFieldDouble(vm, "time", r->deferred.time);
        SetTableFieldInt(vm, "starts", r->deferred.starts);
      }
      break;
    case MSG_RUNFINISHED:
      SetTableFieldString(vm, "program", r->deferred.program ? r->deferred.program : "");
      SetTableFieldString(vm, "args", r->deferred.args ? r->deferred.args : "");
      if (r->deferred.runUserdata >= 0) {
        VmPushString(vm, "runuserdata");
        PushRef(vm, r->deferred.runUserdata);
        VmRawSet(vm, -3);
      }
      break;
    case MSG_CONNECT:
      setId("serverid", r->network.serverId);
      setId("clientid", r->network.clientId);
      break;
    case MSG_DISCONNECT:
    case MSG_RECEIVEDATA:
    case MSG_RECEIVEUDP: setId("id", r->id); break;
    case MSG_FILLMUSIC:
      setId("id", r->id);
      SetTableFieldInt(vm, "samples", r->music.samples);
      SetTableFieldInt(vm, "count", r->music.count);
      break;
    default:
      if (r->display) setId("id", displayId);
      break;
  }
  if (r->userdata >= 0) {
    VmPushString(vm, "userdata");
    PushRef(vm, r->userdata);
    VmRawSet(vm, -3);
  }
  double stamp = stampNow || r->timestamp < 0 ? GetTimeSeconds() - g_events.startTime : r->timestamp;
  SetTableFieldDouble(vm, "timestamp", stamp);
  RuntimeAttributes& attrs = GetRuntimeAttributes();
  ++attrs.callbackNesting;
  int base = VmGetTop(vm) - 2;
  int err = VmCall(vm, 1, keep ? VM_MULTRET : 0);
  --attrs.callbackNesting;
  r->nresults = keep ? VmGetTop(vm) - base : 0;
  return err;
}

namespace {

// The library's state and its hooks into the dispatcher and the platform
// layer; the generic open registers the commands and constants.
int OpenEventLibrary(VmState*) {
  InitEventCore();
  g_events.invoker = CallEventCallback;
  g_events.release = ReleaseRef;
  g_events.jumpToLabel = JumpToLabel;
  g_events.onQuit = MirrorQuit;
  // The event pump reads the joysticks' queued events on every pass.
  g_platform.joystickPoll = JoystickPoll;
  return 0;
}

void FreeEventLibrary(VmState* vm) {
  for (HandlerSlot& s : g_events.handlers) {
    ReleaseRef(vm, s.function);
    ReleaseRef(vm, s.userdata);
    s = HandlerSlot{-1, -1};
  }
  FreeEventCore(vm);
  if (g_platform.joystickPoll == JoystickPoll) g_platform.joystickPoll = nullptr;
}

constexpr LibraryFreeFunction kEventFreeAll[] = {FreeEventLibrary};
// The plug-ins' hooks run at the start of every event pass.
constexpr EventSource kPluginPassSource{
    .name = "plug-in event pass", .kind = EventSourceKind::kInputPass, .pass = EventPassHooks};
constexpr const EventSource* kEventSources[] = {&kPluginPassSource};

}  // namespace

const LibraryModule kEventLibrary = {
    .name = LibraryName::kEvent,
    .open = OpenEventLibrary,
    .freeAll = kEventFreeAll,
    .commands = kEventCommands,
    .constants = kEventConstants,
    .objectTypes = {},
    .eventSources = kEventSources,
};

}  // namespace qz
