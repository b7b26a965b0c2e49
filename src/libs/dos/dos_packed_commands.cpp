// Command handlers of packed files.
#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/packed_data.h"

namespace qz {

namespace {

// Shared by both commands, so a change here also changes which files CmdDecompressFile asks for.
// There is no terminating zero; PackFile copies exactly four bytes.
constexpr char kPackedMagic[4] = {'Q', 'Z', 'P', 'K'};

// The source (a file-name argument, so linked files resolve) and the plain
// destination name; ERR_WRONGUSAGE for memory descriptors.
int PackedNames(VmState* state, const char** source, const char** target) {
  CheckArgCount(state, 2, 2, 0, 0);
  const char* text = VmCheckString(state, 1, nullptr);
  *target = VmCheckString(state, 2, nullptr);
  // Both names are checked before the source is resolved, and whatever code the check gives is
  // replaced by ERR_WRONGUSAGE.
  if (CheckScriptFileName(text) || CheckScriptFileName(*target)) return ERR_WRONGUSAGE;
  *source = GetFileNameArg(state, 1, 0, nullptr);
  return 0;
}

}  // namespace

int CmdCompressFile(VmState* state) {
  const char* source;
  const char* target;
  if (int err = PackedNames(state, &source, &target)) return err;
  std::int64_t packed = 0;
  // Without an open target PackFile opens and closes the destination itself. The number returned
  // to the script is the packed size with the 8 header bytes.
  if (int err = PackFile(kPackedMagic, source, target, nullptr, &packed)) return err;
  VmPushNumber(state, static_cast<double>(packed));
  return 1;
}

int CmdDecompressFile(VmState* state) {
  const char* source;
  const char* target;
  if (int err = PackedNames(state, &source, &target)) return err;
  std::int64_t unpacked = 0;
  // On an error nothing is pushed; otherwise the script gets the byte count reported through
  // `unpacked`.
  if (int err = InflateWithMagic(kPackedMagic, source, nullptr, 0, target, &unpacked, nullptr, 0)) return err;
  VmPushNumber(state, static_cast<double>(unpacked));
  return 1;
}

}  // namespace qz
