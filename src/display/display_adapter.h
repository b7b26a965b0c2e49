// The host's view of the display adapter: installing one. The adapter's
// binary interface (its operation table, tags and records) is the public
// plug-in header's; which adapter is installed is read through
// raster/adapter_bitmap.h, the lowest layer that needs it.
#ifndef QZ_DISPLAY_DISPLAY_ADAPTER_H
#define QZ_DISPLAY_DISPLAY_ADAPTER_H

#include "quazelite_plugin.h"
#include "raster/adapter_bitmap.h"

static_assert(sizeof(QzDisplayAdapterOps) == QZ_DISPLAYADAPTER_OPCOUNT * sizeof(void*),
              "the operation table is 44 pointer-sized slots");

namespace qz {

using DisplayAdapter = QzDisplayAdapter;
using DisplayAdapterOps = QzDisplayAdapterOps;

namespace detail {
// Rebuilds the display library's back-end table for the adapter just
// stored (set by the display library when it is linked in).
inline void (*g_displayAdapterStored)(QzDisplayAdapter* adapter) = nullptr;
}  // namespace detail

// 1 when an adapter is installed, else 0.
inline int HasDisplayAdapter() { return detail::g_displayAdapter != nullptr ? 1 : 0; }

// Stores the installed adapter (null removes it). The install call of the
// display library checks its rules and then stores through this; tests use
// it to install a fake adapter in-process as a plug-in would be installed.
// The adapter's words and operations are read here: one that changes them
// stores itself again.
inline void StoreDisplayAdapter(QzDisplayAdapter* adapter) {
  detail::g_displayAdapter = adapter;
  SelectRasterBackend(adapter);
  if (detail::g_displayAdapterStored != nullptr) detail::g_displayAdapterStored(adapter);
}

}  // namespace qz

#endif /* QZ_DISPLAY_DISPLAY_ADAPTER_H */
