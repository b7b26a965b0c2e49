// The plug-in host: finding ".qzp" plug-ins in the plug-in folders, loading
// and checking one file (entry points, name, required host version,
// capability symbols), the plug-in list and unloading at shutdown; and the
// loader handles through which pictures open through the loaders a loader
// list admits. The plug-in list and the six loader lists themselves are in
// loaders/loader_lists.h, beneath the file layer.
//
// Main thread only; nothing here takes a lock.
#pragma once

#include "quazelite_plugin.h"
#include "loaders/loader_lists.h"
#include "plugins/loader_handle.h"
#include "runtime/applet_body.h"

#include <cstdint>
#include <vector>

namespace qz {

struct VmState;
struct PlayerSettings;

// What the loader needs of the host tables, which implement the plug-in
// calls over the libraries' APIs and so sit above every library: the base
// table handed to InitPlugin, what a plug-in installed (its display adapter,
// its services) dropped as it leaves, and the host's own state reset once
// every plug-in is gone. The program installs it at start-up; with none
// installed no plug-in loads (ERR_LOADPLUGIN).
struct PluginHost {
  const QzHostBaseTable* (*baseTable)();
  // A plug-in leaving: unloaded, or failing its load once InitPlugin may
  // have installed something. Runs before ClosePlugin; the record's info is
  // set.
  void (*forgetPlugin)(const QzPluginRecord* record);
  void (*allUnloaded)();
};
void SetPluginHost(const PluginHost& host);
// The host's allUnloaded, if one is installed (UnloadAllPlugins' last step).
void PluginHostUnloaded();

// Loads and checks one plug-in file. 0 with both outputs set, or an error
// code (ERR_MEM, ERR_DLOPEN, ERR_LOADPLUGIN (also with no host installed), ERR_NEWQZPLUGIN,
// ERR_PLUGINSYMBOL, ERR_PLUGINTYPE, ERR_OLDAPPLET) with the error detail set
// and nothing of the plug-in left: library closed, info block and record
// freed, no loader-list entry.
int LoadPluginLibrary(const char* path, std::uint32_t* capabilities, QzPluginRecord** record);
// ClosePlugin (not for call kind 2), out of every loader list, library
// closed, info block and record freed.
void UnloadPlugin(QzPluginRecord* record);
// While `info`'s InitPlugin runs: its record, filled with what InitPlugin
// set so far, so that it can install itself as an adapter; null for any
// other info block.
QzPluginRecord* RecordOfInitialisingPlugin(QzPluginInfo* info);
// An adapter installing itself from its InitPlugin (display, timer,
// requester, audio adapter, or a file or directory adapter joining its
// loader list) is bound by name first, as the load binds it afterwards: 0,
// or ERR_PLUGINSYMBOL with the first missing operation as detail and
// nothing stored. The operations of an extension flag are bound when
// exported. 0 and nothing done for a capability the plug-in does not
// declare and for a plug-in that is not in its InitPlugin (it is bound
// already).
int BindInstalledOperations(QzPluginInfo* info, std::uint32_t capability);
QzPluginInfo* GetPluginInfo(QzPluginRecord* record);
// The file part of a plug-in path: behind its last '/'.
const char* PluginFileName(const char* path);

// Registers or loads the plug-ins of the folder of extracted plug-ins (when
// there is one), then of the program's "Plugins" folder (the program's own
// folder when an applet is linked into it). `skipList` is a run of
// NUL-terminated names ended by an empty one ("*" skips all), or null. With
// `count`, only counts the ".qzp" files.
int ScanPluginDirs(const char* programPath, const char* skipList, int* count);
int ScanPluginFolder(const char* folder, const char* skipList, int* count);

// Finds the node whose name equals the file part of `path`. A registered
// node is loaded when `loadNow` is set (from `path` when that file opens,
// else from the node's path); an unknown name is loaded and appended.
// `alreadyListed` (may be null) says that the node was listed before and
// nothing was loaded: the call still answers 0, so that no caller can
// mistake the answer for a user abort.
int GetPluginByName(const char* path, bool loadNow, PluginListNode** out, bool* alreadyListed);
PluginListNode* FindPluginByInfo(const QzPluginInfo* info);

// Start-up: scans the plug-in folders with the program's path and the
// SKIPPLUGINS list.
int InitPlugins(VmState* state, PlayerSettings* settings);
// True while InitPlugins loads the plug-ins: the one time adapters may
// install themselves. The listener (the display library's phase switch)
// hears the phase begin and end.
bool PluginStartupRunning();
void SetPluginStartupListener(void (*listener)(bool on));
// Shutdown, after the script engine is closed: frees each plug-in's file
// types and saver format tables, unloads it, frees every node and empties
// the loader lists.
void UnloadAllPlugins();

// Makes a plug-in's library visible to scripts: for every library, its
// commands (as globals, in a table named by its base name, or in a method
// table "<module>.qzp.<base>" for a base name ending in ':') and its
// constants; then InitLibrary, whose answer is returned (word 67 set on
// success). ERR_INTERNAL for a method-table name above 63 characters.
int OpenPluginLibrary(VmState* state, QzPluginInfo* info, bool constants, bool commands);
// Calls a library plug-in's InitLibrary and answers its result; word 67 is
// set on success. The last step of OpenPluginLibrary.
int InitPluginLibrary(VmState* state, QzPluginInfo* info);
// Initialises again the library of a loaded plug-in whose InitLibrary
// failed when it was opened (LoadPlugin does); a library kept back until a
// require is left to the require, which opens it. 0 or InitLibrary's error.
int RetryPluginLibraryInit(VmState* state, QzPluginInfo* info);
// Builds one saver format table from a plug-in's register function (two
// passes, the count capped) and registers prefix + name as constants.
int RegisterSaverFormats(VmState* state, const char* prefix, QzPluginFunc function, void** table,
                         intptr_t moreBit, const QzPluginInfo* info);
// What a loaded node offers scripts: its library (unless kept back until a
// require) and its image, anim and sample saver formats, in this order.
int RegisterPluginFormats(VmState* state, PluginListNode* node);
// Loads a registered node (one whose record is null) in place, printing
// the loading line unless quiet, and registers what it offers
// (RegisterPluginFormats). 0 for a node that is loaded already.
int LoadRegisteredPlugin(VmState* state, PluginListNode* node);
// The require of a loaded node: checks its version against the least one
// asked for (ERR_REQUIREPLUGIN with the detail "<name>.qzp" or
// "<name>.qzp <version>.<revision>"; also for a null node), opens a library
// kept back until require (its constants alone with `skip`), and unless
// `skip` calls RequirePlugin once per node with the result word (when
// `resultFlag` is given) and the option list (when not null). Flag 1 of
// the plug-in's result word sets *resultFlag.
int RequireLoadedPlugin(VmState* state, PluginListNode* node, const char* name, int version, int revision,
                        bool skip, bool adaptersOnly, const QzRequireOption* options, int* resultFlag);
// Requires a plug-in by name (".qzp" optional, any case) and least version:
// loads a registered node whose file has that name, finds the loaded node
// whose module has it, and requires it (RequireLoadedPlugin).
int RequirePluginByName(VmState* state, const char* name, int version, int revision, bool skip,
                        bool adaptersOnly, const QzRequireOption* options, int* resultFlag);
// The option list RequirePlugin receives, built over key/value tags (which
// must outlive it): head() is null when there are none.
class RequireOptionList {
 public:
  explicit RequireOptionList(const std::vector<PluginTag>& tags);
  RequireOptionList(const RequireOptionList&) = delete;
  RequireOptionList& operator=(const RequireOptionList&) = delete;
  const QzRequireOption* head() const { return nodes_.empty() ? nullptr : nodes_.data(); }

 private:
  const std::vector<PluginTag>& tags_;
  std::vector<QzRequireOption> nodes_;
};
// The start-up loader of required plug-ins (REQUIREPLUGINS and the
// applet's plug-in declarations).
int RequirePluginAtStartup(VmState* state, const char* name, int version, int revision,
                           const std::vector<PluginTag>& tags);
// FreeLibrary of every initialised library, once, before the engine
// closes; the command hooks go with them.
void FreePluginLibraries(VmState* state);
// Writes the description of every loaded plug-in (versions, capabilities,
// texts, library commands and constants) to `fileName` through the file
// layer; with `withHelp` each command is followed by its two help texts.
// Nothing is written when the file cannot be made.
void DumpPluginInfo(const char* fileName, bool withHelp);

// Whether the host calls into this plug-in at all (call kind 2 is never
// called: every such call yields 0).
inline bool PluginCallable(const QzPluginInfo* info) {
  return info != nullptr && info->callKind != QZ_PLUGIN_CALLKIND_FOREIGN;
}

}  // namespace qz
