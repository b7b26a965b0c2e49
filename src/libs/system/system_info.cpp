// Command handlers of what a script learns about the player, the applet,
// the command line, the machine, the user's language and country, and the
// translation catalog; GetSystemFolder for the other libraries.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "libs/system/system.h"
#include "libs/system/system_handlers.h"
#include "libs/system/system_state.h"
#include "platform/linux/catalog.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/system_folders.h"
#include "platform/linux/text_encoding.h"
#include "platform/x11/platform.h"
#include "runtime/applet_container.h"
#include "runtime/arg_readers.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz {

namespace {

// CmdGetProgramInfo pushes these numbers to the script, so they are part of its interface.
enum ProgramType : int { PRGTYPE_SCRIPT = 0, PRGTYPE_APPLET = 1, PRGTYPE_PROGRAM = 2 };
enum MemoryType : int { CHIPMEMORY = 0, FASTMEMORY = 1 };

// Folder ids of GetSystemInfo's keys.
struct FolderKey {
  // The key becomes the field name in the table of CmdGetSystemInfo, and the id is what
  // GetSystemFolder is asked for. Neither depends on the row's position.
  const char* key;
  int id;
};
constexpr FolderKey kFolderKeys[] = {
    {"windows", 1},         {"programfiles", 2},     {"appdata", 3},    {"commonappdata", 4},
    {"mydocuments", 5},     {"userhome", 6},         {"username", 7},   {"sdcard", 8},
    {"externalstorage", 9}, {"internalstorage", 10}, {"appbundle", 11}, {"preferences", 12},
    {"tempfiles", 13},
};

PlayerSettings& Settings() {
  // Stands in when there are no current settings. It is zero-initialised, so the handlers can read
  // fields without a null test: the linked-applet flag is then 0 and the option list is empty.
  static PlayerSettings empty{};
  PlayerSettings* settings = GetCurrentSettings();
  return settings != nullptr ? *settings : empty;
}

}  // namespace

int GetSystemFolder(int id, char* buffer, std::size_t size) {
  // With no room even for a terminating zero the function gives up before anything touches the
  // buffer.
  if (size == 0) return 0;
  // The platform's own answer wins. The two cases below are fallbacks for ids it does not answer:
  // 12, listed as "preferences" in kFolderKeys, and 0, the program's own folder.
  if (GetSpecialFolder(id, buffer, size)) return 1;
  if (id == 12) {
    GetPrefsDir(buffer, size);
    return 1;
  }
  if (id == 0) {
    CopyProgramDir(buffer, size, false);
    return 1;
  }
  // A folder that is not known returns 0, and CmdGetSystemInfo then leaves its key out of the
  // table.
  return 0;
}

void CloseSystemCatalog() {
  if (SystemLib().catalog != nullptr) FreeCatalog(SystemLib().catalog);
  // Clearing the pointer makes a second call harmless and prevents freeing the same catalog twice.
  // CmdOpenCatalog and CmdCloseCatalog both rely on this, as either may run with none open.
  SystemLib().catalog = nullptr;
}

int CmdGetApplicationInfo(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  const AppletTexts& texts = GetAppletTexts();
  VmNewTable(state);
  SetTableFieldString(state, "title", texts.title);
  SetTableFieldString(state, "version", texts.version);
  SetTableFieldString(state, "copyright", texts.copyright);
  SetTableFieldString(state, "author", texts.author);
  SetTableFieldString(state, "description", texts.description);
  SetTableFieldString(state, "identifier", texts.identifier);
  return 1;
}

int CmdGetProgramInfo(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  const PlayerSettings& settings = Settings();
  // The position of programPath depends on this case: it is the second result for a linked applet
  // and the third otherwise, after appletPath.
  if (settings.linkedApplet) {
    VmPushNumber(state, PRGTYPE_PROGRAM);
    VmPushString(state, settings.programPath);
    return 2;
  }
  // The player runs compiled applets only: there is no script source.
  VmPushNumber(state, PRGTYPE_APPLET);
  VmPushString(state, settings.appletPath);
  VmPushString(state, settings.programPath);
  return 3;
}

int CmdGetFileArgument(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushString(state, Settings().appletPath2);
  return 1;
}

int CmdGetCommandLine(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  const PlayerSettings& settings = Settings();
  VmNewTable(state);
  int count = 0;
  for (const ExtraOption* option = settings.extraOptions; option != nullptr; option = option->next) {
    // An option given without a value gets an empty param text, so both fields are always set.
    const char* texts[2] = {option->name, option->value != nullptr ? option->value : ""};
    VmNewTable(state);
    for (int i = 0; i < 2; ++i) {
      const char* text = texts[i];
      char* converted = nullptr;
      // The option texts are UTF-8 and are converted only when the scripts use another text mode.
      // Empty texts skip the conversion.
      if (TextMode.load() != kTextUtf8 && *text != 0) {
        converted = Utf8ToLatin1Dup(text);
        if (converted == nullptr) return ERR_MEM;
        text = converted;
      }
      SetTableFieldString(state, i == 0 ? "arg" : "param", text);
      // Comes after the field is set because text may point into this block. If nothing was
      // converted the pointer is null, which free ignores.
      std::free(converted);
    }
    // Stores the inner table in the list below it at -2. The first option gets index 0, and after
    // the loop count is the number of options: two options use 0 and 1 and leave 2.
    VmRawSetI(state, -2, count++);
  }
  VmPushNumber(state, count);
  VmPushNumber(state, settings.linkedApplet);
  return 3;
}

int CmdGetSystemInfo(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmNewTable(state);
  // One buffer serves all keys. GetSystemFolder fills it again for each, and it is used only if
  // that call succeeded.
  char folder[1024];
  for (const FolderKey& key : kFolderKeys) {
    // The program's own folder (id 0) has no key.
    if (GetSystemFolder(key.id, folder, sizeof(folder))) SetTableFieldString(state, key.key, folder);
  }
  return 1;
}

int CmdGetMemoryInfo(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  int type = VmCheckSignedInt(state, 1);
  // The type is checked but does not change the answer: both kinds report the same free memory.
  if (type != CHIPMEMORY && type != FASTMEMORY) return ERR_WRONGUSAGE;
  VmPushNumber(state, static_cast<double>(GetFreeMemory()));
  return 1;
}

int CmdIsUnicode(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, TextMode.load() == kTextUtf8 ? 1 : 0);
  return 1;
}

int CmdGetSystemLanguage(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, LanguageFromEnv());
  return 1;
}

int CmdGetSystemCountry(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, CountryFromEnv());
  return 1;
}

int CmdGetLanguageInfo(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // A null entry means an unknown id, and the placeholders below then keep both fields present.
  const LanguageEntry* entry = LookupLanguage(VmCheckSignedInt(state, 1));
  VmNewTable(state);
  SetTableFieldString(state, "code", entry != nullptr ? entry->code : "??");
  SetTableFieldString(state, "name", entry != nullptr ? entry->englishName : "unknown");
  return 1;
}

int CmdGetCountryInfo(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const CountryEntry* entry = LookupCountry(VmCheckSignedInt(state, 1));
  VmNewTable(state);
  SetTableFieldString(state, "alpha2", entry != nullptr ? entry->alpha2 : "??");
  SetTableFieldString(state, "alpha3", entry != nullptr ? entry->alpha3 : "???");
  return 1;
}

int CmdOpenCatalog(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const char* name = VmCheckString(state, 1, nullptr);
  VmOptSignedInt(state, 2, 0);  // every version of a catalog is taken
  // Runs after both arguments are read, so a wrong argument leaves the current catalog open. It
  // must come before the new pointer is stored, or the old catalog would be lost without being
  // freed.
  CloseSystemCatalog();
  // A catalog that does not exist leaves none open: no error.
  SystemLib().catalog = LoadCatalog(name);
  return 0;
}

int CmdGetCatalogString(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  int id = VmCheckSignedInt(state, 1);
  const char* fallback = VmCheckString(state, 2, nullptr);
  // A negative id has to be caught before the cast, which would turn -1 into 4294967295. Like a
  // missing catalog, it gives the script's own fallback text.
  const char* text = SystemLib().catalog != nullptr && id >= 0
                         ? GetCatalogStr(SystemLib().catalog, static_cast<std::uint32_t>(id), fallback)
                         : fallback;
  VmPushString(state, text);
  return 1;
}

int CmdCloseCatalog(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  CloseSystemCatalog();
  return 0;
}

}  // namespace qz
