// The "event" library's command handlers: each reads its arguments, calls
// the library (event.h, and the dispatcher in event_loop.h) and pushes the
// results. Its command table, constants and descriptor.
#include <cctype>
#include <cstring>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "event/buttons.h"
#include "event/event.h"
#include "event/event_loop.h"
#include "event/event_wait.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/library_services.h"
#include "runtime/pending_events.h"
#include "runtime/runtime_lists.h"

namespace qz {
namespace {

// Turns script calls into library calls on plain structs and carries events back to scripts. A
// handler takes its arguments by stack position, fills a struct where several belong together, and
// returns an int that is either the number of results it pushed or a code from the library, passed
// on unchanged. Callbacks and userdata travel as registry references, with -1 for none. References
// made for a timer or button are released here if the library refuses the call and are left to it
// otherwise. The event loop is served through two event sources, one for the plug-in pass and one
// for deferred events.
void ReleaseRef(VmState* vm, int ref) {
  if (ref >= 0) VmUnref(vm, VM_REGISTRYINDEX, ref);
}

// ---- the dispatcher's steps ------------------------------------------------------

void PushStepResult(VmState* vm, const DispatchRecord& r, int base) {
  // Whatever lies above base was left by the callback. With base 0 and two results the top is 2,
  // the new table lands at 3, slots 1 and 2 are copied into "results", and the table then moves
  // down to slot 1. A step that ran without a function counts no results.
  int nresults = r.ran && r.function >= 0 ? VmGetTop(vm) - base : 0;
  VmNewTable(vm);
  SetTableFieldString(vm, "action", r.ran ? r.action : "");
  VmPushString(vm, "id");
  PushObjectID(vm, r.id);
  // Index -3 is the table only if PushObjectID pushed exactly one value above the key.
  VmRawSet(vm, -3);
  SetTableFieldInt(vm, "triggered", r.ran ? 1 : 0);
  SetTableFieldInt(vm, "nresults", nresults);
  if (nresults > 0) {
    VmPushString(vm, "results");
    VmNewTable(vm);
    for (int i = 0; i < nresults; ++i) {
      // The source index is absolute because the pushes above it shift relative ones. The keys
      // start at 0, so two results become results[0] and results[1].
      VmPushValue(vm, base + 1 + i);
      VmRawSetI(vm, -2, i);
    }
    VmRawSet(vm, -3);
  }
  // Drop the callback's results below the table.
  VmInsert(vm, base + 1);
  VmSetTop(vm, base + 1);
}

// WaitEvent and CheckEvent differ only in the wait flag given to the dispatcher. Both push a table
// even when nothing ran, with triggered 0 and an empty action.
int StepCommand(VmState* vm, bool wait) {
  CheckArgCount(vm, 0, 0, 0, 0);
  int base = VmGetTop(vm);
  DispatchRecord r{};
  int err = RunDispatchStep(vm, wait, &r);
  // This is not only an error code: RunDispatchStep also gives -1 when a label fired and the
  // engine has to jump. It must go back unchanged, before a result table is built.
  if (err) return err;
  PushStepResult(vm, r, base);
  return 1;
}

int CmdWaitEvent(VmState* vm) { return StepCommand(vm, true); }
int CmdCheckEvent(VmState* vm) { return StepCommand(vm, false); }

// Drains the events without waiting. The loop has no limit of its own: it ends at the first step
// that ran nothing, or at a nonzero code.
int CmdCheckEvents(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  for (;;) {
    int base = VmGetTop(vm);
    DispatchRecord r{};
    int err = RunDispatchStep(vm, false, &r);
    // Callback results are dropped on each turn, before the code is looked at, so a long drain
    // doesn't grow the stack and none of them reach the script.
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
  // Values below 1 come back as ERR_WRONGUSAGE. Success is 0, which also tells the VM that nothing
  // was pushed.
  return SetEventTimeout(VmCheckInt(vm, 1));
}

int CmdFreeEventCache(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  FreeEvents(vm, -1, 1);
  return 0;
}

// ---- intervals and timeouts ---------------------------------------------------------

struct TimerArgs {
  ObjectID id;
  int ms;
  int function;  // registry references, -1 none
  int userdata;
};

// Shared by SetInterval and SetTimeout. The arguments are the id, the function, the milliseconds
// and optional userdata.
int SetTimer(VmState* vm, bool timeout) {
  CheckArgCount(vm, 3, 4, 0, 0);
  TimerArgs args{.id = NewIdArg(vm, 1), .ms = 0, .function = -1, .userdata = -1};
  VmCheckFunction(vm, 2);
  args.ms = VmCheckInt(vm, 3);
  // Checked before a reference is made, so this return has nothing to release. It also keeps the
  // later cast to unsigned from wrapping a negative number.
  if (args.ms < 1) return ERR_WRONGUSAGE;
  // VmRef takes the value on top of the stack, so a copy is pushed. The VmGetTop test below relies
  // on that copy being gone again: with three arguments the top must be 3, or the function would
  // be mistaken for userdata.
  VmPushValue(vm, 2);
  args.function = VmRef(vm, VM_REGISTRYINDEX);
  if (VmGetTop(vm) >= 4) {
    VmPushValue(vm, 4);
    args.userdata = VmRef(vm, VM_REGISTRYINDEX);
  }
  ObjectID made{};
  int err = AddIntervalTimer(vm, timeout, args.id, static_cast<uint32_t>(args.ms), args.function,
                             args.userdata, &made);
  // The timer was not made, so the references still belong to this call. ReleaseRef skips the -1
  // of absent userdata.
  if (err) {
    ReleaseRef(vm, args.function);
    ReleaseRef(vm, args.userdata);
    return err;
  }
  // Only a script that asked for an automatic id needs to be told which one it got; PushObjectID's
  // return value serves as the result count.
  if (IsAutomatic(args.id)) return PushObjectID(vm, made);
  return 0;
}

int CmdSetInterval(VmState* vm) { return SetTimer(vm, false); }
int CmdSetTimeout(VmState* vm) { return SetTimer(vm, true); }

int ClearTimer(VmState* vm, bool timeout) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return RemoveIntervalTimer(vm, timeout, NewIdArg(vm, 1));
}

int CmdClearInterval(VmState* vm) { return ClearTimer(vm, false); }
int CmdClearTimeout(VmState* vm) { return ClearTimer(vm, true); }

int CmdChangeInterval(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  ObjectID id = NewIdArg(vm, 1);
  return ChangeIntervalPeriod(vm, id, static_cast<uint32_t>(VmCheckInt(vm, 2)));
}

// ---- handlers -----------------------------------------------------------------------

// Reads the field `name` of the table at 1 into `slot`. Returns whether it
// changed.
bool ReadHandler(VmState* vm, const char* name, HandlerSlot* slot, bool haveUserdata) {
  VmPushString(vm, name);
  VmGetTable(vm, 1);
  int type = VmType(vm, -1);
  // A field that is absent leaves the handler as it was, so a script can install handlers in
  // several calls.
  if (type == VM_TNIL || type == VM_TNONE) {
    VmSetTop(vm, -2);
    return false;
  }
  // Any number or boolean removes the handler, true as well as false. If none was installed this
  // counts as no change.
  if (type == VM_TNUMBER || type == VM_TBOOLEAN) {
    VmSetTop(vm, -2);
    if (slot->function < 0) return false;
    // Both references are released before the slot is set back to -1, so a later install or
    // removal can't release them twice.
    ReleaseRef(vm, slot->function);
    ReleaseRef(vm, slot->userdata);
    *slot = HandlerSlot{-1, -1};
    return true;
  }
  if (type != VM_TFUNCTION) {
    VmSetTop(vm, -2);
    // Reached for a string or a table, for example. The field's name is set as the error detail
    // before the raise.
    SetErrorDetail(name);
    VmRaiseError(vm, ERR_WRONGUSAGE);
  }
  ReleaseRef(vm, slot->function);
  // The function is still on top from VmGetTable and VmRef pops it, so this path leaves the stack
  // level like the others.
  slot->function = VmRef(vm, VM_REGISTRYINDEX);
  // Without a second argument the slot keeps the userdata it had. With one, each slot gets its own
  // reference to the same value and can release it independently of the others.
  if (haveUserdata) {
    ReleaseRef(vm, slot->userdata);
    VmPushValue(vm, 2);
    slot->userdata = VmRef(vm, VM_REGISTRYINDEX);
  }
  return true;
}

// Offers the table's fields to three groups of slots in turn: those of the current display, those
// of the library and the custom event types.
int CmdInstallEventHandler(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  VmCheckTable(vm, 1);
  bool haveUserdata = VmGetTop(vm) >= 2;
  // Taken before any slot changes, so that LibraryHandlersChanged can compare the old state with
  // the new one.
  const uint32_t before = InstalledLibraryHandlers();
  int displayErr = 0;
  // Without a current display its handler fields are skipped, but the library's and the custom
  // ones are still read.
  if (Display* d = CurrentEventDisplay()) {
    // These are the display's live slots; ReadHandler edits them in place.
    HandlerSlot* handlers = DisplayService()->input(d)->handlers;
    bool dropChanged = false, clipboardChanged = false;
    for (int i = 0; i < static_cast<int>(DH_COUNT); ++i) {
      bool changed = ReadHandler(vm, kDisplayHandlerNames[i], &handlers[i], haveUserdata);
      if (changed && i == DH_ONDROPFILE) dropChanged = true;
      if (changed && i == DH_CLIPBOARDCHANGE) clipboardChanged = true;
    }
    displayErr = DisplayHandlersChanged(vm, d, dropChanged, clipboardChanged);
  }
  for (int i = 0; i < LH_COUNT; ++i)
    ReadHandler(vm, kLibraryHandlerNames[i], &g_events.handlers[i], haveUserdata);
  for (CustomEventType* t = g_events.customTypes; t; t = t->next) {
    // Custom handlers are looked up by the lower-case form of the type's name: a type "MyEvent" is
    // installed through the field "myevent". At most 127 characters are used, which leaves room
    // for the terminator.
    char lower[128];
    size_t n = 0;
    for (; t->name[n] && n + 1 < sizeof lower; ++n) {
      lower[n] = static_cast<char>(tolower(static_cast<unsigned char>(t->name[n])));
    }
    lower[n] = 0;
    // The type keeps its two references in separate fields, so they pass through a temporary slot.
    // They must be written back after a change, because ReadHandler has then released the old
    // ones.
    HandlerSlot slot{t->function, t->userdata};
    if (ReadHandler(vm, lower, &slot, haveUserdata)) {
      t->function = slot.function;
      t->userdata = slot.userdata;
    }
  }
  // Runs even if the display reported an error, since the library's slots have changed already. If
  // both fail, the library's error is the one returned.
  int err = LibraryHandlersChanged(vm, before);
  return err ? err : displayErr;
}

// ---- input state ----------------------------------------------------------------------

int CmdIsKeyDown(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  // The raw flag makes IsKeyDown read the second half of the display's key array. An unknown key
  // name is an error, while a missing display just gives false.
  const KeyQuery query{.key = VmCheckString(vm, 1, nullptr), .raw = FlagArg(vm, 2)};
  bool down = false;
  if (int err = IsKeyDown(query, &down)) return err;
  VmPushBoolean(vm, down);
  return 1;
}

int PushMouseDown(VmState* vm, MouseButton button) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // Gives false, not an error, when there is no current display.
  VmPushBoolean(vm, IsMouseDown(button));
  return 1;
}
int CmdIsLeftMouse(VmState* vm) { return PushMouseDown(vm, MouseButton::kLeft); }
int CmdIsRightMouse(VmState* vm) { return PushMouseDown(vm, MouseButton::kRight); }
int CmdIsMidMouse(VmState* vm) { return PushMouseDown(vm, MouseButton::kMiddle); }

int CmdMouseX(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // The position is converted from window to picture coordinates, and is 0 without a display.
  VmPushNumber(vm, MouseX());
  return 1;
}

int CmdMouseY(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  VmPushNumber(vm, MouseY());
  return 1;
}

int CmdResetKeyStates(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  ResetKeyStates();
  return 0;
}

int QuitSwitch(VmState* vm, QuitShortcut shortcut) {
  CheckArgCount(vm, 1, 1, 0, 0);
  SetQuitShortcut(shortcut, FlagArg(vm, 1));
  return 0;
}
int CmdCtrlCQuit(VmState* vm) { return QuitSwitch(vm, QuitShortcut::kCtrlC); }
int CmdLeftMouseQuit(VmState* vm) { return QuitSwitch(vm, QuitShortcut::kLeftMouse); }
int CmdEscapeQuit(VmState* vm) { return QuitSwitch(vm, QuitShortcut::kEscape); }

int CmdGetEventCode(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  VmPushNumber(vm, LastEventCode());
  return 1;
}

// ---- label events -------------------------------------------------------------------

LabelButton LabelButtonArgs(VmState* vm) {
  // Create and modify take the same five arguments, so the count is checked here for both.
  CheckArgCount(vm, 5, 5, 0, 0);
  LabelButton button{};
  button.id = VmCheckInt(vm, 1);
  button.x1 = VmCheckInt(vm, 2);
  button.y1 = VmCheckInt(vm, 3);
  button.x2 = VmCheckInt(vm, 4);
  button.y2 = VmCheckInt(vm, 5);
  return button;
}

int CmdCreateButton(VmState* vm) { return CreateLabelButton(LabelButtonArgs(vm)); }

int CmdModifyButton(VmState* vm) {
  // No code is passed on here, unlike ModifyKeyDown, which returns what ModifyLabelKey gives.
  ModifyLabelButton(LabelButtonArgs(vm));
  return 0;
}

int CmdRemoveButton(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  RemoveLabelButton(VmCheckInt(vm, 1));
  return 0;
}

LabelKey LabelKeyArgs(VmState* vm) {
  CheckArgCount(vm, 2, 2, 0, 0);
  LabelKey key{};
  key.id = VmCheckInt(vm, 1);
  key.key = VmCheckString(vm, 2, nullptr);
  return key;
}

int CmdCreateKeyDown(VmState* vm) { return CreateLabelKey(LabelKeyArgs(vm)); }
int CmdModifyKeyDown(VmState* vm) { return ModifyLabelKey(LabelKeyArgs(vm)); }

int CmdRemoveKeyDown(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  RemoveLabelKey(VmCheckInt(vm, 1));
  return 0;
}

// Takes either an event's name or a numeric code with an optional id. For example, ONBUTTONCLICK
// and 5 give code 2 and id 5.
int SwitchEvent(VmState* vm, bool on) {
  CheckArgCount(vm, 1, 2, 0, 0);
  LabelSwitch change{.name = nullptr, .code = 0, .id = 0, .on = on};
  // The type itself is tested, so the string "2" is a name and not the code 2. A second argument
  // is accepted beside a name but not read.
  if (VmType(vm, 1) == VM_TSTRING) {
    change.name = VmToString(vm, 1);
  } else {
    change.code = static_cast<uint32_t>(VmCheckInt(vm, 1));
    // An omitted id becomes 0.
    change.id = VmOptInt(vm, 2, 0);
  }
  return SwitchLabelEvent(change);
}
int CmdEnableEvent(VmState* vm) { return SwitchEvent(vm, true); }
int CmdDisableEvent(VmState* vm) { return SwitchEvent(vm, false); }

int CmdClearEvents(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  ClearLabelEvents();
  return 0;
}

// ---- Wait and While commands -------------------------------------------------------------

int WaitMouseCommand(VmState* vm, MouseButton button) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // Returns after the button has gone down and up again. A button already held passes the first
  // loop at once, so its release is enough.
  return WaitMouseClick(vm, button);
}
int CmdWaitLeftMouse(VmState* vm) { return WaitMouseCommand(vm, MouseButton::kLeft); }
int CmdWaitRightMouse(VmState* vm) { return WaitMouseCommand(vm, MouseButton::kRight); }
int CmdWaitMidMouse(VmState* vm) { return WaitMouseCommand(vm, MouseButton::kMiddle); }

int CmdWaitKeyDown(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  const KeyQuery query{.key = VmCheckString(vm, 1, nullptr), .raw = FlagArg(vm, 2)};
  // Unlike the mouse waits, this first lets a key that is already held come up, then waits for a
  // new press and its release.
  return WaitKeyPress(vm, query);
}

int WhileMouseCommand(VmState* vm, MouseButton button) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // Ends at once if the button is up or there is no display. While it is held, each turn serves
  // events, so callbacks keep running.
  return WhileMouseDown(vm, button);
}
int CmdWhileMouseDown(VmState* vm) { return WhileMouseCommand(vm, MouseButton::kLeft); }
int CmdWhileRightMouseDown(VmState* vm) { return WhileMouseCommand(vm, MouseButton::kRight); }

int CmdWhileKeyDown(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // Watches the key code recorded last, and returns immediately if that code is negative.
  return WhileKeyDown(vm);
}

int CmdWhileMouseOn(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // Clears the break flag on entry, so a BreakWhileMouseOn issued earlier has no effect. The
  // area's edges count as inside.
  return WhileMouseOn(vm);
}

int CmdBreakWhileMouseOn(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  // Only sets a flag. The loop tests it after a dispatch step, so a callback that calls this runs
  // to its end first.
  BreakWhileMouseOn();
  return 0;
}

// ---- buttons ---------------------------------------------------------------------------

int CmdMakeButton(VmState* vm) {
  // A layer button has its callback table at argument 6, a simple one at 7, and userdata may
  // follow: hence six to eight. A simple button given only six arguments fails at VmCheckTable.
  CheckArgCount(vm, 6, 8, 0, 0);
  ButtonHost host{};
  // Tested before the other arguments are read, so this error comes ahead of any about them.
  if (!CurrentButtonHost(&host) || !OutputIsPicture()) return ERR_BGPICBUTTON;
  ButtonSpec spec{};
  spec.id = NewIdArg(vm, 1);
  spec.type = static_cast<uint32_t>(VmCheckInt(vm, 2));
  int tableArg;
  if (spec.type == SIMPLEBUTTON) {
    spec.x = VmCheckInt(vm, 3);
    spec.y = VmCheckInt(vm, 4);
    spec.width = VmCheckInt(vm, 5);
    spec.height = VmCheckInt(vm, 6);
    if (spec.width <= 0 || spec.height <= 0) return ERR_WRONGUSAGE;
    tableArg = 7;
  } else if (spec.type == LAYERBUTTON) {
    const LayerButtonService* hooks = FindService<LayerButtonService>();
    // Without the layers library no layer can be named.
    if (!hooks) return ERR_LAYERRANGE;
    if (int err = hooks->find(vm, 3, host.picture, &spec.layer)) return err;
    spec.width = VmCheckInt(vm, 4);
    spec.height = VmCheckInt(vm, 5);
    // One button a layer; the button being replaced (same id) may be it.
    for (BGPicButton* b = *host.list; b; b = b->next) {
      // If button 7 holds layer 3, making button 7 on layer 3 again passes, while button 8 is
      // refused.
      if (b->type == LAYERBUTTON && b->layer == spec.layer && !(b->id == spec.id)) return ERR_WRONGUSAGE;
    }
    tableArg = 6;
  } else {
    return ERR_WRONGUSAGE;
  }
  VmCheckTable(vm, tableArg);
  bool any = false;
  for (int i = 0; i < BC_COUNT; ++i) {
    // The value-initialised spec holds 0 here, which ReleaseRef would take for a real reference,
    // so "none" has to be written as -1.
    spec.callbacks[i] = -1;
    VmPushString(vm, kButtonCallbackNames[i]);
    VmGetTable(vm, tableArg);
    int t = VmType(vm, -1);
    if (t == VM_TFUNCTION) {
      // VmRef pops the function, and the other branch pops its value too. The stack height
      // therefore stays at the argument count, which the userdata test after the loop depends on.
      spec.callbacks[i] = VmRef(vm, VM_REGISTRYINDEX);
      any = true;
    } else {
      VmSetTop(vm, -2);
      if (t != VM_TNIL && t != VM_TNONE) {
        // Only slots below i have been set; those above still hold 0 and must not be released. A
        // bad value at i = 2 releases slots 0 and 1.
        for (int j = 0; j < i; ++j) ReleaseRef(vm, spec.callbacks[j]);
        return ERR_WRONGUSAGE;
      }
    }
  }
  // A button needs at least one callback. None was stored on this path, so there is nothing to
  // release.
  if (!any) return ERR_WRONGUSAGE;
  spec.userdata = -1;
  // Userdata sits right after the table: a simple button with eight arguments has 8 > 7 and takes
  // argument 8.
  if (VmGetTop(vm) > tableArg) {
    VmPushValue(vm, tableArg + 1);
    spec.userdata = VmRef(vm, VM_REGISTRYINDEX);
  }
  ObjectID made{};
  if (int err = AddButton(vm, host, spec, &made)) {
    // By now each slot is either -1 or a reference made above, so the whole array can go through
    // ReleaseRef.
    for (int32_t ref : spec.callbacks) ReleaseRef(vm, ref);
    ReleaseRef(vm, spec.userdata);
    return err;
  }
  if (IsAutomatic(spec.id)) return PushObjectID(vm, made);
  return 0;
}

int CmdDeleteButton(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  ButtonHost host{};
  BGPicButton* b = nullptr;
  // The button and its host are used only after a 0 return. Deletion then goes by the button's id
  // within the host's list.
  if (int err = FindCurrentButton(NewIdArg(vm, 1), &b, &host)) return err;
  return DeleteButton(vm, host.list, b->id);
}

int ButtonSwitch(VmState* vm, bool on) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return SetButtonEnabled(NewIdArg(vm, 1), on);
}
int CmdEnableButton(VmState* vm) { return ButtonSwitch(vm, true); }
int CmdDisableButton(VmState* vm) { return ButtonSwitch(vm, false); }

int CmdDumpButtons(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  return DumpButtons();
}

// ---- joysticks -------------------------------------------------------------------------

int CmdCountJoysticks(VmState* vm) {
  CheckArgCount(vm, 0, 0, 0, 0);
  int count = 0;
  if (int err = CountJoysticks(&count)) return err;
  VmPushNumber(vm, count);
  return 1;
}

int CmdJoyDir(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  int direction = 0;
  // Directions run clockwise from JOYUP, 0, to JOYUPLEFT, 7; JOYNODIR, 8, is the value set before
  // the stick is read.
  if (int err = ReadJoystickDirection(VmCheckInt(vm, 1), &direction)) return err;
  VmPushNumber(vm, direction);
  return 1;
}

int CmdJoyFire(VmState* vm) {
  CheckArgCount(vm, 1, 2, 0, 0);
  JoystickFireQuery query{};
  query.port = VmCheckInt(vm, 1);
  // An omitted button becomes 0, which asks whether any button is held.
  query.button = VmOptInt(vm, 2, 0);
  bool held = false;
  if (int err = IsJoystickFire(query, &held)) return err;
  VmPushBoolean(vm, held);
  return 1;
}

// ---- ports ---------------------------------------------------------------------------------

int CmdCreatePort(VmState* vm) {
  CheckArgCount(vm, 1, 1, 0, 0);
  return CreatePort(VmCheckString(vm, 1, nullptr));
}

int CmdSendMessage(VmState* vm) {
  CheckArgCount(vm, 2, -1, 0, 0);
  PortMessage message{};
  message.port = VmCheckString(vm, 1, nullptr);
  message.command = VmCheckString(vm, 2, nullptr);
  return SendPortMessage(message);
}

// Script names and their handlers, ended by the null pair, so new rows go above it. WhileMouseDown
// is the left button's command.
const VmCommandEntry kCommands[] = {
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

// Values are unique only within a family: 2 is JOYRIGHT, ONBUTTONCLICK and MODRSHIFT. The MOD
// values are single bits and can be combined, so left shift with left alt is 1 + 4 = 5. The null
// row ends the table.
const VmConstantEntry kConstants[] = {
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

constexpr LibraryFreeFunction kFreeAll[] = {FreeEventLibrary};
// The plug-ins' hooks run at the start of every event pass.
constexpr EventSource kPluginPassSource{
    .name = "plug-in event pass", .kind = EventSourceKind::kInputPass, .pass = RunPluginEventPass};
// Sound, video and program ends that other threads left in the deferred
// queue.
static bool TakeDeferred(VmState*, DeferredEvent* out) {
  PendingEvent e;
  // With an empty queue *out is left untouched.
  if (!TakePendingEvent(&e)) return false;
  *out = DeferredEvent{};
  out->type = static_cast<int32_t>(e.kind);
  out->id = e.owner;
  // The pending event's general fields get new roles here: value becomes the time and count the
  // starts.
  out->time = e.value;
  out->starts = static_cast<int32_t>(e.count);
  // Set to -1 because 0 would pass for a registry reference; only a finished program replaces it.
  out->runUserdata = -1;
  // For this kind the owner's pointer leads to a ProgramEndRecord, so the cast is valid only under
  // this test.
  if (e.kind == PENDING_RUN_FINISHED && e.owner.pointer) {
    auto* end = static_cast<const ProgramEndRecord*>(e.owner.pointer);
    out->program = end->program;
    out->args = end->arguments;
    out->runUserdata = end->userdata;
    // The record's pointer travels on with the event; nothing here frees it.
    out->owner = e.owner.pointer;
    out->served = end->served;
  }
  return true;
}
constexpr EventSource kDeferredSource{
    .name = "deferred events", .kind = EventSourceKind::kDeferred, .take = TakeDeferred};
constexpr const EventSource* kEventSources[] = {&kPluginPassSource, &kDeferredSource};

}  // namespace

// The only definition outside the unnamed namespace: the handlers and event sources are reached
// through the tables it lists.
const LibraryModule kEventLibrary = {
    .name = LibraryName::kEvent,
    .open = OpenEventLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = {},
    .eventSources = kEventSources,
};

}  // namespace qz
