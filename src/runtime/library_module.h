// The shape every script library has: one descriptor with its name, its own
// set-up and free-all routines and what the player registers for it
// (commands, constants, object kinds, event sources). The player opens the
// libraries it was built with in one fixed order and frees them in another,
// both kept in src/runtime/library_module.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "runtime/object_kind.h"
#include "runtime/object_registry.h"

namespace qz {

// The event library's description of one of its sources; the runtime only
// keeps the registered ones in order for the dispatcher.
struct EventSource;

// The script libraries in their open order. A descriptor names its library
// by one of these, so a misspelt name does not compile.
enum class LibraryName : std::uint8_t {
  kString,
  kMath,
  kGraphics,
  kDraw,
  kMoveObject,
  kDos,
  kEvent,
  kSystem,
  kLayers,
  kText,
  kAnim,
  kDisplay,
  kSound,
  kBrush,
  kBGPic,
  kTransitionFX,
  kSprite,
  kMemBlock,
  kVectorGraphics,
  kNetwork,
  kVideo,
};
inline constexpr int kLibraryCount = 21;

// The library's name as scripts and the error reporter see it ("display").
const char* LibraryNameText(LibraryName name);

// The services a library offers the others through its descriptor; each
// names one table of functions. The names and the tables are declared in
// runtime/library_services.h, where provider and user can both include
// them (a new service does not touch this header).
enum class ServiceName : std::uint8_t;
struct LibraryService {
  ServiceName name;
  const void* table;
};

using LibraryOpenFunction = int (*)(VmState* state);
using LibraryFreeFunction = void (*)(VmState* state);

struct LibraryModule {
  LibraryName name;
  // The library's own set-up (its state, hooks into other layers), run
  // before its registration: 0 or an error code. Null: nothing to set up.
  LibraryOpenFunction open = nullptr;
  // Its parts of shutdown's free-all pass, which calls each at its own
  // place in the free-all order (most libraries have one part).
  std::span<const LibraryFreeFunction> freeAll = {};
  // Registered by the generic open: the commands as globals and as the
  // library's command table for the error reporter, the constants, the
  // kinds of object the library owns (with the heads of their lists, in
  // this order) and its event sources (in this order). The tables end with
  // a row whose name is null; either may be null.
  const VmCommandEntry* commands = nullptr;
  const VmConstantEntry* constants = nullptr;
  std::span<const ObjectKind* const> kinds = {};
  std::span<const EventSource* const> eventSources = {};
  // What the library provides the others; they look it up by name
  // (FindLibraryService), so neither includes the other for it.
  std::span<const LibraryService> services = {};
};

// Puts each descriptor at its library's place in the open order (a later
// one for the same library replaces the earlier).
void InstallLibraries(std::span<const LibraryModule* const> modules);
// Empties every place (tests).
void ForgetLibraries();
// Empties the place of one descriptor when it holds that one (tests).
void ForgetLibrary(const LibraryModule* module);
// The descriptor at a library's place; null when none is (tests that
// stand in for a library put the one they replaced back).
const LibraryModule* InstalledLibrary(LibraryName name);

// The table an installed descriptor provides under `name`; null when no
// installed library provides it. The descriptors are installed before the
// script runs and stay, so the answer needs no lock.
const void* FindLibraryService(ServiceName name);

// The generic open: the library's own open, then its registration. 0 or
// the first error code.
int OpenLibrary(VmState* state, const LibraryModule& module);
// Every free-all part of one library, in its own order, and its event
// sources unregistered (tests that open single libraries).
void FreeLibrary(VmState* state, const LibraryModule& module);

// Opens every installed library in the open order inside one protected call;
// the first error code stops it. 0 or the code.
int OpenLibraries(VmState* state);
// Shutdown's free-all pass over the installed libraries, in the free-all
// order (which differs from the open order).
void FreeAllLibraries(VmState* state);

// A record of the calls made, for the tests: "open:<library>" and
// "free:<part>" for every place visited (filled or not) while recording.
void RecordLibraryCalls(std::vector<std::string>* record);

// Event sources in registration order (the open order of their libraries).
int RegisterEventSource(const EventSource* source);
void UnregisterEventSource(const EventSource* source);
std::span<const EventSource* const> RegisteredEventSources();

}  // namespace qz
