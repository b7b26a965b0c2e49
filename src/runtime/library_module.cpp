#include "runtime/library_module.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "engine/vm_reserve.h"

namespace qz {

namespace {

constexpr const char* kLibraryNames[kLibraryCount] = {
    "string", "math",         "graphics", "draw",     "moveobject",     "dos",     "event",
    "system", "layers",       "text",     "anim",     "display",        "sound",   "brush",
    "bgpic",  "transitionfx", "sprite",   "memblock", "vectorgraphics", "network", "video",
};

// Shutdown frees what the libraries made in this order: what plays and
// what shows first, the events and the music last. A library with two
// parts appears twice.
struct FreeAllStep {
  const char* what;
  LibraryName library;
  int part;
};
constexpr FreeAllStep kFreeAllOrder[] = {
    {"video playback", LibraryName::kVideo, 0},
    {"samples", LibraryName::kSound, 0},
    {"displays and menus", LibraryName::kDisplay, 0},
    {"network", LibraryName::kNetwork, 0},
    {"graphics", LibraryName::kGraphics, 0},
    {"draw", LibraryName::kDraw, 0},
    {"brushes", LibraryName::kBrush, 0},
    {"background pictures", LibraryName::kBGPic, 0},
    {"video objects", LibraryName::kVideo, 1},
    {"vector graphics", LibraryName::kVectorGraphics, 0},
    {"sprites", LibraryName::kSprite, 0},
    {"system", LibraryName::kSystem, 0},
    {"text objects and fonts", LibraryName::kText, 0},
    {"anims", LibraryName::kAnim, 0},
    {"layers", LibraryName::kLayers, 0},
    {"files and directories", LibraryName::kDos, 0},
    {"memory blocks", LibraryName::kMemBlock, 0},
    {"events", LibraryName::kEvent, 0},
    {"music", LibraryName::kSound, 1},
};

const LibraryModule* g_modules[kLibraryCount] = {};
// Every service's table, from the first installed descriptor that provides
// it: made again whenever the installed descriptors change, so a look-up
// (some commands make one per call) is one load.
std::atomic<const void*> g_services[1 << 8] = {};
std::vector<const EventSource*> g_sources;
std::vector<std::string>* g_record = nullptr;

int Index(LibraryName name) { return static_cast<int>(name); }

void Record(const char* prefix, const char* what) {
  if (g_record != nullptr) g_record->push_back(std::string(prefix) + what);
}

struct OpenJob {
  int code = 0;
};

// Sizes the globals and the constants table, and the string table behind
// their names, for every command and constant the libraries register, once.
void ReserveRegistrations(VmState* state) {
  int commands = 0;
  int constants = 0;
  for (const LibraryModule* module : g_modules) {
    if (module == nullptr) continue;
    for (const VmCommandEntry* row = module->commands; row && row->name; ++row)
      if (row->handler) ++commands;
    for (const VmConstantEntry* row = module->constants; row && row->name; ++row) ++constants;
  }
  VmReserveStrings(state, commands + constants);
  VmReserveTable(state, VM_GLOBALSINDEX, commands);
  VmReserveConstants(state, constants);
}

int OpenAll(VmState* state) {
  auto* job = static_cast<OpenJob*>(VmToUserdata(state, 1));
  ReserveRegistrations(state);
  for (int i = 0; i < kLibraryCount; ++i) {
    Record("open:", kLibraryNames[i]);
    if (g_modules[i] == nullptr) continue;
    if (int code = OpenLibrary(state, *g_modules[i])) {
      job->code = code;
      return 0;
    }
  }
  return 0;
}

}  // namespace

const char* LibraryNameText(LibraryName name) { return kLibraryNames[Index(name)]; }

const void* FindLibraryService(ServiceName name) {
  return g_services[static_cast<std::uint8_t>(name)].load(std::memory_order_acquire);
}

namespace {

void IndexServices() {
  const void* found[std::size(g_services)] = {};
  for (const LibraryModule* module : g_modules) {
    if (module == nullptr) continue;
    for (const LibraryService& service : module->services) {
      const void*& slot = found[static_cast<std::uint8_t>(service.name)];
      if (slot == nullptr) slot = service.table;
    }
  }
  for (std::size_t i = 0; i < std::size(g_services); ++i)
    g_services[i].store(found[i], std::memory_order_release);
}

}  // namespace

void InstallLibraries(std::span<const LibraryModule* const> modules) {
  for (const LibraryModule* module : modules) g_modules[Index(module->name)] = module;
  IndexServices();
}

void ForgetLibrary(const LibraryModule* module) {
  if (g_modules[Index(module->name)] == module) g_modules[Index(module->name)] = nullptr;
  IndexServices();
}

const LibraryModule* InstalledLibrary(LibraryName name) { return g_modules[Index(name)]; }

void ForgetLibraries() {
  for (const LibraryModule*& module : g_modules) module = nullptr;
  IndexServices();
  g_sources.clear();
}

int OpenLibrary(VmState* state, const LibraryModule& module) {
  if (module.open != nullptr) {
    if (int code = module.open(state)) return code;
  }
  if (module.commands != nullptr) {
    if (int code = RegisterCommandTable(module.commands, LibraryNameText(module.name))) return code;
    // Commands are global functions.
    VmPushValue(state, VM_GLOBALSINDEX);
    VmRegisterFunctions(state, nullptr, module.commands, 0);
    VmSetTop(state, -2);
  }
  if (module.constants != nullptr) VmRegisterConstants(state, module.constants, 0);
  for (const ObjectKind* kind : module.kinds) {
    RegisterObjectKind(kind);
    // Scripts name a kind by the constant of its type code (kinds only
    // layers have, shapes, go by the type constants).
    if (kind->name != nullptr) {
      const VmConstantEntry name[] = {{kind->name, nullptr, static_cast<double>(kind->type)},
                                      {nullptr, nullptr, 0}};
      VmRegisterConstants(state, name, 0);
    }
    if (kind->listHead == nullptr) continue;
    if (int code = RegisterObjectType(kind->listHead())) return code;
  }
  for (const EventSource* source : module.eventSources) {
    if (int code = RegisterEventSource(source)) return code;
  }
  return 0;
}

void FreeLibrary(VmState* state, const LibraryModule& module) {
  for (LibraryFreeFunction freeAll : module.freeAll) {
    if (freeAll != nullptr) freeAll(state);
  }
  for (const EventSource* source : module.eventSources) UnregisterEventSource(source);
}

int OpenLibraries(VmState* state) {
  OpenJob job;
  // A raise inside an open function unwinds to this protected call and its
  // code goes to shutdown like any start-up error.
  int code = VmCPCall(state, OpenAll, &job);
  return code ? code : job.code;
}

void FreeAllLibraries(VmState* state) {
  for (const FreeAllStep& step : kFreeAllOrder) {
    Record("free:", step.what);
    const LibraryModule* module = g_modules[Index(step.library)];
    if (module == nullptr || state == nullptr || step.part >= static_cast<int>(module->freeAll.size()))
      continue;
    if (LibraryFreeFunction freeAll = module->freeAll[step.part]) freeAll(state);
  }
  g_sources.clear();
}

int RegisterEventSource(const EventSource* source) {
  if (std::find(g_sources.begin(), g_sources.end(), source) != g_sources.end()) return 0;
  try {
    g_sources.push_back(source);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  return 0;
}

void UnregisterEventSource(const EventSource* source) { std::erase(g_sources, source); }

std::span<const EventSource* const> RegisteredEventSources() { return g_sources; }

void RecordLibraryCalls(std::vector<std::string>* record) { g_record = record; }

}  // namespace qz
