// Run-time binding of the optional system libraries. Nothing links to them:
// each is opened with dlopen and its functions are reached through one
// process-wide slot table. A feature tests its library's handle
// (or the GTK-group or XRandR flag) before it calls through a slot.
#pragma once

#include <cstdio>

#include "platform/optlibs/optional_library_list.h"

namespace qz {

// The ten libraries, in the order of their handles.
enum class OptLib : int { Alsa, Xfixes, Xcursor, Xxf86vm, Pango, Xrandr, Xss, Gtk, Glib, Gobject, Count };
inline constexpr int kOptLibCount = static_cast<int>(OptLib::Count);

// One slot per bound function name, in binding order.
enum OptSlot : int {
#define QZ_OPTLIB_SLOT(lib, name, optional) OPT_##name,
  QZ_OPTLIB_FUNCTIONS(QZ_OPTLIB_SLOT)
#undef QZ_OPTLIB_SLOT
      OPT_SLOT_COUNT
};

struct OptionalLibraries {
  void* handles[kOptLibCount];  // null when not opened
  int gtkGroup;                 // GTK, GLib and GObject all bound
  int xrandr;                   // every XRandR function found
  void* slots[OPT_SLOT_COUNT];  // null when not found
};

// The process-wide table; read-only between binding and unbinding.
extern OptionalLibraries g_optionalLibraries;

// The file names the libraries are opened by, indexed by OptLib.
extern const char* const kOptionalLibraryFiles[kOptLibCount];

// Opens the libraries and looks up their functions. Warnings go to `out`
// (stdout by default). `files` replaces the file-name table (tests point
// entries at stand-in libraries or at names that do not exist).
// With `deferred` every library stays closed until its first need: GTK,
// GLib, GObject and Pango until BindToolkitLibraries (only the requester
// dialogs use them, and opening them with the forty-odd libraries they pull
// in would be most of a player's start-up), each other one until
// BindDeferredLibrary (ALSA for sound output, the video-mode extension for
// screen mode changes, XFixes with the first server connection, XRandR with
// the first monitor query, Xcursor with the first pointer image, the screen
// saver extension when a window first holds it off). `files` and `out` are
// kept for that later binding.
void BindOptionalLibraries(const char* const* files = nullptr, FILE* out = nullptr, bool deferred = false);
// Binds the libraries a deferred binding left closed, once; does nothing
// when there are none. Called from the thread that shows requesters, before
// anything reads their slots.
void BindToolkitLibraries();
// Binds one library a deferred binding left closed (not the toolkit), once,
// before its first use reads its handle or slots; does nothing otherwise.
void BindDeferredLibrary(OptLib lib);
void UnbindOptionalLibraries();

inline void* OptLibHandle(OptLib lib) { return g_optionalLibraries.handles[static_cast<int>(lib)]; }

// The bound function as the caller's own function type; null when missing.
template <typename Fn>
inline Fn OptFunction(OptSlot slot) {
  return reinterpret_cast<Fn>(g_optionalLibraries.slots[slot]);
}

// Checked-cast helpers for the GTK requester dialogs: each calls through its
// slot (GType values are unsigned long). Callers test the GTK-group flag.
unsigned long GtkDialogGetType();
unsigned long GtkWindowGetType();
unsigned long GtkLabelGetType();
unsigned long GtkMiscGetType();
unsigned long GtkEntryGetType();
unsigned long GtkFileChooserGetType();
unsigned long GtkBoxGetType();
unsigned long GtkContainerGetType();
unsigned long GtkEditableGetType();
unsigned long GtkColorSelectionDialogGetType();
unsigned long GtkColorSelectionGetType();
unsigned long GtkScrolledWindowGetType();
unsigned long GtkTreeViewGetType();
unsigned long GtkTreeModelGetType();
unsigned long GtkListStoreGetType();
unsigned long GtkFontSelectionDialogGetType();
void* GTypeCheckInstanceCast(void* instance, unsigned long type);

}  // namespace qz
