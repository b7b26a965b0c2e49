/* A plug-in that, while it starts, tells the host through its run-time
 * attributes that the programs Run starts are not to be watched; written
 * against the public header alone. */
#include "quazelite_plugin.h"

#include <stddef.h>

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  const QzPluginFunc* sys = (const QzPluginFunc*)host->tables[1];
  QzAdapterTag word, tags[2];
  (void)path;
  word.tag = QZ_RUNTIMEATTR_PROGRAMWATCH, word.reserved = 0, word.value = (uintptr_t)(intptr_t)-1;
  tags[0].tag = QZ_HOSTATTR_SETRUNTIME, tags[0].reserved = 0, tags[0].value = (uintptr_t)&word;
  tags[1].tag = 0, tags[1].reserved = 0, tags[1].value = 0;
  ((QzHostAttributesFunc)sys[QZ_T1_HOSTATTRIBUTES])(tags);
  info->capabilities = QZ_PLUGINCAPS_REQUIRE;
  info->version = 1;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "unwatched";
  info->moduleName = "unwatched";
  info->author = "Quazelite tests";
  info->description = "Runs programs unwatched";
  info->copyright = "none";
  return 1;
}

void ClosePlugin(void) {}

intptr_t RequirePlugin(void) { return 0; }
