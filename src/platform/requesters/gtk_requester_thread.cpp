// The GTK requester thread and its dialogs. GTK is reached only through the
// optional-library slot table; the few GTK and GDK types the dialogs need
// are declared here by their C layout.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "platform/linux/text_encoding.h"
#include "platform/linux/thread.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/requesters/gtk_thread_state.h"
#include "platform/x11/platform_globals.h"

namespace qz {

namespace {

using GtkWidget = void;
using gboolean = int;
using GType = unsigned long;

// GTK reads and writes this through a pointer, so order and widths of the fields must stay as they
// are. Each colour channel has 16 bits, while the request block's colours have 8 per channel.
struct GdkColor {
  std::uint32_t pixel;
  std::uint16_t red, green, blue;
};
// Lives on the stack here and is filled in by GTK, so it needs the full size even though the code
// never looks at its fields.
struct GtkTreeIter {
  int stamp;
  void* userData;
  void* userData2;
  void* userData3;
};

// GTK's own response ids are negative. The ids the dialogs give their own buttons start at 0, so
// the two cannot collide.
constexpr int kResponseNone = -1;
constexpr int kResponseAccept = -3;
constexpr int kResponseDeleteEvent = -4;
constexpr int kResponseOk = -5;
constexpr int kResponseCancel = -6;
constexpr int kResponseApply = -10;
// GLib builds a fundamental type's id by shifting its number left by two bits, so the string type
// is 64.
constexpr GType kGTypeString = 16 << 2;
constexpr int kIconSizeDialog = 6;
constexpr int kPolicyAutomatic = 1;
constexpr int kPolicyNever = 2;
// Used together, these make GLib find a handler by its function and its data pointer.
constexpr unsigned kSignalMatchFunc = 8, kSignalMatchData = 16;

template <typename Fn>
Fn Slot(OptSlot slot) {
  return OptFunction<Fn>(slot);
}

// Fetches a slot as the function type spelled out at the call. The cast checks nothing, so that
// type must match the C signature, and a function that was not found comes back as null.
#define GTK(name, type) Slot<type>(OPT_##name)

using FnVoidPtr = void (*)(void*);
using FnNew = GtkWidget* (*)();

// ---- Text conversion ------------------------------------------------------

using ConvertFn = char* (*)(const char*, long, const char*, const char*, unsigned long*, unsigned long*,
                            void**);

// Converts between the player's text and GTK's; null counts as an empty string. In UTF-8 mode both
// sides agree and the text is just duplicated, but still with g_malloc, so that callers can
// release either result with g_free. The result is null when memory runs out or g_convert cannot
// convert the text.
char* ConvertText(const char* text, const char* to, const char* from) {
  if (!text) text = "";
  if (TextMode.load() == kTextUtf8) {
    auto gMalloc = GTK(g_malloc, void* (*)(unsigned long));
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(gMalloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
  }
  return GTK(g_convert, ConvertFn)(text, -1, to, from, nullptr, nullptr, nullptr);
}

// Released with g_free.
char* ToGtkText(const char* text) { return ConvertText(text, "UTF-8", "ISO-8859-1"); }
char* FromGtkText(const char* text) { return ConvertText(text, "ISO-8859-1", "UTF-8"); }

// Accepts null, so callers can pass on the result of a failed conversion without testing it.
void GFree(void* p) {
  if (p) GTK(g_free, FnVoidPtr)(p);
}

// Holds a converted string for the length of a scope. The pointer from get must not outlive the
// object, and a failed conversion reads as an empty string.
struct GText {
  char* text;
  explicit GText(const char* t) : text(ToGtkText(t)) {}
  ~GText() { GFree(text); }
  const char* get() const { return text ? text : ""; }
};

// Text that leaves this thread is copied into MemAlloc memory, because the receiving side releases
// it with MemFree and not with g_free.
char* MemCopy(const char* text) {
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemAlloc(n, 0));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// ---- Parent window ----------------------------------------------------------

// A connection of the requester thread's own for the transient hint: the
// script thread's connections belong to the script thread.
::Display* g_hintDisplay = nullptr;

// Runs once the dialog is on screen, since only then is there an X window to mark as belonging to
// the player's window. Returning 0 lets GTK go on handling the event.
gboolean OnMapEvent(GtkWidget*, void* event, void*) {
  unsigned long parent = g_requesterState.parentWindow;
  if (!parent || !event) return 0;
  void* gdkWindow = nullptr;
  // A GDK event starts with its type, padded to pointer size, followed by the window pointer. With
  // 8-byte pointers the window is therefore read at offset 8.
  std::memcpy(&gdkWindow, static_cast<char*>(event) + sizeof(void*), sizeof gdkWindow);
  if (!gdkWindow) return 0;
  unsigned long xid = GTK(gdk_x11_drawable_get_xid, unsigned long (*)(void*))(gdkWindow);
  // Opened at the first need and kept for later dialogs; RequesterThread closes it when it ends.
  if (!g_hintDisplay) g_hintDisplay = XOpenDisplay(g_requesterState.parentDisplayName);
  if (g_hintDisplay) {
    XSetTransientForHint(g_hintDisplay, xid, parent);
    XFlush(g_hintDisplay);
  }
  return 0;
}

using ConnectFn = unsigned long (*)(void*, const char*, void*, void*, void*, int);

// The handler travels as a plain pointer, so its parameters must fit the signal by hand. There is
// no clean-up function for the data, which has to stay valid as long as the widget can emit.
void Connect(void* widget, const char* signal, void* handler, void* data) {
  GTK(g_signal_connect_data, ConnectFn)(widget, signal, handler, data, nullptr, 0);
}

// ---- Dialog helpers ---------------------------------------------------------

void PrepareDialog(GtkWidget* dialog, const char* title, bool resizable) {
  GText t(title);
  GTK(gtk_window_set_title, void (*)(void*, const char*))(dialog, t.get());
  // Affects GTK's own windows; the script thread is held back separately, by waiting in
  // RunRequest.
  GTK(gtk_window_set_modal, void (*)(void*, gboolean))(dialog, 1);
  if (!resizable) GTK(gtk_window_set_resizable, void (*)(void*, gboolean))(dialog, 0);
  // Must be connected before the dialog is shown, or the map event would be missed.
  if (g_requesterState.parentWindow)
    Connect(dialog, "map-event", reinterpret_cast<void*>(&OnMapEvent), nullptr);
}

// Tests its slot because this function may be absent; NewDialog then gives up on the dialog.
GtkWidget* ContentArea(GtkWidget* dialog) {
  auto get = GTK(gtk_dialog_get_content_area, GtkWidget * (*)(void*));
  return get ? get(dialog) : nullptr;
}
GtkWidget* ActionArea(GtkWidget* dialog) {
  auto get = GTK(gtk_dialog_get_action_area, GtkWidget * (*)(void*));
  return get ? get(dialog) : nullptr;
}

void BorderWidth(GtkWidget* w, int width) {
  GTK(gtk_container_set_border_width, void (*)(void*, unsigned))(w, static_cast<unsigned>(width));
}
void PackStart(GtkWidget* box, GtkWidget* child, gboolean expand, gboolean fill) {
  GTK(gtk_box_pack_start, void (*)(void*, void*, gboolean, gboolean, unsigned))(box, child, expand, fill, 0);
}
GtkWidget* HBox() { return GTK(gtk_hbox_new, GtkWidget * (*)(gboolean, int))(0, 12); }
GtkWidget* VBox() { return GTK(gtk_vbox_new, GtkWidget * (*)(gboolean, int))(0, 12); }

GtkWidget* Label(const char* text) {
  GText t(text);
  GtkWidget* label = GTK(gtk_label_new, GtkWidget * (*)(const char*))(t.get());
  GTK(gtk_misc_set_alignment, void (*)(void*, float, float))(label, 0.0f, 0.5f);
  GTK(gtk_label_set_line_wrap, void (*)(void*, gboolean))(label, 0);
  return label;
}

// A dialog with the standard layout; null when it could not be made or when
// this GTK offers no way to its content area.
GtkWidget* NewDialog(const char* title, GtkWidget** content) {
  GtkWidget* dialog = GTK(gtk_dialog_new, FnNew)();
  if (!dialog) return nullptr;
  *content = ContentArea(dialog);
  if (!*content) {
    // The caller gets null and could not destroy the half-made dialog itself.
    GTK(gtk_widget_destroy, FnVoidPtr)(dialog);
    return nullptr;
  }
  PrepareDialog(dialog, title, false);
  BorderWidth(dialog, 5);
  BorderWidth(*content, 5);
  GTK(gtk_box_set_spacing, void (*)(void*, int))(*content, 14);
  // Only the spacing depends on the action area, so doing without it is harmless to the dialog.
  if (GtkWidget* action = ActionArea(dialog)) GTK(gtk_box_set_spacing, void (*)(void*, int))(action, 6);
  return dialog;
}

// The text is a label or the name of a GTK stock item such as "gtk-ok". The id is what RunDialog
// returns when the button is pressed.
GtkWidget* AddButton(GtkWidget* dialog, const char* text, int id) {
  return GTK(gtk_dialog_add_button, GtkWidget * (*)(void*, const char*, int))(dialog, text, id);
}
// A stop request reaches a dialog that is up through this timer of the
// thread's main loop, which answers it as if it had been closed.
struct StopWatch {
  GtkWidget* dialog;
  // Tells RunDialog that the timer has already removed itself.
  bool fired;
};

gboolean AnswerStop(void* data) {
  auto* watch = static_cast<StopWatch*>(data);
  // Returning 1 keeps the timer going, so the stop flag is looked at again 50 milliseconds later.
  if (!g_platform.requesterStop.load()) return 1;
  watch->fired = true;
  GTK(gtk_dialog_response, void (*)(void*, int))(watch->dialog, kResponseDeleteEvent);
  return 0;  // removes the timer
}

// Shows the dialog and blocks in GTK's nested main loop until it is answered, returning the
// response id. The dialog still exists afterwards, so the caller can read its widgets and must
// then destroy it.
int RunDialog(GtkWidget* dialog) {
  GTK(gtk_widget_show_all, FnVoidPtr)(dialog);
  using TimeoutFn = gboolean (*)(void*);
  auto timeoutAdd = GTK(g_timeout_add, unsigned (*)(unsigned, TimeoutFn, void*));
  auto sourceRemove = GTK(g_source_remove, gboolean(*)(unsigned));
  // On the stack although the timer points to it: before this function returns, the timer has
  // either fired and gone or been removed.
  StopWatch watch{dialog, false};
  unsigned timer = 0;
  // All three functions are needed to watch for a stop. If one is missing the dialog runs without
  // the timer, and a stop waits until the user answers.
  if (timeoutAdd && sourceRemove && GTK(gtk_dialog_response, void (*)(void*, int)))
    timer = timeoutAdd(50, &AnswerStop, &watch);
  int response = GTK(gtk_dialog_run, int (*)(void*))(dialog);
  // A fired timer is gone already, and removing it again would name a source that no longer
  // exists.
  if (timer && !watch.fired) sourceRemove(timer);
  return response;
}
void Destroy(GtkWidget* w) { GTK(gtk_widget_destroy, FnVoidPtr)(w); }

// Keeps empty parts: "a||b" gives "a", "" and "b", and null gives one empty part. Both callers
// skip the empty ones.
std::vector<std::string> SplitBar(const char* text) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = text ? text : "";; ++p) {
    if (*p == '|' || *p == '\0') {
      parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  return parts;
}

// ---- The dialogs --------------------------------------------------------------

int SystemDialog(RequestBlock& r) {
  GtkWidget* content;
  GtkWidget* dialog = NewDialog(r.title, &content);
  if (!dialog) return -1;
  // In each set the last button has id 0, the same as closing the window. Sets 0 to 3 use stock
  // buttons and any other value takes the texts of the request.
  switch (r.buttonSet) {
    case 0:
      AddButton(dialog, "gtk-ok", 1);
      AddButton(dialog, "gtk-cancel", 0);
      break;
    case 1:
      AddButton(dialog, "gtk-yes", 1);
      AddButton(dialog, "gtk-no", 0);
      break;
    case 2:
      AddButton(dialog, "gtk-yes", 1);
      AddButton(dialog, "gtk-no", 2);
      AddButton(dialog, "gtk-cancel", 0);
      break;
    case 3: AddButton(dialog, "gtk-ok", 0); break;
    default: {
      std::vector<std::string> texts;
      // Empty texts are dropped before numbering, so the numbers count the buttons the user sees.
      for (const std::string& t : SplitBar(r.buttons))
        if (!t.empty()) texts.push_back(t);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        GText t(texts[i].c_str());
        // "Retry|Skip|Quit" gives the ids 1, 2 and 0, the same answers as the console version.
        AddButton(dialog, t.get(), i + 1 == texts.size() ? 0 : static_cast<int>(i + 1));
      }
      break;
    }
  }
  GtkWidget* hbox = HBox();
  static const char* const kIcons[] = {nullptr, "gtk-dialog-info", "gtk-dialog-error", "gtk-dialog-warning",
                                       "gtk-dialog-question"};
  // Icons 1 to 4 index the table; any other value shows the text alone.
  if (r.icon >= 1 && r.icon <= 4) {
    GtkWidget* image =
        GTK(gtk_image_new_from_stock, GtkWidget * (*)(const char*, int))(kIcons[r.icon], kIconSizeDialog);
    GTK(gtk_misc_set_alignment, void (*)(void*, float, float))(image, 0.5f, 0.0f);
    PackStart(hbox, image, 0, 0);
  }
  PackStart(hbox, Label(r.body), 1, 1);
  PackStart(content, hbox, 1, 1);
  int response = RunDialog(dialog);
  Destroy(dialog);
  // Closing the window or a stop gives a negative response, which becomes 0. That leaves -1 free
  // to say that the dialog could not be made.
  return (response == kResponseDeleteEvent || response == kResponseNone || response < 0) ? 0 : response;
}

using ChooserNewFn = GtkWidget* (*)(const char*, void*, int, const char*, ...);

// Returns 1 with folder and names in the request block, 0 on cancel and -1 when there was no
// dialog or the choice could not be copied.
int FileDialog(RequestBlock& r) {
  GText title(r.title);
  // Action 1 is GTK's save chooser and 0 its open chooser. The buttons follow as pairs of text and
  // response id, and the null pointer ends that open-ended list.
  GtkWidget* dialog =
      r.save
          ? GTK(gtk_file_chooser_dialog_new, ChooserNewFn)(
                title.get(), nullptr, 1, "gtk-cancel", kResponseCancel, "gtk-save", kResponseAccept, nullptr)
          : GTK(gtk_file_chooser_dialog_new, ChooserNewFn)(
                title.get(), nullptr, 0, "gtk-cancel", kResponseCancel, "gtk-open", kResponseAccept, nullptr);
  if (!dialog) return -1;
  PrepareDialog(dialog, r.title, true);
  // GTK asks about overwriting by itself, so an accepted name needs no further question.
  if (r.save) GTK(gtk_file_chooser_set_do_overwrite_confirmation, void (*)(void*, gboolean))(dialog, 1);
  if (r.multiSelect) GTK(gtk_file_chooser_set_select_multiple, void (*)(void*, gboolean))(dialog, 1);
  if (r.patterns) {
    auto newFilter = GTK(gtk_file_filter_new, FnNew);
    auto setName = GTK(gtk_file_filter_set_name, void (*)(void*, const char*));
    auto addPattern = GTK(gtk_file_filter_add_pattern, void (*)(void*, const char*));
    auto addFilter = GTK(gtk_file_chooser_add_filter, void (*)(void*, void*));
    // Offers two filters, one for all files and one for the wanted patterns, and makes the second
    // the active one.
    void* all = newFilter();
    GText allName(GetCatalogText(517));
    setName(all, allName.get());
    addPattern(all, "*");
    addPattern(all, "*.*");
    addFilter(dialog, all);
    void* some = newFilter();
    GText someName(GetCatalogText(518));
    setName(some, someName.get());
    for (std::string ext : SplitBar(r.patterns)) {
      // Extensions come with or without their dot: ".png|jpg" adds "*.png" and "*.jpg".
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      if (ext.empty()) continue;
      addPattern(some, ("*." + ext).c_str());
    }
    addFilter(dialog, some);
    GTK(gtk_file_chooser_set_filter, void (*)(void*, void*))(dialog, some);
  }
  std::string initial = r.folder ? r.folder : "";
  if (r.file && *r.file) {
    // Adds the slash between folder and file if it is missing: "/home" and "a.txt" give
    // "/home/a.txt". Without a file the folder alone is used.
    if (!initial.empty() && initial.back() != '/') initial += '/';
    initial += r.file;
  }
  if (initial.size() > 1023) initial.resize(1023);
  if (!initial.empty()) {
    GText t(initial.c_str());
    GTK(gtk_file_chooser_set_filename, gboolean(*)(void*, const char*))(dialog, t.get());
  }
  int response = RunDialog(dialog);
  int result = 0;
  if (response == kResponseAccept) {
    // Accepted, but a failure until the names have been copied. This keeps a failed conversion or
    // allocation apart from a cancel.
    result = -1;
    std::vector<std::string> chosen;
    if (r.multiSelect) {
      // Mirrors the start of GLib's list node, which is all the walk below needs.
      struct GSList {
        void* data;
        GSList* next;
      };
      GSList* list = GTK(gtk_file_chooser_get_filenames, GSList * (*)(void*))(dialog);
      for (GSList* n = list; n; n = n->next) {
        // Both the converted name and GTK's original are released in each round; a name that
        // cannot be converted is left out. The nodes themselves go after the loop, since the loop
        // still follows their links.
        char* back = FromGtkText(static_cast<const char*>(n->data));
        if (back) chosen.emplace_back(back);
        GFree(back);
        GFree(n->data);
      }
      if (list) GTK(g_slist_free, FnVoidPtr)(list);
    } else {
      char* name = GTK(gtk_file_chooser_get_filename, char* (*)(void*))(dialog);
      if (name) {
        char* back = FromGtkText(name);
        if (back) chosen.emplace_back(back);
        GFree(back);
        GFree(name);
      }
    }
    if (!chosen.empty()) {
      // The folder comes from the first file and keeps its slash: "/home/a.txt" gives "/home/".
      // Without a slash, rfind returns npos, adding 1 wraps to 0 and the folder is empty.
      std::string folder = chosen[0].substr(0, chosen[0].rfind('/') + 1);
      std::string names;
      for (const std::string& c : chosen) {
        // Each name keeps its own terminator. "a.txt" and "b.txt" make 12 bytes, and the
        // allocation below adds a thirteenth to end the list.
        names += c.substr(c.rfind('/') + 1);
        names += '\0';
      }
      MemPtr<char[]> folderCopy{MemCopy(folder.c_str())};
      auto namesCopy = MemAllocPtr<char[]>(names.size() + 1, 1);
      // The request block gets both buffers or neither; a single one is released by its owner.
      if (folderCopy && namesCopy) {
        std::memcpy(namesCopy.get(), names.data(), names.size());
        r.resultFolder = folderCopy.release();
        r.resultNames = namesCopy.release();
        r.resultCount = static_cast<int>(chosen.size());
        result = 1;
      }
    }
  }
  Destroy(dialog);
  return result;
}

int PathDialog(RequestBlock& r) {
  GText title(r.title);
  // Action 2 picks an existing folder, while 3 is GTK's chooser for creating one, used when the
  // request is to save.
  GtkWidget* dialog =
      GTK(gtk_file_chooser_dialog_new, ChooserNewFn)(title.get(), nullptr, r.save ? 3 : 2, "gtk-cancel",
                                                     kResponseCancel, "gtk-open", kResponseAccept, nullptr);
  if (!dialog) return -1;
  PrepareDialog(dialog, r.title, true);
  // With no folder given, GTK chooses where to start.
  if (r.folder && *r.folder) {
    GText t(r.folder);
    GTK(gtk_file_chooser_set_current_folder, gboolean(*)(void*, const char*))(dialog, t.get());
  }
  int result = 0;
  if (RunDialog(dialog) == kResponseAccept) {
    char* name = GTK(gtk_file_chooser_get_filename, char* (*)(void*))(dialog);
    char* back = name ? FromGtkText(name) : nullptr;
    // Copied before both GTK strings are released; the copy in the request block goes to
    // NativePathRequest.
    r.resultFolder = back ? MemCopy(back) : nullptr;
    result = r.resultFolder ? 1 : -1;
    GFree(back);
    GFree(name);
  }
  Destroy(dialog);
  return result;
}

// Numbers-only entries: keep 0-9, "-" and "." and insert them with this
// handler blocked, then stop the signal's own insertion.
void OnInsertText(void* editable, const char* text, int length, int* position, void* data) {
  // Pasted text passes through here as well: "1a-2" keeps "1-2".
  std::string kept;
  for (int i = 0; i < length && text[i]; ++i)
    if ((text[i] >= '0' && text[i] <= '9') || text[i] == '-' || text[i] == '.') kept += text[i];
  using MatchFn = unsigned (*)(void*, unsigned, unsigned, unsigned, void*, void*, void*);
  void* self = reinterpret_cast<void*>(&OnInsertText);
  // The insertion below emits the same signal, and without the block this handler would call
  // itself again. The match includes the data pointer, so block and unblock must name the same one
  // that Connect was given.
  GTK(g_signal_handlers_block_matched, MatchFn)
  (editable, kSignalMatchFunc | kSignalMatchData, 0, 0, nullptr, self, data);
  if (!kept.empty()) GTK(gtk_editable_insert_text, void (*)(void*, const char*, int, int*))
  (editable, kept.c_str(), static_cast<int>(kept.size()), position);
  GTK(g_signal_handlers_unblock_matched, MatchFn)
  (editable, kSignalMatchFunc | kSignalMatchData, 0, 0, nullptr, self, data);
  // Runs even when nothing was kept, since otherwise GTK would go on to insert the unfiltered
  // text.
  GTK(g_signal_stop_emission_by_name, void (*)(void*, const char*))(editable, "insert_text");
}

int StringDialog(RequestBlock& r) {
  // Cleared at the start, so every way out but success leaves the caller's pointer null.
  if (r.stringResult) *r.stringResult = nullptr;
  GtkWidget* content;
  GtkWidget* dialog = NewDialog(r.title, &content);
  if (!dialog) return -1;
  AddButton(dialog, "gtk-ok", 1);
  AddButton(dialog, "gtk-cancel", 0);
  GTK(gtk_dialog_set_default_response, void (*)(void*, int))(dialog, 1);
  GtkWidget* vbox = VBox();
  PackStart(vbox, Label(r.body), 0, 0);
  GtkWidget* entry = GTK(gtk_entry_new, FnNew)();
  // Zero or less leaves the entry without a limit, as in the console prompt.
  if (r.maxLength > 0) GTK(gtk_entry_set_max_length, void (*)(void*, int))(entry, r.maxLength);
  if (r.hidden) GTK(gtk_entry_set_visibility, void (*)(void*, gboolean))(entry, 0);
  // In a string request the button set carries the input mode, and 3 means numbers only.
  // Connecting before the default text is set puts that text through the filter too.
  if (r.buttonSet == 3) Connect(entry, "insert_text", reinterpret_cast<void*>(&OnInsertText), nullptr);
  {
    GText t(r.defaultText);
    GTK(gtk_entry_set_text, void (*)(void*, const char*))(entry, t.get());
  }
  PackStart(vbox, entry, 0, 0);
  PackStart(content, vbox, 1, 1);
  int result = 0;
  if (RunDialog(dialog) == 1) {
    // The text belongs to the entry, so it must be converted and copied before the dialog is
    // destroyed.
    const char* text = GTK(gtk_entry_get_text, const char* (*)(void*))(entry);
    char* back = FromGtkText(text);
    MemPtr<char[]> copy{back ? MemCopy(back) : nullptr};
    GFree(back);
    if (copy) {
      // Ownership passes to the caller here. Without a place to put it, the copy is released at
      // the end of the scope.
      if (r.stringResult) *r.stringResult = copy.release();
      result = 1;
    } else {
      result = -1;
    }
  }
  Destroy(dialog);
  return result;
}

// Returns 1 with the chosen row in resultIndex, counted from 0. Pressing OK with no row selected
// gives 0, just like a cancel.
int ListDialog(RequestBlock& r) {
  r.resultIndex = -1;
  GtkWidget* content;
  GtkWidget* dialog = NewDialog(r.title, &content);
  if (!dialog) return -1;
  AddButton(dialog, "gtk-ok", 1);
  AddButton(dialog, "gtk-cancel", 0);
  GTK(gtk_dialog_set_default_response, void (*)(void*, int))(dialog, 1);
  GtkWidget* vbox = VBox();
  PackStart(vbox, Label(r.body), 0, 0);
  GtkWidget* scrolled = GTK(gtk_scrolled_window_new, GtkWidget * (*)(void*, void*))(nullptr, nullptr);
  GTK(gtk_scrolled_window_set_policy, void (*)(void*, int, int))(scrolled, kPolicyNever, kPolicyAutomatic);
  GTK(gtk_widget_set_size_request, void (*)(void*, int, int))(scrolled, 250, 200);
  GtkWidget* view = GTK(gtk_tree_view_new, FnNew)();
  GTK(gtk_tree_view_set_headers_visible, void (*)(void*, gboolean))(view, 0);
  // The column shows its text as Pango markup, which is why each entry is escaped below: a bare
  // "&" in an entry would otherwise be read as the start of an entity.
  void* renderer = GTK(gtk_cell_renderer_text_new, FnNew)();
  void* column = GTK(gtk_tree_view_column_new_with_attributes, void* (*)(const char*, void*, ...))(
      "unnamed", renderer, "markup", 0, nullptr);
  GTK(gtk_tree_view_append_column, int (*)(void*, void*))(view, column);
  GType types[1] = {kGTypeString};
  void* store = GTK(gtk_list_store_newv, void* (*)(int, GType*))(1, types);
  int count = 0;
  // The count serves as the insert position, which keeps the rows in the order of the entries, and
  // afterwards as the limit for the initial index.
  for (const char* e = r.entries ? r.entries : ""; *e; e += std::strlen(e) + 1, ++count) {
    GText t(e);
    char* escaped = GTK(g_markup_escape_text, char* (*)(const char*, long))(t.get(), -1);
    GtkTreeIter iter{};
    GTK(gtk_list_store_insert, void (*)(void*, GtkTreeIter*, int))(store, &iter, count);
    // Column 0 gets the text and -1 ends the list of columns. The store keeps its own copy, so the
    // escaped string can be released at once.
    GTK(gtk_list_store_set, void (*)(void*, GtkTreeIter*, ...))(store, &iter, 0, escaped, -1);
    GFree(escaped);
  }
  GTK(gtk_tree_view_set_model, void (*)(void*, void*))(view, store);
  // The view holds a reference of its own by now; giving up this one lets the store go away
  // together with the view.
  GTK(g_object_unref, FnVoidPtr)(store);
  void* selection = GTK(gtk_tree_view_get_selection, void* (*)(void*))(view);
  if (r.initialIndex >= 0 && r.initialIndex < count) {
    void* path = GTK(gtk_tree_path_new_from_indices, void* (*)(int, ...))(r.initialIndex, -1);
    GTK(gtk_tree_selection_select_path, void (*)(void*, void*))(selection, path);
    GTK(gtk_tree_view_scroll_to_cell, void (*)(void*, void*, void*, gboolean, float, float))
    (view, path, nullptr, 0, 0.0f, 0.0f);
    GTK(gtk_tree_path_free, FnVoidPtr)(path);
  } else {
    // An initial index outside the list, such as -1, starts with no row selected.
    GTK(gtk_tree_selection_unselect_all, FnVoidPtr)(selection);
  }
  GTK(gtk_container_add, void (*)(void*, void*))(scrolled, view);
  PackStart(vbox, scrolled, 1, 1);
  PackStart(content, vbox, 1, 1);
  if (RunDialog(dialog) == 1) {
    void* model = nullptr;
    GtkTreeIter iter{};
    if (GTK(gtk_tree_selection_get_selected, gboolean(*)(void*, void**, GtkTreeIter*))(selection, &model,
                                                                                       &iter)) {
      void* path = GTK(gtk_tree_model_get_path, void* (*)(void*, GtkTreeIter*))(model, &iter);
      int* indices = GTK(gtk_tree_path_get_indices, int* (*)(void*))(path);
      // The list is flat, so the first index of the path is the row number. It belongs to the path
      // and has to be read before the path is freed.
      if (indices) r.resultIndex = indices[0];
      GTK(gtk_tree_path_free, FnVoidPtr)(path);
    }
  }
  Destroy(dialog);
  return r.resultIndex >= 0 ? 1 : 0;
}

int FontDialog(RequestBlock& r) {
  FontRequestResult* out = r.fontResult;
  if (out) std::memset(out, 0, sizeof *out);
  // The result is read through Pango; without it the dialog is of no use.
  if (!OptLibHandle(OptLib::Pango)) return -1;
  GText title(r.title);
  GtkWidget* dialog = GTK(gtk_font_selection_dialog_new, GtkWidget * (*)(const char*))(title.get());
  if (!dialog) return -1;
  PrepareDialog(dialog, r.title, false);
  if (r.fontFamily && *r.fontFamily) {
    // GTK takes family and size as one string: "Sans" and 12 become "Sans 12".
    std::string name = std::string(r.fontFamily) + " " + std::to_string(r.fontSize);
    GText t(name.c_str());
    GTK(gtk_font_selection_dialog_set_font_name, gboolean(*)(void*, const char*))(dialog, t.get());
  }
  int response = RunDialog(dialog);
  int result = 0;
  if ((response == kResponseApply || response == kResponseOk) && out) {
    char* name = GTK(gtk_font_selection_dialog_get_font_name, char* (*)(void*))(dialog);
    if (name) {
      void* desc = GTK(pango_font_description_from_string, void* (*)(const char*))(name);
      // The family string belongs to the description, so it is converted and copied before the
      // description is freed.
      const char* family = GTK(pango_font_description_get_family, const char* (*)(void*))(desc);
      char* back = FromGtkText(family ? family : "");
      std::snprintf(out->family, sizeof out->family, "%s", back ? back : "");
      GFree(back);
      int style = GTK(pango_font_description_get_style, int (*)(void*))(desc);
      out->slant = style == 1 ? 110 : style == 2 ? 100 : 0;  // PANGO_STYLE_OBLIQUE 1, ITALIC 2
      out->weight = FontWeightFromPango(GTK(pango_font_description_get_weight, int (*)(void*))(desc));
      // The size is the number after the last blank: "Sans Bold 12" gives 12. A fraction is cut
      // off, so "Sans 10.5" gives 10.
      const char* blank = std::strrchr(name, ' ');
      out->size = blank ? std::atoi(blank + 1) : 0;
      // Works from the slant and weight, so it has to follow both assignments.
      SetFontStyleFlags(out);
      GTK(pango_font_description_free, FnVoidPtr)(desc);
      GFree(name);
      result = 1;
    }
  }
  Destroy(dialog);
  return result;
}

int ColourDialog(RequestBlock& r) {
  GText title(r.title);
  GtkWidget* dialog = GTK(gtk_color_selection_dialog_new, GtkWidget * (*)(const char*))(title.get());
  if (!dialog) return -1;
  auto getSel = GTK(gtk_color_selection_dialog_get_color_selection, void* (*)(void*));
  // This accessor may be missing from the GTK in use, and without it the chosen colour could not
  // be read.
  if (!getSel) {
    Destroy(dialog);
    return -1;
  }
  void* selection = getSel(dialog);
  PrepareDialog(dialog, r.title, false);
  // -1 stands for no initial colour and leaves GTK's own default.
  if (r.initialColour != -1) {
    std::uint32_t c = static_cast<std::uint32_t>(r.initialColour);
    // Each 8-bit channel moves to the high byte of a 16-bit one: 0xFF8000 gives red 0xFF00, green
    // 0x8000 and blue 0.
    GdkColor colour{0, static_cast<std::uint16_t>(((c >> 16) & 0xff) * 256),
                    static_cast<std::uint16_t>(((c >> 8) & 0xff) * 256),
                    static_cast<std::uint16_t>((c & 0xff) * 256)};
    GTK(gtk_color_selection_set_current_color, void (*)(void*, const GdkColor*))(selection, &colour);
  }
  int result = 0;
  if (RunDialog(dialog) == kResponseOk) {
    GdkColor colour{};
    GTK(gtk_color_selection_get_current_color, void (*)(void*, GdkColor*))(selection, &colour);
    // Takes the high byte of each channel, the reverse of the step above, so an unchanged colour
    // comes back exactly.
    r.resultColour = static_cast<std::int32_t>(((colour.red >> 8) << 16) | ((colour.green >> 8) << 8) |
                                               (colour.blue >> 8));
    result = 1;
  }
  Destroy(dialog);
  return result;
}

// Runs every dialog, one request at a time, until it is told to stop. Between requests it keeps
// GTK's event handling going and polls the request code.
void* RequesterThread(void*) {
  GTK(g_main_loop_new, void* (*)(void*, gboolean))(nullptr, 0);
  auto iterate = GTK(g_main_context_iteration, gboolean(*)(void*, gboolean));
  // Seen between requests. While a dialog is up, AnswerStop closes it instead, and that request is
  // still answered before the loop ends.
  while (!g_platform.requesterStop.load()) {
    iterate(nullptr, 0);
    RequestBlock& r = g_requestBlock;
    int code = r.code.load(std::memory_order_acquire);
    int result;
    switch (code) {
      case kRequestSystem: result = SystemDialog(r); break;
      case kRequestFile: result = FileDialog(r); break;
      case kRequestPath: result = PathDialog(r); break;
      case kRequestString: result = StringDialog(r); break;
      case kRequestList: result = ListDialog(r); break;
      case kRequestFont: result = FontDialog(r); break;
      case kRequestColor: result = ColourDialog(r); break;
      // With no request waiting, it sleeps 20 milliseconds and starts the next round, without
      // reaching the store that would mark a request as done.
      default: usleep(20000); continue;
    }
    r.result = result;
    // Let the dialog's destruction reach the server before the script
    // thread carries on.
    while (iterate(nullptr, 0)) {}
    // The release store comes last: once the waiting thread sees the idle code it reads the
    // results and may fill the block anew, so nothing here may touch the block after this.
    r.code.store(kRequestIdle, std::memory_order_release);
  }
  if (g_hintDisplay) {
    XCloseDisplay(g_hintDisplay);
    g_hintDisplay = nullptr;
  }
  // The last word on the request block: a request handed over from now on
  // is answered by its own waiter.
  g_platform.requesterEnded.store(1, std::memory_order_release);
  return nullptr;
}

}  // namespace

// Translates exact Pango weights. Normal weight 400 and any value not listed, such as 350, become
// 80.
std::int32_t FontWeightFromPango(int w) {
  switch (w) {
    case 100: return 0;
    case 200: return 40;
    case 300: return 50;
    case 380: return 75;
    case 500: return 100;
    case 600: return 180;
    case 700: return 200;
    case 800: return 205;
    case 900: return 210;
    case 1000: return 215;
    default: return 80;
  }
}

// Derives both flags from the weight and slant already stored. Weights 180, 200 and 205 count as
// bold, and slants 100 and 110, for italic and oblique, both count as italic.
void SetFontStyleFlags(FontRequestResult* r) {
  r->bold = (r->weight == 180 || r->weight == 200 || r->weight == 205) ? 1 : 0;
  r->italic = (r->slant == 100 || r->slant == 110) ? 1 : 0;
}

// Expects the toolkit to be bound already, because it calls through the slots without testing
// them. Does nothing and reports success when the thread is running.
bool StartGtkRequesterThread() {
  if (g_platform.haveRequesterThread) return true;
  // Outlives the thread, so a later restart does not initialise GTK again.
  static bool initialised = false;
  if (!initialised) {
    // Has to come before gtk_init, which would otherwise change the locale of the whole process.
    GTK(gtk_disable_setlocale, void (*)())();
    // Static, so that the argument data gtk_init is given by address stays valid after this
    // function returns.
    static int argc = 1;
    static char name[] = "QuazelitePlayer";
    static char* argvStore[] = {name, nullptr};
    static char** argv = argvStore;
    GTK(gtk_init, void (*)(int*, char***))(&argc, &argv);
    initialised = true;
  }
  // Both flags are reset before the thread exists. A stop left over from an earlier thread would
  // end the new one at once, and an old end mark would make RunRequest give up.
  g_platform.requesterStop.store(0);
  g_platform.requesterEnded.store(0);
  ThreadHandle thread = CreateThread(&RequesterThread, nullptr, 0, "requesters");
  // The thread is not marked as present, so the next request can try again.
  if (!thread) return false;
  g_platform.requesterThread = thread;
  g_platform.haveRequesterThread = true;
  return true;
}

}  // namespace qz
