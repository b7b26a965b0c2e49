// What a loaded plug-in offers scripts: the commands and constants of its
// libraries, the format constants of its savers; requiring a plug-in by
// name and version; and freeing the libraries before the engine closes.
#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm_host.h"
#include "platform/linux/text_encoding.h"
#include "plugins/plugin_border.h"
#include "plugins/plugin_state.h"
#include "plugins/plugins.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/vfs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qz {

namespace {

constexpr int kLibraryExtension = 1;  // extension word of QZ_PLUGINCAPS_LIBRARY (bit 1)
// A register function that never clears its more bit stops here.
constexpr int kMaxSaverFormats = 1024;

// Calls plug-in code from the host: its answer, or the engine error that
// stopped at the border while it ran.
template <typename F>
int CallPluginCode(F&& call) {
  const int saved = BeginPluginCall();
  const int answer = call();
  const int code = EndPluginCall(saved);
  // An engine error outranks the plug-in's own answer: an answer of 0 with a code waiting still
  // gives the code.
  return code != 0 ? code : answer;
}

// The host's lower-casing works in place on the copy, so the plug-in's string stays as it is.
// `name` must not be null.
std::string Lower(const char* name) {
  std::string text(name);
  VmGetHost().toLower(text.data());
  return text;
}

// Stores the command rows into the table at `table` (an absolute index or
// the globals) under their lower-case names, as closures over the
// `upvalues` values from stack index `first` on.
void StoreCommands(VmState* state, int table, const QzCommandRow* rows, int first, int upvalues) {
  for (const QzCommandRow* row = rows; row->name != nullptr; ++row) {
    // A row without a function is passed over; only a null name ends the rows.
    if (row->function == nullptr) continue;
    VmPushString(state, Lower(row->name).c_str());
    // Each row gets fresh copies above its key. PushPluginCommand takes them into the closure, so
    // the values from `first` on are still there for the next row.
    for (int i = 0; i < upvalues; ++i) VmPushValue(state, first + i);
    PushPluginCommand(state, row->function, upvalues);
    VmRawSet(state, table);
  }
}

// The form of `base` decides where the commands go: null means the globals, "Foo:" a metatable of
// the plug-in's own, "Foo" the global table "foo". Each return leaves the stack at the height it
// had on entry.
int RegisterCommands(VmState* state, const QzPluginInfo* info, const char* base, const QzCommandRow* rows) {
  const int top = VmGetTop(state);
  if (!VmCheckStack(state, 8)) return ERR_MEM;
  int upvalues = 0;
  if (info->PushUpvalues != nullptr) {
    int code = CallPluginCode([&] {
      upvalues = reinterpret_cast<QzPushUpvaluesFunc>(info->PushUpvalues)(reinterpret_cast<QzState*>(state));
      return 0;
    });
    // The count the plug-in answers must be covered by values it really pushed: with top = 5 and a
    // stack height of 7 now, at most 2 are accepted. A larger count would make StoreCommands copy
    // slots that do not exist.
    if (code != 0 || upvalues < 0 || upvalues > VmGetTop(state) - top) {
      VmSetTop(state, top);
      return code != 0 ? code : ERR_INTERNAL;
    }
  }
  const int first = top + 1;
  // Room for one row at a time: the key, a copy of each upvalue and the function pointer that
  // PushPluginCommand adds.
  if (!VmCheckStack(state, upvalues + 8)) {
    VmSetTop(state, top);
    return ERR_MEM;
  }
  const std::size_t length = base != nullptr ? std::strlen(base) : 0;
  if (base == nullptr) {
    StoreCommands(state, VM_GLOBALSINDEX, rows, first, upvalues);
  } else if (length > 0 && base[length - 1] == ':') {
    // The colon is not counted: a name of 63 characters before it passes, one of 64 fails.
    if (length - 1 > 63) {
      VmSetTop(state, top);
      return ERR_INTERNAL;
    }
    // The module name in front keeps classes of the same name in differently named plug-ins apart.
    // Unlike a global table's name, this one keeps its case.
    std::string name = std::string(PluginModuleName(info)) + ".qzp." + std::string(base, length - 1);
    VmNewMetatable(state, name.c_str());
    // The metatable is its own __index, so a lookup on an object carrying it finds the commands
    // stored below.
    VmPushString(state, "__index");
    VmPushValue(state, -2);
    VmRawSet(state, -3);
    StoreCommands(state, VmGetTop(state), rows, first, upvalues);
  } else {
    std::string name = Lower(base);
    VmPushString(state, name.c_str());
    VmRawGet(state, VM_GLOBALSINDEX);
    // A table already there is extended, so several libraries can share one base name; any other
    // value under that name is replaced by a new table.
    if (VmType(state, -1) != VM_TTABLE) {
      // Drops the value just read. The new table then stays on top of the stack after it is stored
      // in the globals, as an existing one would.
      VmSetTop(state, -2);
      VmNewTable(state);
      VmPushString(state, name.c_str());
      VmPushValue(state, -2);
      VmRawSet(state, VM_GLOBALSINDEX);
    }
    StoreCommands(state, VmGetTop(state), rows, first, upvalues);
  }
  VmSetTop(state, top);
  return 0;
}

void RegisterConstants(VmState* state, const QzConstantRow* rows) {
  std::vector<VmConstantEntry> entries;
  for (const QzConstantRow* row = rows; row->name != nullptr; ++row)
    entries.push_back({row->name, nullptr, row->value});
  // The list ends with a nameless row, as the plug-in's own rows do.
  entries.push_back({nullptr, nullptr, 0});
  VmRegisterConstants(state, entries.data(), 0);
}

bool SameName(const char* a, const char* b) { return StrCaseCmp(a, b) == 0; }

bool Quiet() {
  // Without settings the loading lines are printed.
  PlayerSettings* settings = GetCurrentSettings();
  return settings != nullptr && settings->quiet != 0;
}

}  // namespace

// A plug-in that cannot be called counts as success with nothing registered. A failing library
// ends the loop, and InitLibrary is then not called.
int OpenPluginLibrary(VmState* state, QzPluginInfo* info, bool constants, bool commands) {
  if (!PluginCallable(info)) return 0;
  int count = 1;
  if (info->GetLibraryCount != nullptr)
    count = reinterpret_cast<QzGetLibraryCountFunc>(info->GetLibraryCount)();
  for (int index = 0; index < count; ++index) {
    // The getters below take no index and answer for the library selected last, so this has to
    // come before them in each round.
    if (info->SetCurrentLibrary != nullptr)
      reinterpret_cast<QzSetCurrentLibraryFunc>(info->SetCurrentLibrary)(index);
    const char* base =
        info->GetBaseTable != nullptr ? reinterpret_cast<QzGetBaseTableFunc>(info->GetBaseTable)() : nullptr;
    const QzCommandRow* rows =
        info->GetCommands != nullptr ? reinterpret_cast<QzGetCommandsFunc>(info->GetCommands)() : nullptr;
    const QzConstantRow* values =
        info->GetConstants != nullptr ? reinterpret_cast<QzGetConstantsFunc>(info->GetConstants)() : nullptr;
    if (commands && rows != nullptr) {
      if (int code = RegisterCommands(state, info, base, rows)) return code;
    }
    if (constants && values != nullptr) RegisterConstants(state, values);
  }
  // With constants only, InitLibrary is not run and libraryInitialised stays 0, so a later require
  // still opens the library with its commands.
  return commands ? InitPluginLibrary(state, info) : 0;
}

int InitPluginLibrary(VmState* state, QzPluginInfo* info) {
  if (!PluginCallable(info) || info->InitLibrary == nullptr) return 0;
  int code = CallPluginCode([&] {
    return reinterpret_cast<QzInitLibraryFunc>(info->InitLibrary)(reinterpret_cast<QzState*>(state));
  });
  // Marked only on success, which leaves RetryPluginLibraryInit free to try again and makes
  // FreePluginLibraries call FreeLibrary just for libraries that did start.
  if (code == 0) info->libraryInitialised = 1;
  return code;
}

// Repeats InitLibrary alone and registers no commands or constants again. Plug-ins that open on
// require are left to RequireLoadedPlugin.
int RetryPluginLibraryInit(VmState* state, QzPluginInfo* info) {
  if ((static_cast<std::uint32_t>(info->capabilities) & QZ_PLUGINCAPS_LIBRARY) == 0 ||
      (info->extensions[kLibraryExtension] & QZ_PLUGINEXT_OPENONREQUIRE) != 0 ||
      info->libraryInitialised != 0)
    return 0;
  return InitPluginLibrary(state, info);
}

// The register function hands out one format per call and tells through `moreBit` whether another
// follows. It is therefore run through twice: once to measure the names, once to fill blocks of
// the right size.
int RegisterSaverFormats(VmState* state, const char* prefix, QzPluginFunc function, void** table,
                         intptr_t moreBit, const QzPluginInfo* info) {
  if (function == nullptr || !PluginCallable(info)) return 0;
  auto registerOne = reinterpret_cast<QzRegisterSaverFunc>(function);
  const std::size_t prefixLength = std::strlen(prefix);
  // Pass one: the room of each constant name, terminator included.
  std::vector<std::size_t> room;
  std::size_t textSize = 0;
  for (;;) {
    QzSaverRecord record{};
    registerOne(&record);
    // For the prefix "imgfmt_" and the name "PNG" this is 7 + 3 + 1 = 11 bytes; a null name leaves
    // just the prefix, 8 bytes.
    room.push_back(prefixLength + (record.name != nullptr ? std::strlen(record.name) : 0) + 1);
    textSize += room.back();
    if ((record.flags & moreBit) == 0 || static_cast<int>(room.size()) >= kMaxSaverFormats) break;
  }
  const int count = static_cast<int>(room.size());
  MemPtr<QzSaverRecord[]> formats = MemAllocPtr<QzSaverRecord[]>(sizeof(QzSaverRecord) * (count + 2), 1);
  MemPtr<VmConstantEntry[]> rows = MemAllocPtr<VmConstantEntry[]>(sizeof(VmConstantEntry) * (count + 1), 1);
  MemPtr<char[]> texts = MemAllocPtr<char[]>(textSize, 0);
  // Nothing is registered yet and *table still holds the earlier formats; the blocks that were
  // made free themselves.
  if (!formats || !rows || !texts) return ERR_MEM;
  // Pass two should hand out the same formats; a name longer than pass one
  // counted is cut to that room.
  char* text = texts.get();
  for (int i = 0; i < count; ++i) {
    QzSaverRecord record{};
    registerOne(&record);
    formats[i] = record;
    std::snprintf(text, room[i], "%s%s", prefix, record.name != nullptr ? record.name : "");
    rows[i] = {text, nullptr, static_cast<double>(record.formatId)};
    // Steps by the measured room and not by the length written, so a shorter name in pass two does
    // not shift the ones after it.
    text += room[i];
  }
  const int stored = count;
  rows[stored] = {nullptr, nullptr, 0};
  VmRegisterConstants(state, rows.get(), 0);
  // The earlier table is freed only after everything above went through; from here the plug-in's
  // info block holds the new one.
  MemFree(*table);
  *table = formats.release();
  return 0;
}

int RegisterPluginFormats(VmState* state, PluginListNode* node) {
  if (node == nullptr || node->record == nullptr) return 0;
  QzPluginInfo* info = node->record->info;
  const auto caps = static_cast<std::uint32_t>(info->capabilities);
  // Plug-ins that open on require get their commands and constants from RequireLoadedPlugin
  // instead. Their saver formats are still registered below.
  if ((caps & QZ_PLUGINCAPS_LIBRARY) &&
      (info->extensions[kLibraryExtension] & QZ_PLUGINEXT_OPENONREQUIRE) == 0) {
    if (int code = OpenPluginLibrary(state, info, true, true)) return code;
  }
  struct Saver {
    std::uint32_t capability;
    const char* prefix;
    intptr_t more;
    QzPluginFunc function;
    void** table;
  } savers[] = {
      {QZ_PLUGINCAPS_SAVEIMAGE, "imgfmt_", QZ_IMAGESAVER_MORE, info->RegisterImageSaver,
       &info->imageSaverFormats},
      {QZ_PLUGINCAPS_SAVEANIM, "anmfmt_", QZ_ANIMSAVER_MORE, info->RegisterAnimSaver,
       &info->animSaverFormats},
      {QZ_PLUGINCAPS_SAVESAMPLE, "smpfmt_", QZ_SAMPLESAVER_MORE, info->RegisterSampleSaver,
       &info->sampleSaverFormats},
  };
  // A capability without a register function is harmless, as RegisterSaverFormats answers 0 for
  // null. The first error skips the remaining savers.
  for (const Saver& saver : savers) {
    if ((caps & saver.capability) == 0) continue;
    if (int code = RegisterSaverFormats(state, saver.prefix, saver.function, saver.table, saver.more, info))
      return code;
  }
  return 0;
}

int LoadRegisteredPlugin(VmState* state, PluginListNode* node) {
  if (node == nullptr || node->record != nullptr) return 0;
  const bool quiet = Quiet();
  if (!quiet) {
    // The empty line comes once, before the first loading line; FreePluginLibraries resets the
    // flag.
    if (!PluginHostLib().loadLinePrinted) std::printf("\n");
    PluginHostLib().loadLinePrinted = true;
    std::printf("Loading plugin %s...", node->name);
  }
  // Loaded into this node: its file may be named with a leading '_' that
  // the node's name does not have.
  QzPluginRecord* record = nullptr;
  std::uint32_t capabilities = 0;
  int code = LoadPluginLibrary(node->path, &capabilities, &record);
  if (code == 0) {
    // Set before RegisterPluginFormats, which works from node->record and would do nothing without
    // it.
    node->record = record;
    node->capabilities = capabilities;
    code = RegisterPluginFormats(state, node);
  }
  if (!quiet) {
    std::printf(code == 0 ? "done\n" : "failed\n");
    std::fflush(stdout);
  }
  return code;
}

// Checks the version, opens a library that waits for its require, then calls RequirePlugin once
// per node. `node` may be null, which is reported like a version that is too old.
int RequireLoadedPlugin(VmState* state, PluginListNode* node, const char* name, int version, int revision,
                        bool skip, bool adaptersOnly, const QzRequireOption* options, int* resultFlag) {
  std::string wanted(name != nullptr ? name : "");
  if (wanted.size() >= 4 && StrCaseCmp(wanted.c_str() + wanted.size() - 4, ".qzp") == 0)
    wanted.resize(wanted.size() - 4);
  QzPluginInfo* info = node != nullptr && node->record != nullptr ? node->record->info : nullptr;
  // Revisions count only within the same version: when 2.3 is wanted, 2.2 fails while 2.3 and 3.0
  // pass.
  if (info == nullptr || info->version < version || (info->version == version && info->revision < revision)) {
    char detail[300];
    if (version == 0 && revision == 0)
      std::snprintf(detail, sizeof detail, "%s.qzp", wanted.c_str());
    else
      std::snprintf(detail, sizeof detail, "%s.qzp %d.%d", wanted.c_str(), version, revision);
    SetErrorDetail(detail);
    return ERR_REQUIREPLUGIN;
  }
  const auto caps = static_cast<std::uint32_t>(info->capabilities);
  // Comes before the test for QZ_PLUGINCAPS_REQUIRE, so a library is opened even when its plug-in
  // has no require function. With `skip` it gets its constants but no commands.
  if ((caps & QZ_PLUGINCAPS_LIBRARY) && (info->extensions[kLibraryExtension] & QZ_PLUGINEXT_OPENONREQUIRE) &&
      info->libraryInitialised == 0) {
    if (int code = OpenPluginLibrary(state, info, true, !skip)) return code;
  }
  if ((caps & QZ_PLUGINCAPS_REQUIRE) == 0) return 0;
  const bool adapter = (caps & (QZ_PLUGINCAPS_FILEADAPTER | QZ_PLUGINCAPS_DIRADAPTER)) != 0;
  if (skip || node->required || (adaptersOnly && !adapter) || !PluginCallable(info) ||
      info->RequirePlugin == nullptr)
    return 0;
  intptr_t result = 0;
  // At most two of the three tags are filled, so a zeroed one remains at the end of the list.
  QzAdapterTag tags[3] = {};
  int n = 0;
  if (resultFlag != nullptr) tags[n++] = {QZ_REQUIRETAG_RESULT, 0, reinterpret_cast<uintptr_t>(&result)};
  if (options != nullptr) tags[n++] = {QZ_REQUIRETAG_OPTIONS, 0, reinterpret_cast<uintptr_t>(options)};
  // Set before the call, so that a require of the same plug-in from within RequirePlugin does not
  // enter it a second time.
  node->required = 1;
  info->required = 1;
  int code = CallPluginCode([&] {
    return reinterpret_cast<QzRequirePluginFunc>(info->RequirePlugin)(reinterpret_cast<QzState*>(state),
                                                                      version, revision, 0, tags);
  });
  // The flag is only ever raised here, so the caller has to clear it beforehand.
  if (resultFlag != nullptr && (result & 1)) *resultFlag = 1;
  return code;
}

int RequirePluginByName(VmState* state, const char* name, int version, int revision, bool skip,
                        bool adaptersOnly, const QzRequireOption* options, int* resultFlag) {
  std::string wanted(name != nullptr ? name : "");
  if (wanted.size() >= 4 && StrCaseCmp(wanted.c_str() + wanted.size() - 4, ".qzp") == 0)
    wanted.resize(wanted.size() - 4);
  PluginListNode* match = nullptr;
  for (PluginListNode* node = PluginListHead(); node != nullptr && match == nullptr; node = node->next) {
    // A plug-in not yet loaded is known by its file name alone, so it is loaded only if that name
    // fits.
    if (node->record == nullptr) {
      std::string base(node->name);
      // Cuts the four characters of the extension: "foo.qzp" becomes "foo". A name shorter than
      // that becomes empty.
      base.resize(base.size() >= 4 ? base.size() - 4 : 0);
      if (!SameName(base.c_str(), wanted.c_str())) continue;
      // A plug-in that fits but fails to load ends the search with its error; later nodes are not
      // tried.
      if (int code = LoadRegisteredPlugin(state, node)) return code;
    }
    // Once loaded, the module name from the info block decides, not the file name. If it differs,
    // the walk goes on.
    if (node->record != nullptr && SameName(PluginModuleName(node->record->info), wanted.c_str()))
      match = node;
  }
  // Without a match this passes null, and the answer is ERR_REQUIREPLUGIN with the wanted name as
  // detail.
  return RequireLoadedPlugin(state, match, wanted.c_str(), version, revision, skip, adaptersOnly, options,
                             resultFlag);
}

// The nodes are all made before they are linked, so their addresses hold. Their key and text point
// into the strings of tags_, which must stay unchanged while the list is in use.
RequireOptionList::RequireOptionList(const std::vector<PluginTag>& tags) : tags_(tags), nodes_(tags.size()) {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    nodes_[i].key = tags_[i].key.c_str();
    // A null text tells the plug-in to read `number` instead.
    nodes_[i].text = tags_[i].isText ? tags_[i].text.c_str() : nullptr;
    nodes_[i].number = tags_[i].number;
  }
}

int RequirePluginAtStartup(VmState* state, const char* name, int version, int revision,
                           const std::vector<PluginTag>& tags) {
  // Lives until the require returns, which keeps the option pointers valid during the plug-in's
  // call.
  RequireOptionList options(tags);
  return RequirePluginByName(state, name, version, revision, false, false, options.head(), nullptr);
}

void FreePluginLibraries(VmState* state) {
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next) {
    QzPluginInfo* info = node->record != nullptr ? node->record->info : nullptr;
    if (info == nullptr || info->libraryInitialised == 0) continue;
    // Cleared before the call, and also when there is no FreeLibrary to call, so a second run does
    // not free the library again.
    info->libraryInitialised = 0;
    if (!PluginCallable(info) || info->FreeLibrary == nullptr) continue;
    const int saved = BeginPluginCall();
    reinterpret_cast<QzFreeLibraryFunc>(info->FreeLibrary)(reinterpret_cast<QzState*>(state));
    // The code is dropped on purpose of the loop: an error in one plug-in does not keep the next
    // from being freed.
    EndPluginCall(saved);
  }
  // Only after the loop, since a FreeLibrary function may still use its hooks and the script
  // state.
  RemoveAllCommandHooks();
  SetPluginScriptState(nullptr);
  // A runtime started again in this process prints its loading lines as the
  // first one did.
  PluginHostLib().loadLinePrinted = false;
}

// Collects the whole text first and writes it in one go. A null name or a file that cannot be
// opened ends it silently.
void DumpPluginInfo(const char* fileName, bool withHelp) {
  if (fileName == nullptr) return;
  VfsHandle* file = VfsOpen(fileName, FILEMODE_WRITE, nullptr);
  if (file == nullptr) return;
  std::string out;
  auto line = [&out](const char* text) {
    // A null text still gives an empty line, so each plug-in's header keeps the same number of
    // lines.
    if (text != nullptr) out += text;
    out += '\n';
  };
  char number[64];
  for (PluginListNode* node = PluginListHead(); node != nullptr; node = node->next) {
    if (node->record == nullptr || node->record->info == nullptr) continue;
    const QzPluginInfo* info = node->record->info;
    line("::plugin");
    std::snprintf(number, sizeof number, "%d.%d", static_cast<int>(info->version),
                  static_cast<int>(info->revision));
    line(number);
    std::snprintf(number, sizeof number, "0x%.8x", static_cast<unsigned>(info->capabilities));
    line(number);
    for (const char* text : {info->name, info->author, info->description, info->copyright, info->url,
                             info->date, info->settings, info->helpFile})
      line(text);
    // Plug-ins without a library, or that cannot be called, end after their header and get no
    // constants section.
    if ((info->capabilities & QZ_PLUGINCAPS_LIBRARY) == 0 || !PluginCallable(info)) continue;
    int count = 1;
    if (info->GetLibraryCount != nullptr)
      count = reinterpret_cast<QzGetLibraryCountFunc>(info->GetLibraryCount)();
    // Gathered over all libraries, because the constants are listed after the last library's
    // commands.
    std::vector<std::string> constants;
    bool commandsSeen = false;
    for (int index = 0; index < count; ++index) {
      if (info->SetCurrentLibrary != nullptr)
        reinterpret_cast<QzSetCurrentLibraryFunc>(info->SetCurrentLibrary)(index);
      const char* base = info->GetBaseTable != nullptr
                             ? reinterpret_cast<QzGetBaseTableFunc>(info->GetBaseTable)()
                             : nullptr;
      const QzCommandRow* rows =
          info->GetCommands != nullptr ? reinterpret_cast<QzGetCommandsFunc>(info->GetCommands)() : nullptr;
      const char* const* help = withHelp && info->GetHelpStrings != nullptr
                                    ? reinterpret_cast<QzGetHelpStringsFunc>(info->GetHelpStrings)()
                                    : nullptr;
      std::string prefix = base != nullptr ? base : "";
      // The base "foo" gives "foo.Open", while "foo:" keeps its colon and gives "foo:Open".
      if (!prefix.empty() && prefix.back() != ':') prefix += '.';
      for (int i = 0; rows != nullptr && rows[i].name != nullptr; ++i) {
        // Written once per plug-in and only if it has a command, whereas "::constants" appears
        // even with nothing under it.
        if (!commandsSeen) line("::commands");
        commandsSeen = true;
        line((prefix + rows[i].name).c_str());
        if (help != nullptr) {
          // Help strings come in pairs in the order of the rows: the command at i = 2 has strings
          // 4 and 5.
          line(help[2 * i]);
          line(help[2 * i + 1]);
        }
      }
      const QzConstantRow* table = info->GetConstants != nullptr
                                       ? reinterpret_cast<QzGetConstantsFunc>(info->GetConstants)()
                                       : nullptr;
      for (int i = 0; table != nullptr && table[i].name != nullptr; ++i)
        constants.emplace_back(table[i].name);
    }
    line("::constants");
    for (const std::string& name : constants) line(name.c_str());
  }
  line("::end");
  VfsWrite(file, out.data(), static_cast<std::int64_t>(out.size()));
  VfsClose(file);
}

}  // namespace qz
