// The "event" library's C++ API: the input state of the current display,
// the label events of old applets, callback buttons, joysticks and message
// ports. What runs script callbacks (the dispatcher, intervals and
// timeouts, handlers, the Wait and While loops) is in event_loop.h and
// event_wait.h; the commands in event_commands.cpp read their arguments
// and call these.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "base/object_id.h"
#include "base/shared_word.h"
#include "runtime/library_module.h"
#include "scene/display_input.h"  // what a display holds for the event library

namespace qz {

struct Display;
struct VmState;

extern const LibraryModule kEventLibrary;

// ---- input state of the current display -------------------------------------
// Without a current display nothing is held and the pointer is at 0, 0.

struct KeyQuery {
  const char* key;  // a key name, one printable character, or "any"
  bool raw;         // the untranslated key (qualifiers as keys)
};
// Whether the key is held: 0, or ERR_WRONGUSAGE for a name that is no key.
int IsKeyDown(const KeyQuery& query, bool* down);

enum class MouseButton : std::uint8_t { kLeft, kRight, kMiddle };
bool IsMouseDown(MouseButton button);
// The pointer's last position in the display's drawing coordinates.
int MouseX();
int MouseY();
// Forgets every held key, button and qualifier of the current display.
void ResetKeyStates();

// The platform's quit shortcuts.
enum class QuitShortcut : std::uint8_t { kCtrlC, kLeftMouse, kEscape };
void SetQuitShortcut(QuitShortcut shortcut, bool on);

// The code of the label event that fired last.
int LastEventCode();
// How long a blocking wait of the dispatcher may sleep: 0, or
// ERR_WRONGUSAGE below 1 ms.
int SetEventTimeout(int ms);

// ---- label events of old applets --------------------------------------------

// A button area whose click, right click and "over" labels are named by
// `id` (bounds inclusive).
struct LabelButton {
  int id;
  int x1, y1, x2, y2;
};
// 0, ERR_MEM or the refusal of the pointer reports its "over" label needs.
int CreateLabelButton(const LabelButton& button);
void ModifyLabelButton(const LabelButton& button);
void RemoveLabelButton(int id);

struct LabelKey {
  int id;
  const char* key;
};
int CreateLabelKey(const LabelKey& key);  // 0 or ERR_MEM
int ModifyLabelKey(const LabelKey& key);  // 0 or ERR_MEM
void RemoveLabelKey(int id);

// Switches label events: one named window label ("CLOSEWINDOW", any case;
// switching it on adds its record), or every record of a code and id.
struct LabelSwitch {
  const char* name;  // null: by code and id
  std::uint32_t code;
  int id;
  bool on;
};
int SwitchLabelEvent(const LabelSwitch& change);  // 0, ERR_MEM or ERR_WRONGUSAGE
// Removes every label record.
void ClearLabelEvents();

// ---- callback buttons of the current display's picture ----------------------

// 0, ERR_BGPICBUTTON (no picture), ERR_FINDBUTTON or ERR_FINDARRAY.
int SetButtonEnabled(ObjectID id, bool on);
// Prints the current picture's buttons: 0 or ERR_BGPICBUTTON.
int DumpButtons();

// ---- joysticks ---------------------------------------------------------------

int CountJoysticks(int* count);
int ReadJoystickDirection(int port, int* direction);
// Without a button number (0 or less): whether any button is held; buttons
// count from 1.
struct JoystickFireQuery {
  int port;
  int button;
};
int IsJoystickFire(const JoystickFireQuery& query, bool* held);

// ---- message ports -----------------------------------------------------------

int CreatePort(const char* name);  // 0, ERR_WRONGUSAGE (name too long) or ERR_CREATEPORT
struct PortMessage {
  const char* port;
  const char* command;
};
// 0, ERR_WRONGUSAGE (an empty command or one with blanks) or ERR_FINDPORT.
int SendPortMessage(const PortMessage& message);

// ---- where callback buttons live ----------------------------------------------

// The buttons of a background picture (MakeButton): the picture holds the
// list's head, the event library the buttons.
struct BGPicButton;
struct ButtonHost {
  BGPicButton** list;  // the picture's button list head
  ObjectID pictureId;
  void* picture;
  int32_t width, height;  // the picture's size
};
// Frees every button of a list (a picture going away).
void FreeButtons(VmState* vm, BGPicButton** list);
// Forgets which buttons hold a press or the pointer, calling nothing: the
// next press or move on a button starts afresh ("onmouseover" runs again,
// no "onmouseup" or "onmouseout" follows for what was held).
void ForgetButtonInput(BGPicButton* list);

// ---- layer buttons ------------------------------------------------------------

// A layer button asks the layers library about its layer through that
// library's service (LayerButtonService); without the layers library no
// layer can be found, so no layer button can be made.
// The layer code keeps the buttons of its layers in step: a button's area
// follows its layer (read again from the layer whenever the button is
// used, and on this call); a layer that goes away takes its button with it;
// a layer rebuilt in place hands its button on.
void UpdateLayerButton(BGPicButton* list, const void* layer);
void DeleteLayerButton(VmState* vm, BGPicButton** list, const void* layer);
void MoveLayerButton(BGPicButton* list, const void* from, void* to);

// ---- the displays ----------------------------------------------------------------

// The dispatcher reaches the displays (the list, the current display, their
// input state, places and window switches) through the display library's
// service (DisplayEventService); without it there are no displays.
// The dispatcher stops scanning a display that is being freed.
void ForgetDispatchDisplay(const Display* display);

// ---- what other libraries hand the dispatcher ---------------------------------

// Library-wide handler slots, in the order of their names.
enum LibraryHandler : int {
  LH_ONSAMPLELOOP,
  LH_ONSAMPLEEND,
  LH_ONMUSICEND,
  LH_ONAREXX,
  LH_ONCONNECT,
  LH_ONDISCONNECT,
  LH_ONRECEIVEDATA,
  LH_ONRECEIVEUDPDATA,
  LH_ONVIDEOEND,
  LH_ONUSERMESSAGE,
  LH_FILLMUSICBUFFER,
  LH_RUNFINISHED,
  LH_COUNT  // 12
};

// Whether the library-wide handler is installed.
bool LibraryHandlerInstalled(LibraryHandler handler);

// What a source found: which of its handlers fires, the identifier the
// message carries, and a payload of the source's own type that only the
// source reads again (its push turns it into the message's fields).
struct SourceEvent {
  int32_t handler;  // LibraryHandler
  ObjectID id;
  alignas(8) unsigned char payload[32];

  template <typename T>
  void Put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof payload);
    std::memcpy(payload, &value, sizeof(T));
  }
  template <typename T>
  T Get() const {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof payload);
    T value;
    std::memcpy(&value, payload, sizeof(T));
    return value;
  }
};

// A handler a source fires: the kind of its message (MessageKind) and the
// message's action.
struct SourceHandler {
  int32_t handler;  // LibraryHandler
  int32_t kind;
  const char* action;
};

struct DeferredEvent;

// A source the dispatcher serves for another library. Libraries list theirs
// in their descriptor; the dispatcher serves the registered sources of each
// kind at that kind's place in its order, in registration order.
enum class EventSourceKind : uint8_t {
  // First of all, polled on every pass whether or not one of its handlers
  // is installed; what it finds runs only when its handler is.
  kFirst,
  // After the timers, while one of the five handlers is installed: sound,
  // video and program ends of the deferred queue; `take` takes the next
  // record (true when one was taken).
  kDeferred,
  // After pointer moves, polled only while one of its handlers is
  // installed.
  kAfterPointer,
  // No callback: `pass` runs at the start of every event pass of the line
  // hook (flag 1); non-zero ends the turn with that error.
  kInputPass,
};
struct EventSource {
  const char* name;
  EventSourceKind kind;
  // kFirst and kAfterPointer: the handlers it fires.
  std::span<const SourceHandler> handlers = {};
  // Finds the next event: true with *out filled in. `installed` has bit n
  // set while library handler n is installed. An event for a handler the
  // source does not list, or one not installed, is passed over.
  bool (*find)(VmState* vm, uint32_t installed, SourceEvent* out) = nullptr;
  // Adds the event's own fields to the message table on top of the stack:
  // 0, or an error code the dispatch returns in place of running the
  // handler.
  int (*push)(VmState* vm, const SourceEvent& event) = nullptr;
  // Told true before one of its handlers runs and false after, however the
  // run ends (null: not told).
  void (*running)(bool on) = nullptr;
  // While one of its handlers is installed the shared ticker keeps the loop
  // turning, so that the source is polled when nothing else wakes the loop.
  bool ticks = false;
  bool (*take)(VmState* vm, DeferredEvent* out) = nullptr;
  int (*pass)(VmState* vm) = nullptr;
  // kAfterPointer: adds to *fds the descriptors whose readiness gives the
  // source something to find, while one of its handlers is installed
  // (`installed` as for `find`). The idle wait of WaitEvent sleeps on them
  // with its other sources, so they wake it at once and nothing needs the
  // ticker. A descriptor must stop being listed once `find` has taken what
  // made it ready, or the wait would spin.
  void (*watch)(uint32_t installed, std::vector<int>* fds) = nullptr;
};
// Runs the handler of a source's event at once as the dispatcher would: 0
// or the handler's error (0 without running when it is not installed).
int RunSourceEvent(VmState* vm, const EventSource& source, const SourceEvent& event);
// The shared 20-ms ticker, which keeps the event loop turning for clients
// whose work nothing else wakes it for. A client names itself by the
// address of something it owns. The first acquire makes the ticker, the
// last release removes it: 0, ERR_WRONGUSAGE for a null client, or the
// interval's error (the client then holds nothing). A client that holds it
// already, or lets go of it without holding it, changes nothing.
int AcquireTicker(VmState* vm, const void* client);
int ReleaseTicker(VmState* vm, const void* client);
// One non-blocking pass of the event loop's input sources, as a wait that
// keeps the program alive between its short sleeps makes (network waits,
// transfers, ApplyPatch, the Wait commands): input is queued and display
// state updated, and no script callback runs; callbacks run only in the
// dispatcher, when the script asks for them. 0, or the error that must end
// the wait (ERR_USERABORT once a quit was asked for).
int RunEventPass(VmState* vm);

// ---- plug-in event types and posts ------------------------------------------------

// Registers a plug-in event type (kind 0: one data word, 1: three, and
// payloads freed through `freePayload`): its type number (from 30), 0 when
// the name is empty, built in or taken.
int RegisterCustomEventType(const char* name, uint32_t kind, const uintptr_t* data,
                            void (*freePayload)(uintptr_t));
// The callback reference a script set for the type named (-1 when unknown),
// its userdata reference through *userdata.
int LookupCustomEventType(const char* name, int32_t* userdata);
// The type number of the type named (any case), its first data word through
// *extra (may be null); -1 when there is no such type.
int CustomEventTypeNumber(const char* name, uintptr_t* extra);
// Runs the type's callback at once, then frees the payload. 0 or an error.
int RunCustomEventNow(VmState* vm, int type, uintptr_t payload);
// The entry for plug-ins and adapters, callable from any thread: codes
// above 29 post an event of that plug-in type with `data` as payload, 0 to
// 12 the requests of event_loop.h's records. Nothing (0) while shutting
// down.
int HostPostEvent(VmState* vm, int request, void* data);
// Blocks until an input source is ready. 0.
int WaitForEvents(VmState* vm, int flags);
// Dispatches one waiting event without blocking: 0 or the callback's error;
// *ran tells whether a script callback ran. The callback's results are
// dropped.
int DispatchPendingEvent(VmState* vm, bool* ran);

// ---- timer adapters ------------------------------------------------------------------

struct TimerAdapter {
  uintptr_t (*registerTimer)(VmState* vm, uint32_t ms, int flags);  // 0 = failure
  void (*freeTimer)(uintptr_t handle);
};
// A timer adapter's timer with this handle fired: runs the interval's or
// timeout's callback at once. 0 or the callback's error.
int RunTimerAdapterCallback(VmState* vm, uintptr_t handle);
// Installs a plug-in's timer adapter (capability bit 0x1000; flag 1 claims
// exclusivity). The plug-in host passes the applet's declared major version
// and whether plug-ins are still starting up. 0, ERR_OLDAPPLET,
// ERR_WRONGUSAGE or ERR_SETADAPTER.
int SetTimerAdapter(TimerAdapter* adapter, uint32_t capabilities, uint32_t flags, int appletMajor,
                    bool pluginStartup);
// Uninstalls `adapter` when it is the installed one (its plug-in unloads).
void ForgetTimerAdapter(const TimerAdapter* adapter);

// A plug-in that runs the loop's turns itself suspends the event checks:
// CheckEvent and WaitEvent under a display adapter then return at once.
void SuspendEventChecks(bool on);

// ---- quitting, waiting, and what a callback slot holds -------------------------

// Sets the quit flag and posts a quit event.
void RequestQuit();
bool QuitRequested();

// Waits `ms` milliseconds while the event loop's input sources are served
// (the X event pump or a display adapter's event pass); no script callback
// runs meanwhile. 0 when the time ran out, the error of the wait or of the
// event pass otherwise: ERR_USERABORT when a quit arrives, ERR_TIMER when
// the wait's timer cannot be made. `ms` 0 returns 0 at once.
int WaitTimeout(VmState* vm, std::uint32_t ms);

// The callback, user data (registry references, -1 none) and period of an
// interval or timeout; nothing when there is no such one.
struct IntervalCallback {
  std::int32_t function;
  std::int32_t userdata;
  std::uint32_t ms;
};
std::optional<IntervalCallback> FindIntervalCallback(bool timeout, ObjectID id);

// The handler slot of an event name (any case): one of a display's window
// handlers (`display`: its input record), one of the library's handlers,
// or a plug-in event type's (a copy in *custom, which *slot then points
// at). 0, ERR_FINDDISPLAY (a window handler without a display) or
// ERR_UNKNOWNTAG.
int FindNamedHandler(const char* name, DisplayInput* display, const HandlerSlot** slot, HandlerSlot* custom);

}  // namespace qz
