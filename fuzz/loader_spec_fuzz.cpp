// Loader-list texts come from scripts (the "loader" and "adapter" options):
// the matcher, the naming test and the choice of loaders over a small
// plug-in list. Input: a loader-list text, a zero byte, a loader name. The
// answers must agree with each other and the choice may only add plug-ins
// that the text names, at the end of the list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loaders/loader_lists.h"

namespace {

struct Fake {
  QzPluginInfo info{};
  QzPluginRecord record{};
  qz::PluginListNode node{};
};

Fake g_plugins[3];

void Setup() {
  static const char* const names[] = {"alpha", "beta", "plugin"};
  for (int i = 0; i < 3; ++i) {
    Fake& f = g_plugins[i];
    f.info = QzPluginInfo{};
    f.info.moduleName = names[i];
    f.info.capabilities = QZ_PLUGINCAPS_IMAGE;
    f.record.info = &f.info;
    f.node.record = &f.record;
    f.node.next = i < 2 ? &g_plugins[i + 1].node : nullptr;
  }
  g_plugins[2].info.disabled = 1;
  qz::SetPluginListHead(&g_plugins[0].node);
  qz::AppendToLoaderList(&g_plugins[0].info, QZ_PLUGINCAPS_IMAGE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const char* zero = static_cast<const char*>(std::memchr(begin, 0, size));
  std::string list(begin, zero ? static_cast<std::size_t>(zero - begin) : size);
  std::string name = zero ? std::string(zero + 1, begin + size) : std::string();
  name = name.substr(0, std::strlen(name.c_str()));
  Setup();
  const bool names = qz::LoaderSpecNamesLoader(list.c_str(), name.c_str());
  const bool admits = qz::MatchLoaderSpec(list.c_str(), name.c_str(), false);
  const bool admitsAny = qz::MatchLoaderSpec(list.c_str(), name.c_str(), true);
  if (names && !admits) std::abort();
  if (admits && !admitsAny) std::abort();
  if (qz::MatchLoaderSpec(nullptr, name.c_str(), false) != true) std::abort();
  for (QzPluginInfo* info : qz::AdmittedLoaders(list.c_str(), QZ_PLUGINCAPS_IMAGE)) {
    if (info->disabled) std::abort();
    if (info->addedByLoaderList && !qz::LoaderSpecNamesLoader(list.c_str(), info->moduleName)) std::abort();
  }
  // The plug-in that joined first stays first.
  qz::LoaderListNode* head = qz::GetAdapterList(QZ_PLUGINCAPS_IMAGE);
  if (head == nullptr || head->info != &g_plugins[0].info) std::abort();
  qz::ClearLoaderLists();
  qz::SetPluginListHead(nullptr);
  return 0;
}
