// The plug-in list and the six capability loader lists, and the rules by
// which a loader list text chooses among the loaders. They sit below the
// rest of the plug-in host because the file layer, beneath the host, takes
// its file and directory adapters from them.
//
// Order never changes: a loader list only admits or refuses loaders; a
// plug-in joins a capability's list at its end and every opener offers a
// file to the plug-ins in join order, then to the built-in loaders, then to
// the native slot.
//
// Main thread only; nothing here takes a lock.
#pragma once

#include "quazelite_plugin.h"

#include <cstdint>
#include <vector>

namespace qz {

// The six capabilities that have a loader list.
constexpr std::uint32_t kLoaderListCapabilities[6] = {QZ_PLUGINCAPS_IMAGE,       QZ_PLUGINCAPS_ANIM,
                                                      QZ_PLUGINCAPS_SOUND,       QZ_PLUGINCAPS_VIDEO,
                                                      QZ_PLUGINCAPS_FILEADAPTER, QZ_PLUGINCAPS_DIRADAPTER};

struct LoaderListNode {
  LoaderListNode* next;
  QzPluginInfo* info;
};

// One found plug-in file: registered (record null) or loaded.
struct PluginListNode {
  PluginListNode* next;
  std::uint32_t capabilities;
  QzPluginRecord* record;
  char name[256];  // file name with ".qzp" (a leading '_' removed for registered files)
  char path[1024];
  std::uint32_t required;
};

// The plug-in list in load order (null when empty).
PluginListNode* PluginListHead();
void SetPluginListHead(PluginListNode* head);

// The head of a capability's loader list; null for any other bit.
LoaderListNode* GetAdapterList(std::uint32_t capability);

// Appends without looking for an entry already there: 0, ERR_WRONGUSAGE for
// a bit other than the six, ERR_MEM.
int AppendToLoaderList(QzPluginInfo* info, std::uint32_t capability);
// Removes every entry of `info` from one list, or from all six.
void RemoveFromLoaderList(QzPluginInfo* info, std::uint32_t capability);
void RemoveFromAllLoaderLists(QzPluginInfo* info);
bool InLoaderList(const QzPluginInfo* info, std::uint32_t capability);
// Empties the six lists (unload of every plug-in).
void ClearLoaderLists();
// Stores the loader flags of a capability into words 28-33; other bits are
// ignored. Returns 0.
int SetLoaderFlags(QzPluginInfo* info, std::uint32_t capability, std::intptr_t flags);

// Whether a "|"-separated loader list admits the loader `name`: null, "" and
// "default" admit every loader; otherwise a token must equal the name as a
// whole (case-insensitive, tokens read up to 255 characters); with
// `anyPlugin`, the token "plugin" admits every name but "inbuilt", "native"
// and "plugin".
bool MatchLoaderSpec(const char* list, const char* name, bool anyPlugin);
// Whether a list other than the default ones holds `name` as a token.
bool LoaderSpecNamesLoader(const char* list, const char* name);
// Appends the loaded, enabled plug-ins that `list` names (first match in the
// plug-in list per token) to the capability's list when they have the
// capability and are not in it yet, and marks them (word 66).
void ApplyLoaderSpec(const char* list, std::uint32_t capability);

// The only-after-require flag of a capability's loader-flags word.
std::intptr_t AfterRequireFlag(std::uint32_t capability);
// The tests of an opener before it offers a file to a plug-in of a
// capability's list: not disabled, not serving only after require while not
// required, admitted by `list`; with `namedRule`, a plug-in that joined
// through a loader list only when `list` names it.
bool LoaderTakesPart(const QzPluginInfo* info, const char* list, std::uint32_t capability, bool namedRule);
// The loaders of a capability's list that an opener with `list` offers a
// file to, in join order, after ApplyLoaderSpec.
std::vector<QzPluginInfo*> AdmittedLoaders(const char* list, std::uint32_t capability);

// A plug-in's module name ("" when it has none).
const char* PluginModuleName(const QzPluginInfo* info);

// The first loaded plug-in in load order with the saver
// capability (QZ_PLUGINCAPS_SAVEIMAGE, SAVEANIM or SAVESAMPLE) whose
// registered formats hold `formatId`; null when none does.
QzPluginInfo* FindSaver(std::uint32_t capability, std::intptr_t formatId);

// Loader ids where a caller reports which loader opened an object.
inline const void* const kLoaderInbuilt = nullptr;
inline const void* const kLoaderNative = reinterpret_cast<const void*>(1);
// "inbuilt", "native" or the plug-in's module name.
const char* LoaderName(const void* loaderId);

}  // namespace qz
