// A requester adapter installed the way a plug-in would install it, whose
// message box and list requester record what they are asked and answer what
// the test set beforehand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "display/requesters_adapter.h"

namespace qz::test {

struct Asked {
  std::string op, title, body, buttons;  // buttons: the message box's first tag
  std::vector<std::string> entries;
  std::vector<std::pair<std::uint32_t, uintptr_t>> tags;
};
inline std::vector<Asked> g_asked;
inline int g_choice = 0;      // the message box's answer
inline int g_listIndex = -1;  // the list requester's answer

inline std::vector<std::pair<std::uint32_t, uintptr_t>> AskedTags(const QzAdapterTag* t) {
  std::vector<std::pair<std::uint32_t, uintptr_t>> out;
  for (; t && t->tag; ++t) out.emplace_back(t->tag, t->value);
  return out;
}

extern "C" {
inline int ScriptedSystemRequest(void*, uintptr_t, const char* title, const char* body,
                                 const QzAdapterTag* tags, int* choice) {
  Asked a{"system", title, body, "", {}, AskedTags(tags)};
  if (!a.tags.empty() && a.tags[0].first == 1) a.buttons = reinterpret_cast<const char*>(a.tags[0].second);
  g_asked.push_back(a);
  *choice = g_choice;
  return 0;
}
inline int ScriptedListRequest(void*, uintptr_t, const char* title, const char* body, const char* entries,
                               int* index, const QzAdapterTag* tags) {
  Asked a{"list", title, body, "", {}, AskedTags(tags)};
  for (const char* e = entries; *e; e += std::strlen(e) + 1) a.entries.emplace_back(e);
  g_asked.push_back(a);
  *index = g_listIndex;
  return 0;
}
inline void ScriptedFree(void*, int, char*) {}
}

inline bool ScriptedInStartup() { return true; }

// Installs the message box and the list requester and clears the record;
// 0 or the install's error.
inline int InstallScriptedRequesters() {
  static QzRequesterAdapter adapter{nullptr,
                                    kPluginCapsRequesterAdapter,
                                    QZ_ADAPTERCALL_NATIVE,
                                    ScriptedSystemRequest,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    ScriptedListRequest,
                                    nullptr,
                                    nullptr,
                                    ScriptedFree};
  SetRequesterAdapterPhaseQuery(&ScriptedInStartup);
  g_asked.clear();
  g_choice = 0;
  g_listIndex = -1;
  return SetRequesterAdapter(&adapter, REQADAPTER_MESSAGEBOX | REQADAPTER_LIST);
}
inline void ForgetScriptedRequesters() {
  ForgetRequesterAdapter();
  SetRequesterAdapterPhaseQuery(nullptr);
}

}  // namespace qz::test
