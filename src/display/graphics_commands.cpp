// The "graphics" library's command table: the commands of that library that
// exist so far.
#include "display/attributes.h"
#include "engine/vm.h"
#include "runtime/library_module.h"

namespace qz {

namespace {

const VmCommandEntry kGraphicsCommands[] = {
    {"GetAttribute", CmdGetAttribute},
    {nullptr, nullptr},
};

}  // namespace

const LibraryModule kGraphicsLibrary = {
    .name = LibraryName::kGraphics,
    .open = nullptr,
    .freeAll = {},
    .commands = kGraphicsCommands,
    .constants = nullptr,
    .objectTypes = {},
    .eventSources = {},
};

}  // namespace qz
