// The event library's ties to the script engine: the message table handed
// to a callback, the hooks the dispatcher calls back through, and the
// library's set-up and free.
#include <cstring>

#include "event/event_loop.h"
#include "event/event_wait.h"
#include "engine/vm.h"
#include "platform/linux/systime.h"
#include "platform/optlibs/joystick.h"
#include "platform/x11/platform_globals.h"
#include "runtime/arg_readers.h"
#include "runtime/library_services.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// A negative reference marks an empty slot, so releasing one does nothing.
void ReleaseRef(VmState* vm, int ref) {
  if (vm && ref >= 0) VmUnref(vm, VM_REGISTRYINDEX, ref);
}

// Pushes exactly one value, nil for an empty reference, so the stack offsets of the callers hold
// either way.
void PushRef(VmState* vm, int ref) {
  if (ref >= 0) {
    VmRawGetI(vm, VM_REGISTRYINDEX, ref);
  } else {
    VmPushNil(vm);
  }
}

// Leaves the jump pending as an offset from the call's return position: a label at 40 with a
// return position of 100 gives -60. An unknown label returns false and leaves the pending offset
// as it was.
bool JumpToLabel(VmState* vm, const char* label) {
  int pc = VmGetLabel(vm, label);
  if (pc < 0) return false;
  VmSetPendingLabelOffset(pc - VmGetCallReturnPc());
  return true;
}

void MirrorQuit() { GetRuntimeAttributes().quit.store(1); }

}  // namespace

// Stacks the function and one message table, fills the table by event kind and calls the function
// with it. With keep set the results stay on the stack for the caller, counted in nresults. A
// record without a function returns 0 before the stack or nresults is touched.
int CallEventCallback(VmState* vm, DispatchRecord* r, int keep, int stampNow) {
  if (r->function < 0) return 0;
  const int top = VmGetTop(vm);
  PushRef(vm, r->function);
  VmNewTable(vm);
  SetTableFieldString(vm, "action", r->action);
  auto setId = [&](const char* key, ObjectID id) {
    VmPushString(vm, key);
    PushObjectID(vm, id);
    VmRawSet(vm, -3);
  };
  const DisplayEventService* displays = DisplayService();
  // Without a display service the display counts as null, so a check of display also guards the
  // later uses of displays.
  Display* display = displays != nullptr ? r->display : nullptr;
  ObjectID displayId = display ? displays->id(display) : ObjectID{};
  // Another library's source adds its event's fields itself.
  if (r->source != nullptr) {
    // A source without a push function adds nothing. When one fails, the function and the
    // half-filled table are dropped, which puts the stack back at its height on entry.
    if (int err = r->source->push != nullptr ? r->source->push(vm, r->event) : 0) {
      VmSetTop(vm, top);
      return err;
    }
  } else {
    switch (r->kind) {
      case MSG_BUTTON: {
        const BGPicButton* b = r->button;
        setId("id", b->id);
        SetTableFieldInt(vm, "x", b->x1);
        SetTableFieldInt(vm, "y", b->y1);
        // Both edges belong to the button, hence the 1: x1 = 10 and x2 = 19 give a width of 10.
        SetTableFieldInt(vm, "width", b->x2 - b->x1 + 1);
        SetTableFieldInt(vm, "height", b->y2 - b->y1 + 1);
        SetTableFieldInt(vm, "mousedown", static_cast<int32_t>(b->pressed[0]));
        SetTableFieldInt(vm, "rightmousedown", static_cast<int32_t>(b->pressed[1]));
        SetTableFieldInt(vm, "midmousedown", static_cast<int32_t>(b->pressed[2]));
        setId("display", displayId);
        ButtonHost host{};
        // The buttonHost call comes last because it fills host and needs both hooks and display to
        // be there.
        if (const LayerButtonService* hooks = FindService<LayerButtonService>();
            b->type == LAYERBUTTON && hooks && display && displays->buttonHost(display, &host)) {
          SetTableFieldInt(vm, "layer", hooks->position(host.picture, b->layer));
          SetTableFieldString(vm, "layername", hooks->name(b->layer));
        }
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
      case MSG_MODESWITCH: {
        const DisplayPlace place = display ? displays->place(display) : DisplayPlace{};
        SetTableFieldInt(vm, "mode", place.fullScreen ? 2 : 1);
        SetTableFieldInt(vm, "width", place.width);
        SetTableFieldInt(vm, "height", place.height);
        setId("id", displayId);
        break;
      }
      case MSG_DROPFILE: {
        setId("id", displayId);
        SetTableFieldInt(vm, "x", r->x);
        SetTableFieldInt(vm, "y", r->y);
        // The payload holds the names one after the other, each ended by a
        // NUL, and one more NUL behind the last.
        int count = 0;
        VmPushString(vm, "dropfiles");
        VmNewTable(vm);
        // For the payload a, NUL, bc, NUL, NUL the pointer moves on by 2, then by 3, and stops at
        // the empty name with count 2. The names land at indices 0 and 1. A null payload gives an
        // empty table and a count of 0.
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
      default:
        if (r->display) setId("id", displayId);
        break;
    }
  }
  if (r->userdata >= 0) {
    VmPushString(vm, "userdata");
    PushRef(vm, r->userdata);
    VmRawSet(vm, -3);
  }
  // The whole "or" is the condition: stampNow or a negative timestamp takes the current time,
  // counted from startTime like the stored stamps.
  double stamp = stampNow || r->timestamp < 0 ? GetTimeSeconds() - g_events.startTime : r->timestamp;
  SetTableFieldDouble(vm, "timestamp", stamp);
  RuntimeAttributes& attrs = GetRuntimeAttributes();
  // The function and the table are the top two entries, so base is the height beneath them. With 5
  // entries before, the top is 7 and base 5; a callback returning 3 kept values leaves the top at
  // 8, and nresults becomes 3.
  int base = VmGetTop(vm) - 2;
  int err;
  {
    // The nesting comes down however the call ends, a script error that
    // unwinds through here included.
    struct Nesting {
      RuntimeAttributes& attrs;
      explicit Nesting(RuntimeAttributes& a) : attrs(a) { ++attrs.callbackNesting; }
      ~Nesting() { --attrs.callbackNesting; }
    } nesting(attrs);
    err = VmCall(vm, 1, keep ? VM_MULTRET : 0);
  }
  r->nresults = keep ? VmGetTop(vm) - base : 0;
  return err;
}

// Brings the display's behaviour in line with its handler slots, where a function of 0 or more
// means installed. The two flags limit the drop and clipboard calls to slots that changed; the
// result comes from watchPointer alone.
int DisplayHandlersChanged(VmState* vm, Display* d, bool dropChanged, bool clipboardChanged) {
  const DisplayEventService* displays = DisplayService();
  if (displays == nullptr) return 0;
  DisplayInput* in = displays->input(d);
  in->closeHandled = in->handlers[DH_CLOSEWINDOW].function >= 0 ? 1 : 0;
  if (dropChanged) displays->setFileDrop(vm, d, in->handlers[DH_ONDROPFILE].function >= 0);
  if (clipboardChanged) displays->setClipboardWatch(vm, d, in->handlers[DH_CLIPBOARDCHANGE].function >= 0);
  if (in->handlers[DH_ONMOUSEMOVE].function >= 0) return displays->watchPointer();
  return 0;
}

// Compares the handler mask from before a change with the current one, source by source.
int LibraryHandlersChanged(VmState* vm, uint32_t before) {
  // A source that nothing else wakes the loop for has the shared ticker
  // keep it turning while one of its handlers is installed. A display
  // adapter blocks in a wait of its own, which knows nothing of the
  // descriptors a source watches: those need the ticker too.
  const uint32_t now = InstalledLibraryHandlers();
  const DisplayEventService* displays = DisplayService();
  const bool adapterWaits = displays != nullptr && displays->adapterTurns();
  for (const EventSource* source : RegisteredEventSources()) {
    if (!source->ticks && !(source->watch && adapterWaits)) continue;
    uint32_t mask = 0;
    // A handler's number is its bit position, so it has to stay below 32.
    for (const SourceHandler& row : source->handlers) mask |= 1u << row.handler;
    const bool had = (before & mask) != 0, have = (now & mask) != 0;
    // A source takes the ticker with its first handler and gives it up with its last. For a mask
    // of 6, going from 4 to 6 leaves had and have both true, and nothing happens.
    if (have && !had) {
      if (int err = AcquireTicker(vm, source)) return err;
    } else if (!have && had) {
      ReleaseTicker(vm, source);
    }
  }
  // The sound engine reports loop, end and music and video ends only while
  // their handlers are installed.
  SetRuntimeAttrs(vm, {{12, g_events.handlers[LH_ONSAMPLELOOP].function >= 0},
                       {13, g_events.handlers[LH_ONSAMPLEEND].function >= 0},
                       {18, g_events.handlers[LH_ONMUSICEND].function >= 0},
                       {23, g_events.handlers[LH_ONVIDEOEND].function >= 0}});
  return 0;
}

int RunPluginEventPass(VmState* vm) { return CallPluginHooks(vm, kHookEventPass, 0, 0); }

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
  // Slots go back to -1 once released, so a second pass over them would release nothing twice.
  for (HandlerSlot& s : g_events.handlers) {
    ReleaseRef(vm, s.function);
    ReleaseRef(vm, s.userdata);
    s = HandlerSlot{-1, -1};
  }
  FreeEventCore(vm);
  // The hook is cleared only while it is still this library's own, so a different one set since
  // then stays.
  if (g_platform.joystickPoll == JoystickPoll) g_platform.joystickPoll = nullptr;
}

}  // namespace qz
