// Table files and function files ("QZT0"/"QZF0" binary, "QZT1"/"QZF1"
// Base64), read both from memory and through a file handle, as the dos
// library's readers take them; and the Base64 decoder on its own.
#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "engine/vm.h"
#include "base/base64.h"
#include "libs/dos/serial_tables.h"
#include "qz_fuzz.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"

namespace {

using Reader = int (*)(qz::VmState*, qz::SerialInput&);

void ReadBothWays(qz::VmState* state, Reader reader, const std::uint8_t* data, std::size_t size) {
  qz::SerialInput memory;
  memory.cursor = data;
  memory.end = data + size;
  if (reader(state, memory) == 0) qz::VmSetTop(state, -2);

  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, data, static_cast<std::uint32_t>(size));
  qz::VfsHandle* file = qz::VfsOpen(reinterpret_cast<const char*>(&name), qz::FILEMODE_READ, nullptr);
  if (file == nullptr) return;
  qz::SerialInput handle;
  handle.file = file;
  if (reader(state, handle) == 0) qz::VmSetTop(state, -2);
  qz::VfsClose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool hooked = (qz::SetMemAllocFailHook(qz::tools::RefuseHugeBlocks, nullptr), true);
  (void)hooked;
  qz::VmState* state = qz::VmOpen();
  ReadBothWays(state, qz::ReadTableFile, data, size);
  ReadBothWays(state, qz::ReadFunctionFile, data, size);
  qz::VmClose(state);
  std::vector<unsigned char> bytes;
  qz::Base64Decode(reinterpret_cast<const char*>(data), size, &bytes);
  return 0;
}
