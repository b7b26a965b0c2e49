// The "memblock" library's command handlers, command table and descriptor.
#include <string>

#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "libs/memblock/memblock_state.h"
#include "libs/system/system.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_kind.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// Turns script calls into block operations. A handler checks the argument count, reads IDs,
// numbers and options from the stack, and leaves the work to the block functions. It returns 1
// after pushing one result, 0 when there is none, or an error code passed up unchanged. Commands
// on a single existing block mostly resolve it through this kind, while freeing, copying and file
// transfers hand on plain IDs to be looked up later. The tables at the end make the handlers, the
// clean-up and this kind known to the runtime.
constexpr ObjectKind kMemoryKind{
    .type = OBJ_MEMORY, .name = "MEMORY", .notFound = ERR_FINDMEMBLK, .listHead = MemBlockListHead};

// The automatic ID of a block made under nil, as the creating commands
// answer it.
int CreatedResult(VmState* state, MemBlock* block) {
  // A script that passed its own ID already knows it, so only nil in argument 1 yields a result.
  if (VmType(state, 1) != VM_TNIL) return 0;
  return PushObjectID(state, MemBlockId(block));
}

int CmdAllocMem(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  MemBlock* block = nullptr;
  if (int code = AllocMemBlock(state, id, VmCheckSignedInt(state, 2), &block)) return code;
  return CreatedResult(state, block);
}

int CmdAllocMemFromPointer(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  void* data = VmCheckUserdata(state, 2);
  int size = VmCheckSignedInt(state, 3);
  // Tested before the cast, which would turn -1 into 0xFFFFFFFF. Zero passes and makes a block of
  // unknown size.
  if (size < 0) return ERR_WRONGUSAGE;
  MemBlock* block = nullptr;
  if (int code = WrapMemBlock(state, id, data, static_cast<std::uint32_t>(size), &block)) return code;
  return CreatedResult(state, block);
}

// A string file of the dos library lends its bytes: the block writes into
// the file, and the file stays (and keeps its buffer) until the block goes.
int CmdAllocMemFromVirtualFile(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  unsigned char* data = nullptr;
  std::uint32_t size = 0;
  void* file = nullptr;
  if (int code = LendStringFile(VmCheckString(state, 2, nullptr), &data, &size, &file)) return code;
  MemBlock* block = nullptr;
  // From here the block carries the loan: ReturnStringFile runs with this file when the block is
  // released.
  if (int code = WrapMemBlock(state, id, data, size, &block, ReturnStringFile, file)) {
    // A failed wrap does not call giveBack, so the loan has to be ended here or the file would
    // stay lent.
    ReturnStringFile(file);
    return code;
  }
  return CreatedResult(state, block);
}

int CmdFreeMem(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return FreeMemBlock(state, IdArg(state, 1));
}

// Argument 4 depends on the type: for STRING it is the length, with 0 reading up to the first
// non-text byte, and for numbers any non-zero value asks for the machine's byte order.
int CmdPeek(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  auto [block, code] = ObjectArg<MemBlock>(state, 1, kMemoryKind);
  if (code != 0) return code;
  int offset = VmCheckSignedInt(state, 2);
  int type = VmOptSignedInt(state, 3, MEMTYPE_INTEGER);
  int extra = VmOptSignedInt(state, 4, 0);
  if (type == MEMTYPE_STRING) {
    std::string text;
    if (int err = PeekString(block, offset, extra, &text)) return err;
    VmPushLString(state, text.data(), text.size());
    return 1;
  }
  double value = 0;
  if (int err = PeekNumber(block, offset, type, extra != 0, &value)) return err;
  VmPushNumber(state, value);
  return 1;
}

// The type in argument 4 is read before the value in argument 3, since it decides whether that
// value is taken as a string or a number. Argument 5, the byte order, matters for numbers only.
int CmdPoke(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  auto [block, code] = ObjectArg<MemBlock>(state, 1, kMemoryKind);
  if (code != 0) return code;
  int offset = VmCheckSignedInt(state, 2);
  int type = VmOptSignedInt(state, 4, MEMTYPE_INTEGER);
  if (type == MEMTYPE_STRING) {
    std::size_t length = 0;
    const char* text = VmCheckString(state, 3, &length);
    return PokeString(block, offset, text, length);
  }
  return PokeNumber(block, offset, type, VmCheckNumber(state, 3), VmOptSignedInt(state, 5, 0) != 0);
}

int CmdFillMem(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  auto [block, code] = ObjectArg<MemBlock>(state, 1, kMemoryKind);
  if (code != 0) return code;
  auto pattern = static_cast<std::uint32_t>(VmCheckInt(state, 2));
  int count = VmCheckSignedInt(state, 3);
  // The type defaults to BYTE here, not INTEGER as in Peek and Poke, so a count of 5 without a
  // type is valid.
  return FillMemBlock(block, pattern, count, VmOptSignedInt(state, 4, 0),
                      VmOptSignedInt(state, 5, MEMTYPE_BYTE));
}

int CmdCopyMem(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  ObjectID source = IdArg(state, 1);
  ObjectID target = IdArg(state, 2);
  int length = VmCheckSignedInt(state, 3);
  // Argument 4 is the offset in the source and argument 5 the one in the target; both start at 0
  // when left out.
  return CopyMemBlock(source, target, length, VmOptSignedInt(state, 4, 0), VmOptSignedInt(state, 5, 0));
}

// Shared by ReadMem and WriteMem. The file comes first and the block second in both directions, so
// WriteMem does not swap its arguments.
int FileTransfer(VmState* state, bool toBlock) {
  CheckArgCount(state, 3, 4, 0, 0);
  ObjectID file = IdArg(state, 1);
  ObjectID block = IdArg(state, 2);
  int length = VmCheckSignedInt(state, 3);
  int offset = VmOptSignedInt(state, 4, 0);
  return toBlock ? ReadFileToMem(file, block, length, offset) : WriteMemToFile(file, block, length, offset);
}

int CmdReadMem(VmState* state) { return FileTransfer(state, true); }
int CmdWriteMem(VmState* state) { return FileTransfer(state, false); }

int CmdDumpMem(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  auto [block, code] = ObjectArg<MemBlock>(state, 1, kMemoryKind);
  if (code != 0) return code;
  std::string text;
  // With both optional arguments left out, length 0 and offset 0 ask for the whole block, which
  // works only when its size is known.
  if (int err = DumpMemBlock(block, VmOptSignedInt(state, 2, 0), VmOptSignedInt(state, 3, 0), &text))
    return err;
  WriteDebugText(text.data(), text.size());
  return 0;
}

// The options table at `index` (when there is one).
MemTableOptions TableOptions(VmState* state, int index, bool withItems) {
  MemTableOptions options;
  // A missing or nil argument keeps the defaults; anything else must be a table.
  if (VmGetTop(state) < index || VmType(state, index) == VM_TNIL) return options;
  VmCheckTable(state, index);
  // Items and sign are read only for MemToTable. When writing, the first nil in the table sets the
  // count, and storing needs no sign choice.
  if (withItems) options.items = GetTableFieldInt(state, index, "items").value_or(0);
  options.offset = GetTableFieldInt(state, index, "offset").value_or(0);
  options.swapOrder = GetTableFieldFlag(state, index, "endianswitch").value_or(false);
  if (withItems) options.isSigned = GetTableFieldFlag(state, index, "signed").value_or(false);
  return options;
}

int CmdMemToTable(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  int type = VmCheckSignedInt(state, 2);
  MemTableOptions options = TableOptions(state, 3, true);
  if (options.offset < 0) return ERR_WRONGUSAGE;
  auto [block, code] = ObjectArg<MemBlock>(state, 1, kMemoryKind);
  if (code != 0) return code;
  if (int err = PushMemTable(state, block, type, options)) return err;
  return 1;
}

int CmdTableToMem(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  VmCheckTable(state, 1);
  int type = VmCheckSignedInt(state, 3);
  MemTableOptions options = TableOptions(state, 4, false);
  if (options.offset < 0) return ERR_WRONGUSAGE;
  auto [block, code] = ObjectArg<MemBlock>(state, 2, kMemoryKind);
  if (code != 0) return code;
  return WriteTableToMem(state, 1, block, type, options);
}

int CmdGetMemPointer(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  auto [block, code] = ObjectArg<MemBlock>(state, 1, kMemoryKind);
  if (code != 0) return code;
  int offset = VmOptSignedInt(state, 2, 0);
  std::uint32_t size = MemBlockSize(block);
  // The offset must name an existing byte: with size 16, 15 is accepted and 16 refused. An unknown
  // size lets every non-negative offset through.
  if (offset < 0 || (size != 0 && static_cast<std::uint32_t>(offset) >= size)) return ERR_WRONGUSAGE;
  // The script gets the address of the block's own bytes, not a copy, so for bytes the block owns
  // it is valid only until the block is freed.
  VmPushLightUserdata(state, MemBlockData(block) + offset);
  return 1;
}

int CmdGetMemString(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  auto [block, code] = ObjectArg<MemBlock>(state, 1, kMemoryKind);
  if (code != 0) return code;
  // Held in 64 bits so that the sum of two large int arguments cannot overflow in the range check.
  std::int64_t offset = VmOptSignedInt(state, 2, 0);
  std::int64_t length = VmOptSignedInt(state, 3, 0);
  std::int64_t size = MemBlockSize(block);
  if (offset < 0 || length < 0) return ERR_WRONGUSAGE;
  if (size != 0) {
    if (offset >= size || offset + length > size) return ERR_WRONGUSAGE;
    // Length 0 means the rest of the block: size 10 and offset 4 give 6 bytes.
    if (length == 0) length = size - offset;
  } else if (length == 0) {
    // Without a size or a length nothing tells where the string ends.
    return ERR_WRONGUSAGE;
  }
  // The length is passed along, so zero bytes inside the range stay part of the string.
  VmPushLString(state, reinterpret_cast<const char*>(MemBlockData(block) + offset),
                static_cast<std::size_t>(length));
  return 1;
}

// Pairs the names scripts call with their handlers; the null pair marks the end and must stay
// last.
const VmCommandEntry kCommands[] = {
    {"AllocMem", CmdAllocMem},
    {"AllocMemFromPointer", CmdAllocMemFromPointer},
    {"AllocMemFromVirtualFile", CmdAllocMemFromVirtualFile},
    {"FreeMem", CmdFreeMem},
    {"Peek", CmdPeek},
    {"Poke", CmdPoke},
    {"FillMem", CmdFillMem},
    {"CopyMem", CmdCopyMem},
    {"ReadMem", CmdReadMem},
    {"WriteMem", CmdWriteMem},
    {"DumpMem", CmdDumpMem},
    {"MemToTable", CmdMemToTable},
    {"TableToMem", CmdTableToMem},
    {"GetMemPointer", CmdGetMemPointer},
    {"GetMemString", CmdGetMemString},
    {nullptr, nullptr},
};

constexpr LibraryFreeFunction kFreeAll[] = {FreeAllMemBlocks};
constexpr const ObjectKind* kObjectKinds[] = {&kMemoryKind};

}  // namespace

// Opening installs the GetAttribute row, and freeAll releases every block still in the list.
const LibraryModule kMemBlockLibrary = {
    .name = LibraryName::kMemBlock,
    .open = OpenMemBlockLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = nullptr,
    .kinds = kObjectKinds,
    .eventSources = {},
};

}  // namespace qz
