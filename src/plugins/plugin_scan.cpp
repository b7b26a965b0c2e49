/*
 * Fills the plug-in list at start-up and empties it at shutdown. The scan takes the folder of
 * extracted plug-ins first and the program's folder second, and each file is either loaded through
 * LoadPluginLibrary or merely registered as a node with a null record, to be loaded on demand.
 * Once the scan is over, the listed nodes offer their formats to the script engine inside a
 * protected call. Names are matched without regard to case, and the first file listed under a name
 * keeps it.
 */
#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/adapter_bitmap.h"
#include "platform/linux/files.h"
#include "platform/linux/text_encoding.h"
#include "runtime/vfs_reports.h"
#include "plugins/plugin_state.h"
#include "plugins/plugins.h"
#include "plugins/plugin_border.h"
#include "runtime/applet_container.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/vfs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qz {

namespace {

bool HasPluginExtension(const char* name) {
  std::size_t len = std::strlen(name);
  // At least five characters, so a file called just ".qzp" does not count as a plug-in.
  return len >= 5 && StrCaseCmp(name + len - 4, ".qzp") == 0;
}

// Whether the skip list (NUL-terminated names ended by an empty one) holds
// `name`; an entry without ".qzp" gets it appended, and "*" holds every name.
bool SkipListHolds(const char* skipList, const char* name) {
  if (skipList == nullptr) return false;
  // Steps from one terminator to the next until an entry is empty. In the run "foo", "bar.qzp", ""
  // the first entry is compared as "foo.qzp" and the second as it stands.
  for (const char* entry = skipList; *entry; entry += std::strlen(entry) + 1) {
    if (std::strcmp(entry, "*") == 0) return true;
    std::string wanted = entry;
    if (!HasPluginExtension(entry)) wanted += ".qzp";
    if (StrCaseCmp(wanted.c_str(), name) == 0) return true;
  }
  return false;
}

PluginListNode* FindNode(const char* name) {
  for (PluginListNode* n = PluginListHead(); n; n = n->next)
    if (StrCaseCmp(n->name, name) == 0) return n;
  return nullptr;
}

// Keeps the list in the order of arrival, which is also the order in which InitPlugins registers
// the formats. The new node must have a null next, since later walks stop there.
void AppendNode(PluginListNode* node) {
  PluginListNode** slot = nullptr;
  PluginListNode* head = PluginListHead();
  if (head == nullptr) {
    SetPluginListHead(node);
    return;
  }
  for (slot = &head->next; *slot; slot = &(*slot)->next) {}
  *slot = node;
}

PluginListNode* NewNode(const char* name, const char* path) {
  auto* node = static_cast<PluginListNode*>(MemAlloc(sizeof(PluginListNode), 1));
  if (node == nullptr) return nullptr;
  StrCopyN(node->name, sizeof node->name, name);
  StrCopyN(node->path, sizeof node->path, path);
  return node;
}

// Registers a file without loading it: a leading '_' is not part of the
// name; a name already listed, or no memory, leaves the list as it is.
void RegisterPlugin(const char* fileName, const char* path) {
  // "_foo.qzp" is listed as "foo.qzp", while the node's path keeps the underscore so that a later
  // load opens the real file.
  const char* name = fileName[0] == '_' ? fileName + 1 : fileName;
  if (FindNode(name) != nullptr) return;
  if (PluginListNode* node = NewNode(name, path)) AppendNode(node);
}

bool Quiet() {
  PlayerSettings* settings = GetCurrentSettings();
  return settings != nullptr && settings->quiet != 0;
}

// The ".qzp" files of a folder (no sub-folders), sorted case-insensitively
// so that the load order does not depend on the file system.
std::vector<std::string> PluginFiles(const char* folder) {
  std::vector<std::string> files;
  VfsPathLock* lock = VfsLock(folder, VFSLOCK_READ, nullptr);
  // A folder that cannot be locked gives an empty list, so a missing plug-in folder is not an
  // error.
  if (lock == nullptr) return files;
  if (VfsStartScan(lock, nullptr) == 0) {
    const char* name = nullptr;
    int isDirectory = 0;
    FileInfoBlock block;
    while (VfsNextEntry(lock, &name, &isDirectory, &block))
      if (!isDirectory && HasPluginExtension(name)) files.emplace_back(name);
  }
  VfsUnlock(lock);
  // The stable sort leaves names that differ only in case in the order the scan delivered them.
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return StrCaseCmp(a.c_str(), b.c_str()) < 0;
  });
  return files;
}

}  // namespace

int ScanPluginFolder(const char* folder, const char* skipList, int* count) {
  std::vector<std::string> files = PluginFiles(folder);
  // Adds to the counter instead of setting it, so two folders with 3 and 4 files make 7. Files
  // that would be skipped are included, and nothing is loaded or registered.
  if (count != nullptr) {
    *count += static_cast<int>(files.size());
    return 0;
  }
  for (const std::string& file : files) {
    char path[1024];
    StrCopyN(path, sizeof path, folder);
    AddPathPart(path, file.c_str(), sizeof path);
    if (file[0] == '_' || SkipListHolds(skipList, file.c_str())) {
      RegisterPlugin(file.c_str(), path);
      // Only a user abort ends the scan; other answers of the progress step are ignored.
      if (int code = StepLoadProgress(); code == ERR_USERABORT) return code;
      continue;
    }
    const bool quiet = Quiet();
    if (!quiet) std::printf("Loading plugin %s...", file.c_str());
    // A file whose name is not listed yet is loaded even though loadNow is false. For a listed
    // name nothing is loaded and the answer is 0, so the line on the console still ends in "done".
    int code = GetPluginByName(path, false, nullptr, nullptr);
    if (!quiet) {
      if (code == 0) {
        std::printf("done\n");
      } else {
        // The error is printed but not returned, so one plug-in that fails to load does not keep
        // the remaining files from being tried.
        char text[kErrorMessageSize];
        GetErrorText(code, text, sizeof text);
        std::printf("failed\n(Reason: %s)\n", text);
      }
      std::fflush(stdout);
    }
    if (int step = StepLoadProgress(); step == ERR_USERABORT) return step;
  }
  return 0;
}

int ScanPluginDirs(const char* programPath, const char* skipList, int* count) {
  if (count != nullptr) *count = 0;
  const char* extracted = GetPluginTempDir();
  if (extracted != nullptr && *extracted) {
    // Scanned first, so an extracted plug-in takes precedence over one of the same name in the
    // program's folder.
    if (int code = ScanPluginFolder(extracted, skipList, count)) return code;
  }
  if (programPath == nullptr) return 0;
  const char* filePart = PluginFileName(programPath);
  if (filePart == programPath) return 0;  // no folder part
  char folder[1024];
  StrCopyN(folder, sizeof folder, programPath);
  // Cuts behind the last slash: for "/opt/app/prog" the file part starts at offset 9, which leaves
  // "/opt/app/".
  folder[filePart - programPath] = 0;
  PlayerSettings* settings = GetCurrentSettings();
  if (settings == nullptr || !settings->linkedApplet) AddPathPart(folder, "Plugins", sizeof folder);
  return ScanPluginFolder(folder, skipList, count);
}

int GetPluginByName(const char* path, bool loadNow, PluginListNode** out, bool* alreadyListed) {
  if (alreadyListed != nullptr) *alreadyListed = false;
  const char* name = PluginFileName(path);
  QzPluginRecord* record = nullptr;
  std::uint32_t capabilities = 0;
  if (PluginListNode* node = FindNode(name)) {
    if (out != nullptr) *out = node;
    if (node->record == nullptr && loadNow) {
      // The caller's path wins if it can be read; otherwise the path noted at registration is
      // used, so a bare plug-in name is enough to load a registered node.
      const char* from = ::access(path, R_OK) == 0 ? path : node->path;
      // A failed load leaves the node listed with its null record, so it can be tried again. The
      // output node has already been set by then.
      if (int code = LoadPluginLibrary(from, &capabilities, &record)) return code;
      node->record = record;
      node->capabilities = capabilities;
      return 0;
    }
    if (alreadyListed != nullptr) *alreadyListed = true;
    return 0;
  }
  if (int code = LoadPluginLibrary(path, &capabilities, &record)) return code;
  PluginListNode* node = NewNode(name, path);
  if (node == nullptr) {
    // Without a node UnloadAllPlugins could not find this plug-in, so the finished load is undone
    // at once.
    UnloadPlugin(record);
    return ERR_MEM;
  }
  node->record = record;
  node->capabilities = capabilities;
  AppendNode(node);
  if (out != nullptr) *out = node;
  return 0;
}

PluginListNode* FindPluginByInfo(const QzPluginInfo* info) {
  for (PluginListNode* n = PluginListHead(); n; n = n->next)
    if (n->record != nullptr && n->record->info == info) return n;
  return nullptr;
}

namespace {
void SetStartupRunning(bool on) {
  // Set before the listener is told, so a listener that asks PluginStartupRunning gets the new
  // answer.
  PluginHostLib().startupRunning = on;
  if (PluginHostLib().startupListener != nullptr) PluginHostLib().startupListener(on);
}
}  // namespace

bool PluginStartupRunning() { return PluginHostLib().startupRunning; }
void SetPluginStartupListener(void (*listener)(bool on)) { PluginHostLib().startupListener = listener; }

int InitPlugins(VmState* state, PlayerSettings* settings) {
  // An empty program path counts as none, in which case only the folder of extracted plug-ins is
  // scanned.
  const char* program = settings != nullptr && settings->programPath[0] ? settings->programPath : nullptr;
  SetPluginScriptState(state);
  SetStartupRunning(true);
  const int scanned = ScanPluginDirs(program, GetProcessOptions().skipPlugins, nullptr);
  // Ends the phase before the result is looked at, so it is also over after a user abort.
  SetStartupRunning(false);
  if (scanned != 0) return scanned;
  if (state == nullptr) return 0;
  // Engine errors while the libraries register come back as codes.
  int result = 0;
  int status = VmCPCall(
      state,
      [](VmState* s) {
        auto* result = static_cast<int*>(VmToUserdata(s, 1));
        // Stops at the first plug-in that reports an error; its code travels out through the
        // userdata pointer.
        for (PluginListNode* node = PluginListHead(); node != nullptr && *result == 0; node = node->next)
          *result = RegisterPluginFormats(s, node);
        return 0;
      },
      &result);
  // A non-zero status from the protected call takes precedence over the code gathered in the loop.
  return status != 0 ? status : result;
}

void UnloadAllPlugins() {
  PluginListNode* node = PluginListHead();
  // The list is emptied first, so a lookup made while a plug-in closes cannot reach a node that is
  // being freed.
  SetPluginListHead(nullptr);
  while (node != nullptr) {
    PluginListNode* next = node->next;
    if (QzPluginRecord* record = node->record) {
      if (QzPluginInfo* info = record->info) {
        for (QzPluginFileType* type = info->fileTypes; type != nullptr;) {
          QzPluginFileType* dead = type;
          // The link is read before the entry is freed; the node loop around this does the same
          // with its own next pointer.
          type = type->next;
          MemFree(dead);
        }
        // These tables hang off the info block, which UnloadPlugin frees, so they have to go
        // first.
        MemFree(info->imageSaverFormats);
        MemFree(info->animSaverFormats);
        MemFree(info->sampleSaverFormats);
      }
      UnloadPlugin(record);
    }
    MemFree(node);
    node = next;
  }
  ClearLoaderLists();
  PluginHostUnloaded();
}

}  // namespace qz
