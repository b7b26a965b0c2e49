// The tables libraries provide one another through their descriptors
// (LibraryModule::services). A library that needs another's service looks
// it up when it needs it and lives without it when that library is not
// part of the program, so neither library includes the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/object_id.h"
#include "runtime/library_module.h"

namespace qz {

// The system library's preferences file of the running applet.
struct PreferencesService {
  static constexpr ServiceName kName = ServiceName::kPreferences;
  // The file read into a new table left on the stack (`into` 0) or into the
  // table at stack index `into`: 0, ERR_READFILE when there is none, or
  // the reader's error (nothing pushed).
  int (*read)(VmState* state, int into);
  // The table at stack index `table` written as the file: 0 or an error.
  int (*write)(VmState* state, int table);
};

// The brush library's side of the clipboard's images. read: the brush's
// pixels as 0xAARRGGBB and whether its alpha matters; 0 or the lookup's
// error. make: a brush with an automatic ID from PNG bytes, its handle
// pushed; 0 or an error.
struct ClipboardBrushService {
  static constexpr ServiceName kName = ServiceName::kClipboardBrushes;
  int (*read)(ObjectID id, std::vector<std::uint32_t>* argb, int* width, int* height, bool* withAlpha);
  int (*make)(VmState* state, const unsigned char* png, std::size_t size);
};

template <class Service>
const Service* FindService() {
  return static_cast<const Service*>(FindLibraryService(Service::kName));
}

}  // namespace qz
