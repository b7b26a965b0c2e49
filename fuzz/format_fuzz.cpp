// FormatStr's formats: any format text against a fixed row of arguments
// (numbers, a long and a short string). Each directive is checked
// before the C library sees it; a missing argument raises the reader's
// error, which the protected call catches.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "libs/string/string_format.h"
#include "runtime/runtime_lists.h"

namespace {

std::string_view g_format;

int Format(qz::VmState* state) {
  std::string out;
  int code = qz::FormatString(state, g_format, 2, &out);
  if (code != 0 && code != qz::ERR_WRONGUSAGE) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool host = (qz::InstallRuntimeHost(), true);
  (void)host;
  g_format = std::string_view(reinterpret_cast<const char*>(data), size);
  qz::VmState* state = qz::VmOpen();
  qz::VmPushCClosure(state, Format, 0);
  qz::VmPushNumber(state, 0);  // the format's place
  qz::VmPushNumber(state, -1.5e300);
  qz::VmPushString(state, std::string(300, 's').c_str());
  qz::VmPushNumber(state, 4294967296.0);
  qz::VmPushString(state, "x");
  qz::VmPushNumber(state, -0.0);
  qz::VmPCall(state, 6, 0, 0);
  qz::VmClose(state);
  return 0;
}
