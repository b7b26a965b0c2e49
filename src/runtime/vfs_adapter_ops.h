// The operations that a file-adapter or directory-adapter plug-in exports by
// name, in slot order, and the record through which the virtual file layer
// reaches an installed adapter. The plug-in host fills one FileAdapter per
// plug-in from the bound symbols and its loader words; tests install an
// in-process one the same way (AddAdapterToList).
#pragma once

#include <cstdint>

namespace qz {

// A tag list is an array of {tag, value} pairs ended by tag 0.
struct AdapterTag {
  std::uint32_t tag;
  std::intptr_t value;
};

enum AdapterTagId : std::uint32_t {
  ADAPTERTAG_END = 0,
  ADAPTERTAG_FLAGS_OUT = 1,        // value: std::uint32_t* that receives the adapter's file flags
  ADAPTERTAG_LINKED_DATA = 2,      // value: pointer to linked data held in memory
  ADAPTERTAG_LINKED_SIZE = 3,      // value: size of the linked data
  ADAPTERTAG_CONTAINER_PATH = 4,   // value: const char*, the applet container holding the data
  ADAPTERTAG_CONTAINER_OFFSET = 5  // value: offset of the data inside the container
};

// Adapter file flag: the file allows no random access.
constexpr std::uint32_t ADAPTERFILE_NOSEEK = 2;

// What an adapter's Stat, FStat and NextDirEntry fill.
struct AdapterFileInfo {
  std::int32_t kind;       // 0 file, 1 directory
  std::int64_t size;       // -1 unknown
  std::uint32_t flags;     // protection flags of the program
  std::uint32_t times[2];  // modification and access, seconds since 1970
  char name[256];
  const void* extra[3];
};

struct FileAdapterOps {
  void* (*FOpen)(const char* name, int adapterMode, const AdapterTag* tags);
  int (*FClose)(void* file);
  std::int64_t (*FRead)(void* file, void* buffer, std::int64_t n);
  int (*FGetC)(void* file);
  std::int64_t (*FWrite)(void* file, const void* buffer, std::int64_t n);
  int (*FPutC)(void* file, int byte);
  std::int64_t (*FSeek)(void* file, std::int64_t offset, int mode);  // previous position or -1
  int (*FFlush)(void* file);
  int (*FEof)(void* file);
  int (*FStat)(void* file, AdapterFileInfo* info, const AdapterTag* tags);
  int (*Stat)(const char* name, int flags, AdapterFileInfo* info, const AdapterTag* tags);
  void* (*OpenDir)(const char* name, int flags, const AdapterTag* tags);
  int (*CloseDir)(void* dir);
  int (*NextDirEntry)(void* dir, AdapterFileInfo* info, const AdapterTag* tags);
};

// Loader flags of a file or directory adapter.
enum FileAdapterFlags : std::uint32_t {
  FILEADAPTER_LINKED = 1,       // also serves files linked into the applet
  FILEADAPTER_AFTERREQUIRE = 2  // serves only once the plug-in was required
};

struct FileAdapter {
  const char* name;  // the plug-in's module name
  std::uint32_t disabled;
  std::uint32_t flags;           // FileAdapterFlags
  std::uint32_t required;        // permits an FILEADAPTER_AFTERREQUIRE adapter
  std::uint32_t namedOnly;       // serves only loader lists that name it
  std::uint32_t callingVariant;  // 2: a calling form this platform does not serve (every call yields 0)
  FileAdapterOps ops;
  void* plugin;  // the plug-in record of the host
};

}  // namespace qz
