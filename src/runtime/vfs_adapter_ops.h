// The file-adapter and directory-adapter operations that a plug-in exports
// by name (words 182-195 of its info block) and the tags the file layer
// hands them. The file layer takes its adapters from the plug-in host's file
// and directory loader lists.
#pragma once

#include "quazelite_plugin.h"

#include <cstdint>

namespace qz {

// A tag list is an array of {tag, value} pairs ended by tag 0.
using AdapterTag = QzAdapterTag;

enum AdapterTagId : std::uint32_t {
  ADAPTERTAG_END = 0,
  ADAPTERTAG_FLAGS_OUT = 1,        // value: std::uint32_t* that receives the adapter's file flags
  ADAPTERTAG_LINKED_DATA = 2,      // value: pointer to linked data held in memory
  ADAPTERTAG_LINKED_SIZE = 3,      // value: size of the linked data
  ADAPTERTAG_CONTAINER_PATH = 4,   // value: const char*, the applet container holding the data
  ADAPTERTAG_CONTAINER_OFFSET = 5  // value: offset of the data inside the container
};

inline AdapterTag MakeAdapterTag(std::uint32_t tag, std::uintptr_t value) {
  return AdapterTag{tag, 0, value};
}

// Adapter file flag: the file allows no random access.
constexpr std::uint32_t ADAPTERFILE_NOSEEK = 2;

// What an adapter's Stat, FStat and NextDirEntry fill.
using AdapterFileInfo = QzAdapterFileInfo;
using FileAdapterOps = QzFileAdapterOps;

// Loader flags of a file adapter (word 28).
enum FileAdapterFlags : std::uint32_t {
  FILEADAPTER_LINKED = QZ_FILEADAPTERFLAG_LINKED,             // also serves files linked into the applet
  FILEADAPTER_AFTERREQUIRE = QZ_FILEADAPTERFLAG_AFTERREQUIRE  // serves only once the plug-in was required
};

}  // namespace qz
