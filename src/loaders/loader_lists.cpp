/*
 * Keeps one linked list of plug-ins per loader or adapter capability, plus the head of the list of
 * all loaded plug-ins, and decides which loaders may handle a request. A request carries a
 * '|'-separated list of names: AdmittedLoaders first lets ApplyLoaderSpec add the plug-ins named
 * there, then filters the capability's list through LoaderTakesPart. All functions share g_lists,
 * which has no lock here. Savers are looked up in the list of all plug-ins instead, by format id.
 */
#include "loaders/loader_lists.h"

#include "base/error_codes.h"
#include "base/memory.h"

#include <cctype>
#include <cstring>

namespace qz {

namespace {

// The loader nodes are allocated and freed here, but the plug-in info they point to is only
// borrowed. A plug-in must therefore leave these lists before its info goes away.
struct Lists {
  LoaderListNode* image = nullptr;
  LoaderListNode* anim = nullptr;
  LoaderListNode* sound = nullptr;
  LoaderListNode* video = nullptr;
  LoaderListNode* file = nullptr;
  LoaderListNode* dir = nullptr;
  PluginListNode* plugins = nullptr;  // every loaded plug-in
} g_lists;

// Answers the address of the head, so callers can append or unlink without a special case for the
// first node. Null means that the capability has no list.
LoaderListNode** ListSlot(std::uint32_t capability) {
  switch (capability) {
    case QZ_PLUGINCAPS_IMAGE: return &g_lists.image;
    case QZ_PLUGINCAPS_ANIM: return &g_lists.anim;
    case QZ_PLUGINCAPS_SOUND: return &g_lists.sound;
    case QZ_PLUGINCAPS_VIDEO: return &g_lists.video;
    case QZ_PLUGINCAPS_FILEADAPTER: return &g_lists.file;
    case QZ_PLUGINCAPS_DIRADAPTER: return &g_lists.dir;
    default: return nullptr;
  }
}

intptr_t* LoaderFlagsWord(QzPluginInfo* info, std::uint32_t capability) {
  switch (capability) {
    case QZ_PLUGINCAPS_IMAGE: return &info->imageLoaderFlags;
    case QZ_PLUGINCAPS_ANIM: return &info->animLoaderFlags;
    case QZ_PLUGINCAPS_SOUND: return &info->soundLoaderFlags;
    case QZ_PLUGINCAPS_VIDEO: return &info->videoLoaderFlags;
    case QZ_PLUGINCAPS_FILEADAPTER: return &info->fileAdapterFlags;
    case QZ_PLUGINCAPS_DIRADAPTER: return &info->dirAdapterFlags;
    default: return nullptr;
  }
}

constexpr std::size_t kMaxToken = 255;

bool EqualNoCase(const char* a, std::size_t alen, const char* b) {
  if (alen != std::strlen(b)) return false;
  for (std::size_t i = 0; i < alen; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Only the whole text "default" counts, in any case. In "default|foo" the word is an ordinary
// token.
bool IsDefaultList(const char* list) {
  return list == nullptr || *list == 0 || EqualNoCase(list, std::strlen(list), "default");
}

// Calls `visit(token, length)` for each '|'-separated token until it answers
// true; answers whether one did.
template <typename Visit>
bool AnyToken(const char* list, Visit visit) {
  const char* p = list;
  for (;;) {
    const char* end = std::strchr(p, '|');
    std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    // The cap shortens only what the visitor sees; the walk goes on from the real separator.
    // Tokens are not null-terminated, so visitors must use the length. Empty tokens are visited
    // too.
    if (visit(p, len > kMaxToken ? kMaxToken : len)) return true;
    if (!end) return false;
    p = end + 1;
  }
}

bool ListHoldsToken(const char* list, const char* name) {
  return AnyToken(list, [name](const char* token, std::size_t len) { return EqualNoCase(token, len, name); });
}

bool IsBuiltinToken(const char* token, std::size_t len) {
  return EqualNoCase(token, len, "inbuilt") || EqualNoCase(token, len, "native") ||
         EqualNoCase(token, len, "plugin");
}

}  // namespace

PluginListNode* PluginListHead() { return g_lists.plugins; }
void SetPluginListHead(PluginListNode* head) { g_lists.plugins = head; }

LoaderListNode* GetAdapterList(std::uint32_t capability) {
  LoaderListNode** slot = ListSlot(capability);
  return slot ? *slot : nullptr;
}

// New nodes go to the end, so loaders are tried in the order they were added. Duplicates are not
// checked here; ApplyLoaderSpec tests InLoaderList first.
int AppendToLoaderList(QzPluginInfo* info, std::uint32_t capability) {
  LoaderListNode** slot = ListSlot(capability);
  if (!slot) return ERR_WRONGUSAGE;
  auto* node = static_cast<LoaderListNode*>(MemAlloc(sizeof(LoaderListNode), 1));
  if (!node) return ERR_MEM;
  node->info = info;
  while (*slot) slot = &(*slot)->next;
  *slot = node;
  return 0;
}

void RemoveFromLoaderList(QzPluginInfo* info, std::uint32_t capability) {
  LoaderListNode** slot = ListSlot(capability);
  if (!slot) return;
  // After an unlink the slot already holds the following node, so it is not advanced. This removes
  // repeated entries as well.
  while (*slot) {
    if ((*slot)->info == info) {
      LoaderListNode* dead = *slot;
      *slot = dead->next;
      MemFree(dead);
    } else {
      slot = &(*slot)->next;
    }
  }
}

void RemoveFromAllLoaderLists(QzPluginInfo* info) {
  for (std::uint32_t capability : kLoaderListCapabilities) RemoveFromLoaderList(info, capability);
}

bool InLoaderList(const QzPluginInfo* info, std::uint32_t capability) {
  for (LoaderListNode* n = GetAdapterList(capability); n; n = n->next)
    if (n->info == info) return true;
  return false;
}

void ClearLoaderLists() {
  for (std::uint32_t capability : kLoaderListCapabilities) {
    LoaderListNode** slot = ListSlot(capability);
    // Each capability in kLoaderListCapabilities needs a case in ListSlot, since the slot is used
    // without a null test.
    while (LoaderListNode* n = *slot) {
      *slot = n->next;
      MemFree(n);
    }
  }
}

int SetLoaderFlags(QzPluginInfo* info, std::uint32_t capability, std::intptr_t flags) {
  // A capability without a flags word is ignored and still answers 0.
  if (intptr_t* word = LoaderFlagsWord(info, capability)) *word = flags;
  return 0;
}

bool MatchLoaderSpec(const char* list, const char* name, bool anyPlugin) {
  if (IsDefaultList(list)) return true;
  if (ListHoldsToken(list, name)) return true;
  std::size_t len = std::strlen(name);
  // The token "plugin" stands for every loader except the built-in names. With "inbuilt|plugin", a
  // plug-in called "foo" matches but "native" does not.
  if (anyPlugin && !IsBuiltinToken(name, len)) return ListHoldsToken(list, "plugin");
  return false;
}

bool LoaderSpecNamesLoader(const char* list, const char* name) {
  return !IsDefaultList(list) && ListHoldsToken(list, name);
}

// Puts plug-ins that the list names, and that have the capability, into the capability's list. A
// default list names nobody and changes nothing.
void ApplyLoaderSpec(const char* list, std::uint32_t capability) {
  if (IsDefaultList(list) || !ListSlot(capability)) return;
  AnyToken(list, [capability](const char* token, std::size_t len) {
    // The visitor answers false throughout, so that AnyToken goes on to the remaining tokens.
    if (IsBuiltinToken(token, len)) return false;
    for (PluginListNode* n = g_lists.plugins; n; n = n->next) {
      QzPluginInfo* info = n->record ? n->record->info : nullptr;
      if (!info || info->disabled || !EqualNoCase(token, len, PluginModuleName(info))) continue;
      // The membership test keeps repeated requests from adding a second node. The mark is set
      // only on a successful append, so plug-ins that were listed before stay unmarked.
      if ((static_cast<std::uintptr_t>(info->capabilities) & capability) && !InLoaderList(info, capability) &&
          AppendToLoaderList(info, capability) == 0)
        info->addedByLoaderList = 1;
      // The first enabled plug-in of that name settles the token, even if it lacks the capability.
      break;
    }
    return false;
  });
}

std::intptr_t AfterRequireFlag(std::uint32_t capability) {
  return capability == QZ_PLUGINCAPS_FILEADAPTER ? QZ_FILEADAPTERFLAG_AFTERREQUIRE
                                                 : QZ_LOADERFLAG_AFTERREQUIRE;
}

bool LoaderTakesPart(const QzPluginInfo* info, const char* list, std::uint32_t capability, bool namedRule) {
  if (!info || info->disabled) return false;
  const intptr_t* flags = LoaderFlagsWord(const_cast<QzPluginInfo*>(info), capability);
  // A loader flagged to wait for a require stays out until its plug-in has been required.
  if (!flags || ((*flags & AfterRequireFlag(capability)) && !info->required)) return false;
  const char* name = PluginModuleName(info);
  if (!MatchLoaderSpec(list, name, true)) return false;
  // With namedRule, a plug-in that got in through a loader list serves only requests that name it.
  // After "foo" has added foo, a default list or "plugin" still matches it above, but this line
  // turns it down.
  return !namedRule || !info->addedByLoaderList || LoaderSpecNamesLoader(list, name);
}

std::vector<QzPluginInfo*> AdmittedLoaders(const char* list, std::uint32_t capability) {
  std::vector<QzPluginInfo*> out;
  // This must run before the walk, so that plug-ins named for the first time are already in the
  // list. The result holds borrowed pointers in list order.
  ApplyLoaderSpec(list, capability);
  for (LoaderListNode* n = GetAdapterList(capability); n; n = n->next)
    if (LoaderTakesPart(n->info, list, capability, true)) out.push_back(n->info);
  return out;
}

const char* PluginModuleName(const QzPluginInfo* info) {
  return info && info->moduleName ? info->moduleName : "";
}

QzPluginInfo* FindSaver(std::uint32_t capability, std::intptr_t formatId) {
  if (formatId == 0) return nullptr;  // ends every format table
  for (PluginListNode* node = PluginListHead(); node; node = node->next) {
    QzPluginInfo* info = node->record ? node->record->info : nullptr;
    if (!info || (static_cast<std::uint32_t>(info->capabilities) & capability) == 0) continue;
    // Each save capability has its own format table. Any other capability gives null, and the loop
    // below is skipped.
    const void* table = capability == QZ_PLUGINCAPS_SAVEIMAGE    ? info->imageSaverFormats
                        : capability == QZ_PLUGINCAPS_SAVEANIM   ? info->animSaverFormats
                        : capability == QZ_PLUGINCAPS_SAVESAMPLE ? info->sampleSaverFormats
                                                                 : nullptr;
    for (auto* f = static_cast<const QzSaverRecord*>(table); f && f->formatId != 0; ++f)
      if (f->formatId == formatId) return info;
  }
  return nullptr;
}

const char* LoaderName(const void* loaderId) {
  // Both constants are tested before the cast, because they are markers and must not be read as
  // plug-in info.
  if (loaderId == kLoaderInbuilt) return "inbuilt";
  if (loaderId == kLoaderNative) return "native";
  return PluginModuleName(static_cast<const QzPluginInfo*>(loaderId));
}

}  // namespace qz
