// The display library's objects: creating, opening, closing and freeing
// displays, which it lists in the scene's display list
// (scene/display_list.h). Window operations go through the back end's table
// (display/display_backend.h).
#pragma once

#include <cstdint>

#include "display/display.h"
#include "runtime/library_module.h"

namespace qz {

struct VmState;
struct AppletInfo;
struct PlayerSettings;
struct ResourceDecl;
struct Mutex;

// The display whose window handle is `handle` (null matches nothing).
Display* FindDisplayByWindow(const void* handle);

// A new closed display with the defaults (centred 640 x 480 "Quazelite",
// scale factors 1.0), not yet listed.
Display* NewDisplayRecord();
// Finishes a record whose options are set: makes its picture and native
// window record and appends it to the list under `id` (automatic when both
// halves are 0). On failure the record is freed. 0 or an error code.
int AddDisplay(Display* display, ObjectID id);
// Frees a display's resources and record (it must have left the list).
void DestroyDisplay(Display* display);
// FreeDisplay's checks and work. 0 or an error code.
int FreeDisplayObject(VmState* vm, Display* display);

// Opens a closed display's window in its mode; 0 or an error code (the
// display stays closed on failure).
int OpenDisplayWindow(VmState* vm, Display* display, bool activate);
// The "ask" and "moderequester" modes: asks the user through the requester
// front ends and leaves the answer in the display's mode (and, for a chosen
// screen mode, its screen size). Cancelling is ERR_USERABORT.
int ResolveAskedDisplayMode(Display* display);
// The mode requester alone: the monitor's sorted modes as "WxH".
int ChooseScreenMode(Display* display);
// Closes an open display's window to open it again at once (a mode
// switch, changed window options): double buffering ends (the picture keeps
// the frame flipped last), a Select without it and a refresh hold stay. 0
// or an error code.
int CloseDisplayWindow(VmState* vm, Display* display);
// Makes an open display's window anew, in `mode` when it is not 0 (the
// display's mode otherwise), and shows the picture in it at once. 0 or an
// error code.
int ReopenDisplayWindow(VmState* vm, Display* display, bool activate, uint32_t mode);
// A display leaving full screen (or failing to enter it) takes back the
// position it has as a window.
void LeaveFullScreenPlace(Display* display);
// The position the display has as a window: its own while windowed, the
// one kept for it while full screen.
int WindowedX(const Display* display);
int WindowedY(const Display* display);
// CloseDisplay: closes the window for good (the object stays), ending its
// Select, its double buffer and a refresh hold. 0 or an error code.
int CloseDisplayObject(VmState* vm, Display* display);
// Makes the display current (activating an open one unless `noActivate`);
// the display that was current ends its Select.
void SelectDisplayObject(Display* display, bool noActivate, VmState* vm = nullptr);
// Sets the display's scale factors: scale size / picture size while a
// scaling engine shows the picture at a scale size, else 1.0. Called
// wherever the scale size or the picture size changes.
void UpdateDisplayScale(Display* display);
// The resize worker: the display's picture takes the size, scaled (smoothly
// when asked) with its layers and back buffer, and the regions and the
// window follow; the jobs that draw into the layers take them up again at
// the new size. x, y may be KEEPPOSITION. A picture of the script's is
// scaled in place too, unless another display shows it or a transition
// holds it: then the display takes a scaled copy as its own, with copies
// of the layers scaled alike, and its jobs go on in those; the picture
// keeps its size and layers for the others.
// ERR_MODIFYABGPIC while a Select draws into the picture, ERR_DISPLAYSIZE
// for a size it cannot take.
int ResizeDisplay(VmState* vm, Display* display, int width, int height, int x, int y, int smooth = 0);
// Under a scaling engine the window alone takes the size: it becomes the
// scale size (with strips where the picture keeps its proportions) and the
// picture stays. x, y may be KEEPPOSITION.
int ResizeDisplayWindow(VmState* vm, Display* display, int width, int height, int x, int y);
// The window was made `width` x `height` (by the user or the window
// manager): an unscaled display resizes its picture, a scaled one shows
// the same picture at the new size. 0 or an error code.
int FollowWindowSize(VmState* vm, Display* display, int width, int height);
// The picture a display shows with its callback buttons; false when it
// shows none.
struct ButtonHost;
bool DisplayButtonHost(Display* display, ButtonHost* out);
// Sets the scale size that fills an area of `width` x `height`: the whole
// area, or with "keepproportions" the picture's proportions centred in it
// between two border strips.
void FitScaleArea(Display* display, int32_t width, int32_t height);
// A display with "fitscale" under a scaling engine takes its monitor: the
// scale size is the monitor less the window frame (keeping the picture's
// proportions between strips with "keepproportions"), the window at the
// monitor's corner. Nothing for other displays.
void FitDisplayToMonitor(VmState* vm, Display* display);
// Gives an open display's window its size (the picture's, or the scale
// size with the strips) and position, and puts the picture in its place in
// it; a full-screen window keeps covering its monitor.
void PlaceDisplayWindow(Display* display);
// Shows the whole picture again, as an exposure or a move of the window
// asks.
void RedrawWholeDisplay(VmState* vm, Display* display);
// Closes the display's window and opens it again in the other of window and
// full screen (the Alt+Return switch): 0 or the error of the reopening.
int ToggleDisplayFullScreen(VmState* vm, Display* display);
// Resolves the display's special positions (#CENTER, #RIGHT - 10 ...)
// against its monitor, for the window with its frame; plain coordinates
// stay as they are. 0 or the monitor query's error.
int ResolveDisplayPosition(Display* display);
// The window manager announced a frame other than the one the window was
// placed with (its answer to the measurement came late): a window placed by
// a special position takes that place again with its frame.
void PlaceWithAnnouncedFrame(Display* display);
// The window style word handed to the adapter.
uint32_t WindowStyleWord(const Display* display);
// Clears the input state (keys, mouse buttons, qualifiers, the pointer's
// moved flag) and the press and hover state of the callback buttons of the
// picture it shows; calls nothing. `why` tells the back end what becomes
// of the presses of keys still held (see InputReset).
enum class InputReset;  // display_backend.h
void ResetDisplayState(Display* display, InputReset why);

// The monitor count and geometry of a display's X display or adapter.
int DisplayMonitorCount(Display* display, int* count);

// Creates the list mutex and hands the event library and the X event pump
// the display list and the display operations they call. 0 or ERR_SEMAPHORE.
int InitDisplayList();
// The window's fills, points and lines leave the videos shown on it alone
// (the rectangles the video library's service names).
void KeepWindowsOffVideos();
void InstallDisplayHooks();

// The "display" library (list mutex, commands, constants, registry) and
// its start-up.
extern const LibraryModule kDisplayLibrary;
// Its open and free-all (display_library.cpp).
int OpenDisplayLibrary(VmState* vm);
void FreeDisplayLibrary(VmState* vm);
// Opens the applet's declared displays (a default 640 x 480 window titled
// "Quazelite" when none is declared), makes the first active one current.
int OpenInitialDisplays(VmState* vm, PlayerSettings* settings, AppletInfo* applet);
// The display of one declaration (not yet listed) with its options applied.
int DisplayFromDeclaration(const ResourceDecl& decl, AppletInfo* applet, Display** out);
void FreeAllDisplays(VmState* vm);

// Asks the back end for the window frame's sizes and keeps them in the
// display. 0 or an error code.
int SetDisplayBorders(Display* display);
// Moves the display's window to its position and, unless both are 0, gives
// it the size width x height.
int MoveDisplayWindow(Display* display, int width, int height);

}  // namespace qz
