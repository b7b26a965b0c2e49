// The system library's one state record, shared by its files.
#pragma once

#include <string>

#include "base/object_id.h"
#include "platform/linux/systime.h"

namespace qz {

struct Catalog;

struct SystemState {
  // The script's error handler and the line-hook switch: reset at the
  // library's open and free.
  int errorHandlerRef = -1;  // registry reference of RaiseOnError's function
  bool lineHookDisabled = false;
  // Emptied by the library's free.
  ObjectHeader* timers = nullptr;  // the stopwatches
  Catalog* catalog = nullptr;      // the translation catalog, once opened
  // The file and folder requesters' last answers (open and free forget them).
  std::string lastFile;
  std::string lastPath;
  // Set at the library's open.
  struct {
    bool lineBasedShapes = false;
    bool singleMusic = true;
  } switches;
  struct {
    SysTime monotonic{};
    double wall = 0;
  } start;
};
SystemState& SystemLib();

}  // namespace qz
