// Command handlers of the requesters and the clipboard. The dialogs are the
// display library's requester front ends; every requester runs inside a
// ModalRequester, which marks the current display and clears its input
// state when the dialog is gone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/font_style_names.h"
#include "base/memory.h"
#include "display/display.h"
#include "libs/system/system.h"
#include "libs/system/system_handlers.h"
#include "libs/system/system_state.h"
#include "runtime/applet_container.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// A flag bit that scripts add to the mode number, so it has to be masked off before the mode is
// compared.
constexpr int kHideIcons = 0x10000;
constexpr int kMultiSelect = 1;
constexpr int kSaveMode = 2;
// The remembered file and folder hold at most this many bytes.
constexpr std::size_t kMemoryLimit = 1023;

// A text over the limit empties the slot instead of being cut, because a shortened path would name
// something else. 1023 bytes are kept, 1024 leave the slot empty, and the requesters treat an
// empty slot as nothing remembered.
void Remember(std::string* slot, const std::string& text) {
  *slot = text.size() <= kMemoryLimit ? text : std::string();
}

// The title argument; an empty one becomes the applet's title.
const char* TitleArg(VmState* state, int index) {
  const char* title = VmCheckString(state, index, nullptr);
  return *title ? title : GetAppletTexts().title;
}

// A given, non-empty string argument, else null.
const char* OptionalText(VmState* state, int index) {
  // An empty string counts as not given, which lets the remembered file or folder step in.
  const char* text = VmOptString(state, index, nullptr, nullptr);
  return text && *text ? text : nullptr;
}

// A slash is added just where one is needed: "/home/a" and "b.txt" give "/home/a/b.txt", and so
// does "/home/a/". A null or empty folder gives the bare name, since a slash there would point at
// the root.
std::string JoinPath(const char* folder, const char* name) {
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// Frees a front end's file answer when it goes out of scope.
struct FileAnswer {
  // Both buffers belong to this object and are freed on every way out, early error returns
  // included. It must not be copied: the copy would hold the same pointers and free them a second
  // time.
  FileRequesterResult r{nullptr, nullptr, 0};
  ~FileAnswer() {
    MemFree(r.folder);
    MemFree(r.files);
  }
};

// Owns the one string a front end hands back, under the same rule against copying. A text still
// null after a successful call means the user gave no answer.
struct TextAnswer {
  char* text = nullptr;
  ~TextAnswer() { MemFree(text); }
};

}  // namespace

void ForgetRequesterMemory() {
  SystemLib().lastFile.clear();
  SystemLib().lastPath.clear();
}

int CmdSystemRequest(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  const char* title = TitleArg(state, 1);
  const char* body = VmCheckString(state, 2, nullptr);
  const char* buttons = VmCheckString(state, 3, nullptr);
  int icon = VmOptSignedInt(state, 4, 0);
  int choice = 0;
  // Declared outside the block so that the ModalRequester is gone before the error is judged and
  // the answer is pushed.
  int err;
  {
    ModalRequester modal;
    err = ShowMessageBox(modal.window(), title, body, buttons, 0, icon, &choice);
  }
  // A dialog that ended with a user abort still answers its button.
  if (err != 0 && err != ERR_USERABORT) return err;
  VmPushNumber(state, choice);
  return 1;
}

int CmdFileRequest(VmState* state) {
  CheckArgCount(state, 1, 5, 0, 0);
  const char* title = TitleArg(state, 1);
  const char* pattern = VmOptString(state, 2, "", nullptr);
  int modeArg = VmOptSignedInt(state, 3, 0);
  // The flag is split from the mode: 0x10001 means multiple selection with hidden icons, and
  // leaves mode 1.
  const bool hideIcons = (modeArg & kHideIcons) != 0;
  const int mode = modeArg & ~kHideIcons;
  // Modes 0, 1 and 2 pass. A negative argument stays negative after the masking and is refused
  // here.
  if (mode < 0 || mode > kSaveMode) return ERR_WRONGUSAGE;
  const char* folder = OptionalText(state, 4);
  const char* file = OptionalText(state, 5);
  // Without a folder or a name the last chosen file is the default.
  std::string lastFolder, lastName;
  // The memory is used when both arguments are missing. A folder given alone is passed on without
  // the remembered name.
  if (!folder && !file && !SystemLib().lastFile.empty()) {
    // Split after the last slash, which stays with the folder: "/home/a/b.txt" has it at 7 and
    // gives "/home/a/" and "b.txt". Without a slash the folder is empty and the whole text is the
    // name.
    std::size_t slash = SystemLib().lastFile.rfind('/');
    lastFolder = slash == std::string::npos ? "" : SystemLib().lastFile.substr(0, slash + 1);
    lastName = SystemLib().lastFile.substr(slash == std::string::npos ? 0 : slash + 1);
    // These pointers refer to the two strings declared outside the block, which therefore have to
    // live until the dialog has returned.
    folder = lastFolder.c_str();
    file = lastName.c_str();
  }
  FileAnswer answer;
  {
    ModalRequester modal;
    if (int err = ShowFileRequester(modal.window(), title, mode, pattern, folder, file, hideIcons ? 1 : 0,
                                    &answer.r))
      return err;
  }
  const bool multi = mode == kMultiSelect;
  // No folder or no names means that nothing was chosen. The answer keeps the shape of a
  // successful one: a table whose entry 0 is the empty end mark for multiple selection, else an
  // empty string. The remembered file stays as it was.
  if (!answer.r.folder || answer.r.count <= 0) {
    if (multi) {
      VmNewTable(state);
      VmPushString(state, "");
      VmRawSetI(state, -2, 0);
    } else {
      VmPushString(state, "");
    }
    return 1;
  }
  std::vector<std::string> paths;
  const char* name = answer.r.files ? answer.r.files : "";
  // The names lie back to back in one block, each ended by a NUL, so the step is the name's length
  // plus one: after "a" at offset 0 the next name starts at 2. Outside multiple selection the
  // first name is enough.
  for (int i = 0; i < answer.r.count; ++i, name += std::strlen(name) + 1) {
    paths.push_back(JoinPath(answer.r.folder, name));
    if (!multi) break;
  }
  // The count was above 0, so there is a first path. In a multiple selection it is the one
  // remembered.
  Remember(&SystemLib().lastFile, paths.front());
  if (!multi) {
    VmPushLString(state, paths.front().data(), paths.front().size());
    return 1;
  }
  VmNewTable(state);
  int index = 0;
  for (const std::string& p : paths) {
    VmPushLString(state, p.data(), p.size());
    VmRawSetI(state, -2, index++);
  }
  // The table starts at index 0 and ends with an empty string: two files fill 0 and 1, and the end
  // mark goes to 2.
  VmPushString(state, "");
  VmRawSetI(state, -2, index);
  return 1;
}

int CmdPathRequest(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  const char* title = TitleArg(state, 1);
  int mode = VmOptSignedInt(state, 2, 0);
  // Folders can be asked for in mode 0 or save mode; multiple selection is refused.
  if (mode != 0 && mode != kSaveMode) return ERR_WRONGUSAGE;
  const char* initial = OptionalText(state, 3);
  // A copy, so that the pointer taken from it stays valid even if the remembered path is changed
  // or cleared while the dialog is open.
  std::string last = SystemLib().lastPath;
  if (!initial && !last.empty()) initial = last.c_str();
  TextAnswer answer;
  {
    ModalRequester modal;
    if (int err = ShowPathRequester(modal.window(), title, mode, initial, 0, &answer.text)) return err;
  }
  // No answer gives an empty string and leaves the remembered path untouched.
  if (!answer.text) {
    VmPushString(state, "");
    return 1;
  }
  Remember(&SystemLib().lastPath, answer.text);
  VmPushString(state, answer.text);
  return 1;
}

int CmdStringRequest(VmState* state) {
  CheckArgCount(state, 2, 6, 0, 0);
  const char* title = TitleArg(state, 1);
  const char* body = VmCheckString(state, 2, nullptr);
  const char* givenDefault = VmOptString(state, 3, nullptr, nullptr);
  int type = VmOptSignedInt(state, 4, 0);
  int maxLength = VmOptSignedInt(state, 5, 0);
  bool password = VmGetTop(state) >= 6 && ScriptTruth(state, 6);
  // Type 0 asks for text and type 3 for a number; no other type is accepted. A maximum length of 0
  // means that the default is not shortened.
  if ((type != 0 && type != 3) || maxLength < 0) return ERR_WRONGUSAGE;
  std::string defaultText = givenDefault ? givenDefault : "";
  if (maxLength > 0 && defaultText.size() > static_cast<std::size_t>(maxLength))
    defaultText.resize(maxLength);
  // The default has been cut by now, so the check sees what the dialog would show: "12.5x" with a
  // maximum of 4 is tested as "12.5" and passes. An empty default is not tested.
  if (type == 3 && !defaultText.empty()) {
    char* end = nullptr;
    std::strtod(defaultText.c_str(), &end);
    // strtod has to use up the whole text. For "abc" it stops at the start and for "12x" at the
    // "x", and both are refused.
    if (end == defaultText.c_str() || *end != '\0') return ERR_WRONGUSAGE;
  }
  TextAnswer answer;
  {
    ModalRequester modal;
    // Null is passed when the script gave no default, which keeps that case apart from an empty
    // default.
    if (int err = ShowStringRequester(modal.window(), title, body, 0, type == 3,
                                      givenDefault ? defaultText.c_str() : nullptr, maxLength, password, 0,
                                      &answer.text))
      return err;
  }
  VmPushString(state, answer.text ? answer.text : "");
  // The second result tells an empty input, answered with 1, from a dialog without an answer,
  // answered with 0.
  VmPushNumber(state, answer.text ? 1 : 0);
  return 2;
}

int CmdListRequest(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  const char* title = TitleArg(state, 1);
  const char* body = VmCheckString(state, 2, nullptr);
  VmCheckTable(state, 3);
  int initial = VmOptSignedInt(state, 4, -1);
  // The entries from index 0 up to the first nil, each ended by a NUL; an
  // empty entry is shown as one blank, an empty name ends the list.
  std::string entries;
  int count = 0;
  for (;; ++count) {
    // Each round pushes one value, and the VmSetTop call with -2 takes it off again, so the stack
    // does not grow with the list.
    VmRawGetI(state, 3, count);
    if (VmType(state, -1) == VM_TNIL) {
      VmSetTop(state, -2);
      break;
    }
    if (!VmIsString(state, -1)) return ERR_WRONGUSAGE;
    const char* entry = VmToLString(state, -1, nullptr);
    // Two NULs in a row end the list, so an empty entry written as it is would hide those after
    // it. The entries "a", "" and "b" become "a", NUL, blank, NUL, "b", NUL, NUL.
    entries += *entry ? entry : " ";
    entries += '\0';
    VmSetTop(state, -2);
  }
  if (count == 0) return ERR_WRONGUSAGE;
  entries += '\0';
  // A start entry outside the list becomes -1, the same as none given: with three entries, 0 to 2
  // are kept and 3 is not.
  if (initial < 0 || initial >= count) initial = -1;
  // Stays -1 if the front end sets no choice, and the script then gets -1.
  int index = -1;
  {
    ModalRequester modal;
    if (int err = ShowListRequester(modal.window(), title, body, entries.data(), initial, 0, &index))
      return err;
  }
  VmPushNumber(state, index);
  return 1;
}

int CmdColorRequest(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const char* title = TitleArg(state, 1);
  std::int32_t initial = VmOptSignedInt(state, 2, -1);
  // Like the list index, this starts at -1, which is the answer when the front end stores no
  // colour.
  std::int32_t colour = -1;
  {
    ModalRequester modal;
    if (int err = ShowColorRequester(modal.window(), title, initial, 0, &colour)) return err;
  }
  VmPushNumber(state, colour);
  return 1;
}

int CmdFontRequest(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  const char* title = TitleArg(state, 1);
  // The default font is "family size" (the size after the last blank).
  std::string family = VmOptString(state, 2, "", nullptr);
  int size = 0;
  std::size_t blank = family.rfind(' ');
  // The last word is a size if it consists of digits alone. "DejaVu Sans 12" gives the family
  // "DejaVu Sans" and size 12; "DejaVu Sans" stays whole with size 0, and so does a name ending in
  // a blank.
  if (blank != std::string::npos && blank + 1 < family.size() &&
      family.find_first_not_of("0123456789", blank + 1) == std::string::npos) {
    size = std::atoi(family.c_str() + blank + 1);
    family.resize(blank);
  }
  int flags = VmOptSignedInt(state, 3, 0);
  FontRequestResult font{};
  {
    ModalRequester modal;
    if (int err = ShowFontRequester(modal.window(), title, family.c_str(), size, flags, &font)) return err;
  }
  std::string name = font.family;
  if (!name.empty()) {
    // Weight 80 and slant 0 add no word to the name, and neither does a value for which
    // FontStyleWord returns null. The weight word comes before the slant word, and an empty family
    // stays empty.
    const char* weight = font.weight != 80 ? FontStyleWord(0, font.weight) : nullptr;
    const char* slant = font.slant != 0 ? FontStyleWord(1, font.slant) : nullptr;
    for (const char* word : {weight, slant})
      if (word) name.append(" ").append(word);
  }
  VmNewTable(state);
  SetTableFieldString(state, "name", name.c_str());
  SetTableFieldString(state, "family", font.family);
  SetTableFieldInt(state, "size", font.size);
  SetTableFieldInt(state, "weight", font.weight);
  SetTableFieldInt(state, "slant", font.slant);
  SetTableFieldInt(state, "underline", font.underline);
  SetTableFieldInt(state, "strikeout", font.strikeout);
  SetTableFieldInt(state, "bold", font.bold);
  SetTableFieldInt(state, "italic", font.italic);
  SetTableFieldInt(state, "color", font.colour);
  return 1;
}

// ---- the clipboard -----------------------------------------------------------

int CmdSetClipboard(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  int type = VmCheckSignedInt(state, 1);
  // The type decides how argument 2 is read, as text for 1 and as a brush id for 2, so it has to
  // be checked first.
  if (type == 1) return OfferClipboardText(VmCheckString(state, 2, nullptr));
  if (type != 2) return ERR_WRONGUSAGE;
  ObjectID id{};
  GetObjectIDArg(&id, state, 2);
  // The clipboard reaches brushes through the brush library's service:
  // without the brush library an image offer cannot find its brush.
  const ClipboardBrushService* brushes = FindService<ClipboardBrushService>();
  if (brushes == nullptr || brushes->read == nullptr) return ObjectNotFound(id, ERR_FINDBRUSH);
  std::vector<std::uint32_t> argb;
  int width = 0, height = 0;
  bool withAlpha = false;
  if (int err = brushes->read(id, &argb, &width, &height, &withAlpha)) return err;
  return OfferClipboardImage(argb.data(), width, height, withAlpha);
}

int CmdGetClipboard(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  int kind = 0;
  std::vector<unsigned char> data;
  if (int err = ReadClipboardContents(false, &kind, &data)) return err;
  // The kind is pushed first and is the first result in each case. Text adds its bytes, pushed
  // with their length so that a NUL inside does not cut them.
  VmPushNumber(state, kind);
  if (kind == 1) {
    VmPushLString(state, reinterpret_cast<const char*>(data.data()), data.size());
    return 2;
  }
  // An image becomes a brush once brushes exist; until then the type
  // alone says what is there.
  // Without the brush library an image is answered with its type alone.
  const ClipboardBrushService* brushes = FindService<ClipboardBrushService>();
  // The service's make function has to push exactly one value, the second of the two results
  // counted below.
  if (kind == 2 && brushes != nullptr && brushes->make != nullptr) {
    if (int err = brushes->make(state, data.data(), data.size())) return err;
    return 2;
  }
  return 1;
}

int CmdPeekClipboard(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  int kind = 0;
  // Asks for the kind alone, so no buffer is passed for the contents.
  if (int err = ReadClipboardContents(true, &kind, nullptr)) return err;
  VmPushNumber(state, kind);
  return 1;
}

int CmdClearClipboard(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  return GiveUpClipboard();
}

}  // namespace qz
