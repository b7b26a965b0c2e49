// Command handlers that store tables and functions in open files and read
// them back, at the file's current position.
#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "libs/dos/serial_tables.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The ID in argument 1 must name an open file, and that file must allow writing. Callers may use
// `*file` only after a 0, since a file without write access ends in ERR_READONLY.
int FileForWriting(VmState* state, DosFile** file) {
  ObjectID id{};
  GetObjectIDArg(&id, state, 1);
  if (int err = FindFile(id, file)) return err;
  return DosFileCanWrite(*file) ? 0 : ERR_READONLY;
}

// The counterpart for the reading commands: a file without read access ends in ERR_WRITEONLY
// before any byte is consumed.
int FileForReading(VmState* state, DosFile** file) {
  ObjectID id{};
  GetObjectIDArg(&id, state, 1);
  if (int err = FindFile(id, file)) return err;
  return DosFileCanRead(*file) ? 0 : ERR_WRITEONLY;
}

}  // namespace

int CmdWriteTable(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  DosFile* file;
  if (int err = FileForWriting(state, &file)) return err;
  // The file is checked before the value, so a bad file is reported first; nothing has been
  // written when either check fails.
  VmCheckTable(state, 2);
  // The line-end setting is fetched anew for each call and handed over with the two flags,
  // arguments 3 and 4, which the script may leave out.
  return WriteTableFile(state, 2, DosFileHandle(file), FlagArg(state, 3), FlagArg(state, 4),
                        DosCarriageReturn());
}

int CmdReadTable(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileForReading(state, &file)) return err;
  // Only the file is set as the input; the other fields keep their defaults.
  SerialInput in;
  in.file = DosFileHandle(file);
  // The table read is left on the stack and becomes the command's one result.
  if (int err = ReadTableFile(state, in)) return err;
  return 1;
}

int CmdWriteFunction(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  DosFile* file;
  if (int err = FileForWriting(state, &file)) return err;
  VmCheckFunction(state, 2);
  // Same path as CmdWriteTable, with the function at stack index 2 in place of the table.
  return WriteFunctionFile(state, 2, DosFileHandle(file), FlagArg(state, 3), FlagArg(state, 4),
                           DosCarriageReturn());
}

int CmdReadFunction(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileForReading(state, &file)) return err;
  SerialInput in;
  in.file = DosFileHandle(file);
  if (int err = ReadFunctionFile(state, in)) return err;
  return 1;
}

}  // namespace qz
