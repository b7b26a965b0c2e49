// The host tables' one state record: what the tables plug-ins call keep
// between calls, shared by host_tables.cpp and host_service_tables.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/host_tables.h"
#include "display/requesters_adapter.h"
#include "event/event.h"
#include "quazelite_plugin.h"

namespace qz {

struct HostTablesState {
  // The requester records made from plug-ins' info blocks; the front ends
  // keep a pointer to the installed one for the rest of the run.
  std::vector<std::unique_ptr<QzRequesterAdapter>> requesterRecords;
  const QzRequesterAdapter* installedRequesters = nullptr;
  HostFontServices fonts{};  // handed over by the player's start-up
  // Where T9 takes the built-in faces from.
  const unsigned char* (*faceSource)(int index, std::size_t* size) = nullptr;
  // The records LocalTime and UtcTime answer with.
  QzTimeRecord localRecord{};
  QzTimeRecord utcRecord{};
  // The host words plug-ins read and set through the attribute query, in
  // tag order 32, 33, 35, 38, 43; reset as the plug-ins unload.
  intptr_t hostWords[5] = {};
  // The installed timer adapter's plug-in (the event library's adapter
  // record has no room for it; one adapter is in use at a time) and the
  // adapter record handed to the event library for it.
  QzPluginInfo* timerPlugin = nullptr;
  TimerAdapter pluginTimers{};
  // Host buffers of ExamineFile without mode bit 1.
  char examinedName[256] = {};
  char examinedPath[1024] = {};
  // The global text list, freed as the plug-ins unload.
  GlobalText* globalTexts = nullptr;
  GlobalText** globalTextsEnd = &globalTexts;
};
HostTablesState& HostTablesLib();

}  // namespace qz
