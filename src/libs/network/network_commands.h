// What the network library's command files share: the script progress
// callback and the transfer commands.
#pragma once

#include <functional>

#include "engine/vm.h"

namespace qz {

// The optional callback function and user data of a command, at two
// argument places.
class ScriptProgress {
 public:
  ScriptProgress(VmState* state, int function, int userdata);
  bool present() const { return present_; }
  // Calls the function with a new table that `fill` fills (the table is on
  // the top of the stack while it runs; "userdata" is added after). 0, the
  // callback's error, `stopCode` when it returned True (or 1), ERR_USERABORT
  // when a quit was asked for meanwhile.
  int Call(const std::function<void()>& fill, int stopCode);

 private:
  VmState* state_;
  int function_;
  int userdata_;
  bool present_;
  bool hasUserdata_;
};

// DownloadFile and UploadFile (network_transfer_commands.cpp).
int CmdDownloadFile(VmState* state);
int CmdUploadFile(VmState* state);

}  // namespace qz
