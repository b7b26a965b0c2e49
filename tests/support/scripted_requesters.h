// A requester adapter installed the way a plug-in would install it, whose
// requesters record what they are asked and answer what the test set
// beforehand.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "display/requesters_adapter.h"

namespace qz::test {

struct Asked {
  std::string op, title, body, buttons;  // buttons: the message box's first tag
  std::vector<std::string> entries;
  std::vector<std::pair<std::uint32_t, uintptr_t>> tags;
  // Copies of the text tags (their pointers die with the request).
  std::vector<std::pair<std::uint32_t, std::string>> texts;
};
inline std::vector<Asked> g_asked;
inline int g_choice = 0;      // the message box's answer
inline int g_listIndex = -1;  // the list requester's answer
// The other requesters' answers; one never set (or reset) cancels. A file
// answer is one full name, or for multi-select full names each ended by a
// NUL.
struct ScriptedAnswer {
  bool given = false;
  std::string text;
  ScriptedAnswer& operator=(std::string answer) {
    given = true;
    text = std::move(answer);
    return *this;
  }
  void reset() { *this = ScriptedAnswer{}; }
};
inline ScriptedAnswer g_fileAnswer, g_pathAnswer, g_stringAnswer, g_fontAnswer;
inline std::uint32_t g_fontStyle = 0;
inline std::uint32_t g_colourAnswer = 0xFFFFFFFFu;  // all ones cancels
// Runs inside every request (what the caller looks like meanwhile).
inline std::function<void()> g_duringRequest;
// The window and mode word (file, path, string) of the last request.
inline uintptr_t g_window = 0;
inline std::uint32_t g_mode = 0;

inline std::vector<std::pair<std::uint32_t, uintptr_t>> AskedTags(const QzAdapterTag* t) {
  std::vector<std::pair<std::uint32_t, uintptr_t>> out;
  for (; t && t->tag; ++t) out.emplace_back(t->tag, t->value);
  return out;
}

extern "C" {
inline int ScriptedSystemRequest(uintptr_t, const char* title, const char* body,
                                 const QzAdapterTag* tags, int* choice) {
  Asked a{"system", title, body, "", {}, AskedTags(tags), {}};
  if (!a.tags.empty() && a.tags[0].first == 1) a.buttons = reinterpret_cast<const char*>(a.tags[0].second);
  g_asked.push_back(a);
  if (g_duringRequest) g_duringRequest();
  *choice = g_choice;
  return 0;
}
inline int ScriptedListRequest(uintptr_t window, const char* title, const char* body,
                               const char* entries, int* index, const QzAdapterTag* tags) {
  Asked a{"list", title, body, "", {}, AskedTags(tags), {}};
  for (const char* e = entries; *e; e += std::strlen(e) + 1) a.entries.emplace_back(e);
  g_asked.push_back(a);
  g_window = window;
  if (g_duringRequest) g_duringRequest();
  *index = g_listIndex;
  return 0;
}
// Records a text request and hands out a copy of its answer (or none).
inline int ScriptedText(const char* op, uintptr_t window, const char* title, const char* body,
                        std::uint32_t mode, const QzAdapterTag* tags, const ScriptedAnswer& answer,
                        char** text, std::initializer_list<std::uint32_t> textTags) {
  g_asked.push_back(Asked{op, title, body ? body : "", "", {}, AskedTags(tags), {}});
  for (auto& [tag, value] : g_asked.back().tags)
    for (std::uint32_t t : textTags)
      if (t == tag) g_asked.back().texts.emplace_back(tag, reinterpret_cast<const char*>(value));
  g_window = window;
  g_mode = mode;
  if (g_duringRequest) g_duringRequest();
  *text = nullptr;
  if (answer.given) {
    *text = new char[answer.text.size() + 2];
    std::memcpy(*text, answer.text.data(), answer.text.size());
    (*text)[answer.text.size()] = (*text)[answer.text.size() + 1] = '\0';
  }
  return 0;
}
inline int ScriptedFileRequest(uintptr_t window, const char* title, int mode, const QzAdapterTag* tags,
                               char** text) {
  return ScriptedText("file", window, title, nullptr, static_cast<std::uint32_t>(mode), tags, g_fileAnswer,
                      text, {2, 3, 4});
}
inline int ScriptedPathRequest(uintptr_t window, const char* title, int save, const QzAdapterTag* tags,
                               char** text) {
  return ScriptedText("path", window, title, nullptr, static_cast<std::uint32_t>(save), tags, g_pathAnswer,
                      text, {2});
}
inline int ScriptedStringRequest(uintptr_t window, const char* title, const char* body,
                                 std::uint32_t mode, char** text, const QzAdapterTag* tags) {
  return ScriptedText("string", window, title, body, mode, tags, g_stringAnswer, text, {2});
}
inline int ScriptedFontRequest(uintptr_t window, const char* title, uintptr_t, char** text,
                               std::uint32_t* style, const QzAdapterTag* tags) {
  *style = g_fontStyle;
  return ScriptedText("font", window, title, nullptr, 0, tags, g_fontAnswer, text, {2});
}
inline int ScriptedColorRequest(uintptr_t window, const char* title, uintptr_t, std::uint32_t* colour,
                                const QzAdapterTag* tags) {
  g_asked.push_back(Asked{"colour", title, "", "", {}, AskedTags(tags), {}});
  g_window = window;
  if (g_duringRequest) g_duringRequest();
  *colour = g_colourAnswer;
  return 0;
}
inline void ScriptedFree(int, char* text) { delete[] text; }
}

inline bool ScriptedInStartup() { return true; }

// Installs the requesters named by `flags` (REQADAPTER_* bits) and clears
// the record and the answers; 0 or the install's error.
inline int InstallScriptedRequesters(std::uint32_t flags = REQADAPTER_MESSAGEBOX | REQADAPTER_LIST) {
  static QzRequesterAdapter adapter{nullptr,
                                    kPluginCapsRequesterAdapter,
                                    QZ_ADAPTERCALL_NATIVE,
                                    ScriptedSystemRequest,
                                    ScriptedFileRequest,
                                    ScriptedPathRequest,
                                    ScriptedStringRequest,
                                    ScriptedListRequest,
                                    ScriptedFontRequest,
                                    ScriptedColorRequest,
                                    ScriptedFree};
  SetRequesterAdapterPhaseQuery(&ScriptedInStartup);
  g_asked.clear();
  g_choice = 0;
  g_listIndex = -1;
  for (ScriptedAnswer* a : {&g_fileAnswer, &g_pathAnswer, &g_stringAnswer, &g_fontAnswer}) a->reset();
  g_fontStyle = 0;
  g_colourAnswer = 0xFFFFFFFFu;
  g_window = 0;
  g_mode = 0;
  return SetRequesterAdapter(&adapter, flags);
}
inline void ForgetScriptedRequesters() {
  ForgetRequesterAdapter();
  SetRequesterAdapterPhaseQuery(nullptr);
  g_duringRequest = nullptr;
}

}  // namespace qz::test
