/* The public plug-in interface, as far as the display adapter needs it: the
 * record the host keeps for each loaded plug-in (PluginRecord) with its
 * capability word, its call kind and the display-adapter block that the host
 * binds at load time and the install call fills.
 *
 * A 64-bit C binary interface: plain C types, pointer-sized words where a
 * value may carry a pointer, the C calling convention everywhere.
 */
#ifndef QZ_PLUGINS_QUAZELITE_PLUGIN_H
#define QZ_PLUGINS_QUAZELITE_PLUGIN_H

#include <stdint.h>

#include "display/display_adapter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capability bits of PluginRecord.capabilities that the display side reads. */
#define QZ_PLUGINCAPS_REQUESTERADAPTER 8192u

/* Call kinds (PluginRecord.callKind): QZ_ADAPTERCALL_NATIVE plug-ins are
 * called; a plug-in of QZ_ADAPTERCALL_FOREIGN is never called and every
 * adapter operation on it yields 0. */

typedef struct QzPluginRecord {
  struct QzPluginRecord* next; /* the host's list of loaded plug-ins */
  const char* name;            /* the plug-in's own name */
  uint32_t capabilities;       /* QZ_PLUGINCAPS_* bits */
  uint32_t callKind;           /* QZ_ADAPTERCALL_* */
  uint32_t disabled;
  uint32_t flags;
  /* Bound display-adapter operations and the words SetDisplayAdapter fills
     * (flags, drawing capabilities, extra word, pixel format). */
  QzDisplayAdapter displayAdapter;
} QzPluginRecord;

/* Installs `plugin` as the display adapter: 0, ERR_OLDAPPLET (1566),
 * ERR_WRONGUSAGE (1055) or ERR_SETADAPTER (1518). `tags` may be null. */
typedef int (*QzSetDisplayAdapterFunc)(QzPluginRecord* plugin, uint32_t flags, const QzAdapterTag* tags);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_PLUGINS_QUAZELITE_PLUGIN_H */
