#include "platform/optlibs/optional_libraries.h"

#include <dlfcn.h>

#include <initializer_list>
#include <iterator>
#include <span>

namespace qz {

OptionalLibraries g_optionalLibraries{};

const char* const kOptionalLibraryFiles[kOptLibCount] = {
    "libasound.so.2", "libXfixes.so.3", "libXcursor.so.1",     "libXxf86vm.so.1",  "libpango-1.0.so.0",
    "libXrandr.so.2", "libXss.so.1",    "libgtk-x11-2.0.so.0", "libglib-2.0.so.0", "libgobject-2.0.so.0",
};

namespace {

struct SlotEntry {
  OptLib lib;
  const char* name;
  bool optional;
};

const SlotEntry kSlots[OPT_SLOT_COUNT] = {
#define QZ_OPTLIB_ENTRY(lib, name, optional) {OptLib::lib, #name, optional != 0},
    QZ_OPTLIB_FUNCTIONS(QZ_OPTLIB_ENTRY)
#undef QZ_OPTLIB_ENTRY
};

// Group names printed in warnings; Xrandr has none and is never warned about.
const char* GroupName(OptLib lib) {
  switch (lib) {
    case OptLib::Gtk: return "gtk_base";
    case OptLib::Glib: return "glib_base";
    case OptLib::Gobject: return "gobject_base";
    case OptLib::Pango: return "pango_base";
    case OptLib::Alsa: return "alsa_base";
    case OptLib::Xfixes: return "xfixes_base";
    case OptLib::Xcursor: return "xcursor_base";
    case OptLib::Xxf86vm: return "xvidmode_base";
    case OptLib::Xss: return "xscrnsaver_base";
    default: return nullptr;
  }
}

// Libraries are looked up in this order (the slot table's own order): first
// the toolkit, which a deferred binding leaves closed as one group, then the
// rest, which a deferred binding leaves closed one by one. Each dlopen costs
// a millisecond or more, and an applet that shows no window, plays no sound
// and sets no pointer needs none of them.
const OptLib kToolkit[] = {OptLib::Gtk, OptLib::Glib, OptLib::Gobject, OptLib::Pango};
const OptLib kOthers[] = {OptLib::Alsa,    OptLib::Xfixes, OptLib::Xcursor,
                          OptLib::Xxf86vm, OptLib::Xss,    OptLib::Xrandr};

// What a deferred binding keeps for the later bindings. Each flag is read and
// cleared by the one thread that needs its libraries (the requester thread
// for the toolkit, the main thread for the others).
struct DeferredBinding {
  bool toolkit = false;
  bool pending[kOptLibCount] = {};
  const char* files[kOptLibCount] = {};
  FILE* out = nullptr;
};
DeferredBinding g_deferred;

void*& Handle(OptLib lib) { return g_optionalLibraries.handles[static_cast<int>(lib)]; }

void CloseHandle(OptLib lib) {
  if (Handle(lib)) {
    dlclose(Handle(lib));
    Handle(lib) = nullptr;
  }
}

// Opens and looks up `libs`, in their order.
void BindLibraries(std::span<const OptLib> libs, const char* const* files, FILE* out) {
  // GLib and GObject register types and atexit work in their constructors and
  // cannot be unmapped safely: dlclose only drops the reference.
  for (OptLib lib : libs) {
    int i = static_cast<int>(lib);
    g_optionalLibraries.handles[i] = files[i] ? dlopen(files[i], RTLD_LAZY | RTLD_NODELETE) : nullptr;
  }

  if (libs.data() == kToolkit) {
    if (Handle(OptLib::Gtk) && Handle(OptLib::Glib) && Handle(OptLib::Gobject)) {
      g_optionalLibraries.gtkGroup = 1;
    } else {
      CloseHandle(OptLib::Gtk);
      CloseHandle(OptLib::Glib);
      CloseHandle(OptLib::Gobject);
    }
  }

  bool missing = false;
  for (OptLib lib : libs) {
    void* handle = Handle(lib);
    if (!handle) continue;
    if (lib == OptLib::Xrandr) g_optionalLibraries.xrandr = 1;
    for (int s = 0; s < OPT_SLOT_COUNT; ++s) {
      if (kSlots[s].lib != lib) continue;
      void* fn = dlsym(handle, kSlots[s].name);
      g_optionalLibraries.slots[s] = fn;
      if (fn) continue;
      if (lib == OptLib::Xrandr) {
        g_optionalLibraries.xrandr = 0;
      } else if (!kSlots[s].optional) {
        fprintf(out, "WARNING: Library function %s not found in %s!\n", kSlots[s].name, GroupName(lib));
        missing = true;
      }
    }
  }
  if (missing) fprintf(out, "WARNING: Could not import all symbols -- Quazelite might crash!\n");
  fflush(out);
}

}  // namespace

void BindOptionalLibraries(const char* const* files, FILE* out, bool deferred) {
  if (!files) files = kOptionalLibraryFiles;
  if (!out) out = stdout;
  g_optionalLibraries = OptionalLibraries{};
  g_deferred = DeferredBinding{};
  if (!deferred) {
    BindLibraries(kToolkit, files, out);
    BindLibraries(kOthers, files, out);
    return;
  }
  for (OptLib lib : kOthers) g_deferred.pending[static_cast<int>(lib)] = true;
  g_deferred.toolkit = true;
  for (int i = 0; i < kOptLibCount; ++i) g_deferred.files[i] = files[i];
  g_deferred.out = out;
}

void BindToolkitLibraries() {
  if (!g_deferred.toolkit) return;
  g_deferred.toolkit = false;
  BindLibraries(kToolkit, g_deferred.files, g_deferred.out);
}

void BindDeferredLibrary(OptLib lib) {
  bool& pending = g_deferred.pending[static_cast<int>(lib)];
  if (!pending) return;
  pending = false;
  const OptLib one[] = {lib};
  BindLibraries(one, g_deferred.files, g_deferred.out);
}

void UnbindOptionalLibraries() {
  for (OptLib lib : {OptLib::Gtk, OptLib::Glib, OptLib::Gobject, OptLib::Alsa, OptLib::Xfixes,
                     OptLib::Xcursor, OptLib::Pango, OptLib::Xss, OptLib::Xxf86vm, OptLib::Xrandr}) {
    CloseHandle(lib);
  }
  g_optionalLibraries = OptionalLibraries{};
  g_deferred = DeferredBinding{};
}

#define QZ_GTYPE_TRAMPOLINE(Fn, slot) \
  unsigned long Fn() { return OptFunction<unsigned long (*)()>(slot)(); }
QZ_GTYPE_TRAMPOLINE(GtkDialogGetType, OPT_gtk_dialog_get_type)
QZ_GTYPE_TRAMPOLINE(GtkWindowGetType, OPT_gtk_window_get_type)
QZ_GTYPE_TRAMPOLINE(GtkLabelGetType, OPT_gtk_label_get_type)
QZ_GTYPE_TRAMPOLINE(GtkMiscGetType, OPT_gtk_misc_get_type)
QZ_GTYPE_TRAMPOLINE(GtkEntryGetType, OPT_gtk_entry_get_type)
QZ_GTYPE_TRAMPOLINE(GtkFileChooserGetType, OPT_gtk_file_chooser_get_type)
QZ_GTYPE_TRAMPOLINE(GtkBoxGetType, OPT_gtk_box_get_type)
QZ_GTYPE_TRAMPOLINE(GtkContainerGetType, OPT_gtk_container_get_type)
QZ_GTYPE_TRAMPOLINE(GtkEditableGetType, OPT_gtk_editable_get_type)
QZ_GTYPE_TRAMPOLINE(GtkColorSelectionDialogGetType, OPT_gtk_color_selection_dialog_get_type)
QZ_GTYPE_TRAMPOLINE(GtkColorSelectionGetType, OPT_gtk_color_selection_get_type)
QZ_GTYPE_TRAMPOLINE(GtkScrolledWindowGetType, OPT_gtk_scrolled_window_get_type)
QZ_GTYPE_TRAMPOLINE(GtkTreeViewGetType, OPT_gtk_tree_view_get_type)
QZ_GTYPE_TRAMPOLINE(GtkTreeModelGetType, OPT_gtk_tree_model_get_type)
QZ_GTYPE_TRAMPOLINE(GtkListStoreGetType, OPT_gtk_list_store_get_type)
QZ_GTYPE_TRAMPOLINE(GtkFontSelectionDialogGetType, OPT_gtk_font_selection_dialog_get_type)
#undef QZ_GTYPE_TRAMPOLINE

void* GTypeCheckInstanceCast(void* instance, unsigned long type) {
  return OptFunction<void* (*)(void*, unsigned long)>(OPT_g_type_check_instance_cast)(instance, type);
}

}  // namespace qz
