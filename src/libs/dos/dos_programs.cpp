// Programs started by scripts (waiting for them or on a program thread),
// the library's temporary files and the byte patcher.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "event/event.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "libs/dos/dos_state.h"
#include "platform/linux/process.h"
#include "platform/linux/sysinfo.h"
#include "runtime/arg_readers.h"
#include "runtime/chunk_names.h"
#include "runtime/pending_events.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"

namespace qz {

// One program started in the background. The program thread reads the
// job's texts; the record is touched by the script thread only and removed
// once its "RunFinished" event was dispatched, or at shutdown.
struct AsyncProgram {
  ProgramEndRecord end{};  // first: the dispatcher reads the record as this
  AsyncProgram* next = nullptr;
  std::string program;
  std::string arguments;
  int userdata = -1;  // registry reference of Run's third argument, -1 none
  ProgramJob job{};
};

namespace {

std::vector<DosTempFile>& TempFiles() { return DosLib().tempFiles; }

void Unlink(AsyncProgram* program) {
  for (AsyncProgram** link = &DosLib().programs; *link; link = &(*link)->next) {
    if (*link == program) {
      *link = program->next;
      return;
    }
  }
}

void FreeProgram(VmState* state, AsyncProgram* program) {
  StopProgramThread(&program->job);
  DropPendingEvents(ObjectID{0, program});
  if (program->userdata >= 0 && state) VmUnref(state, VM_REGISTRYINDEX, program->userdata);
  delete program;
}

// After the dispatcher served (or dropped) the program's end.
void RunFinishedServed(VmState* state, void* owner) {
  auto* program = static_cast<AsyncProgram*>(owner);
  Unlink(program);
  FreeProgram(state, program);
}

// On the program thread, once the program ended.
void PostRunFinished(ProgramJob* job) {
  PostPendingEvent(PENDING_RUN_FINISHED, ObjectID{0, job->user}, 0, 1, 0, true);
}

// The program to run for a name: a file linked into the applet is copied
// into a new temporary file first (created exclusively under a random
// name; once, later runs reuse it) and made executable.
int ProgramPath(VmState* state, const std::string& name, std::string* path) {
  const std::string resolved = ResolveLinkedFile(state, name.c_str(), 0, nullptr);
  if (!IsChunkName(resolved.c_str())) {
    *path = name;
    return 0;
  }
  for (const DosTempFile& file : TempFiles()) {
    if (file.linkedName == name) {
      *path = file.path;
      return 0;
    }
  }
  // The copy's only "." is the one of the linked file's extension, which
  // decides whether it runs as a program or opens as a document.
  char suffix[256] = "";
  ChunkNameParts parts;
  parts.suffix = suffix;
  parts.suffixSize = sizeof suffix;
  if (!ParseChunkName(resolved.c_str(), parts)) suffix[0] = '\0';
  char temp[1024];
  if (!MakeTempFile(temp, sizeof temp, suffix, "quazelite-")) {
    SetErrorDetail(name.c_str());
    return ERR_WRITEFILE;
  }
  TempFiles().push_back({temp, name});
  if (int err = VfsCopyFile(resolved.c_str(), nullptr, temp, nullptr)) return err;
  chmod(temp, S_IRWXU);
  *path = temp;
  return 0;
}

// The command line's program (linked files extracted) and argument text.
int ReadCommandLine(VmState* state, std::string* program, std::string* arguments) {
  const char* line = VmCheckString(state, 1, nullptr);
  std::string name;
  if (int err = SplitCommandLine(line, &name, arguments)) return err;
  return ProgramPath(state, name, program);
}

// Calls the patch callback with {progress = percent}: 0 or its error.
int ReportProgress(VmState* state, int function, int percent) {
  VmPushValue(state, function);
  VmNewTable(state);
  SetTableFieldInt(state, "progress", percent);
  RuntimeAttributes& attributes = GetRuntimeAttributes();
  ++attributes.callbackNesting;
  const int status = VmPCall(state, 1, 0, 0);
  --attributes.callbackNesting;
  return status;
}

}  // namespace

int SplitCommandLine(const char* line, std::string* program, std::string* arguments) {
  const char* p = line;
  if (*p == '"') {
    const char* close = std::strchr(p + 1, '"');
    if (!close) return ERR_WRONGUSAGE;
    program->assign(p + 1, close);
    p = close + 1;
  } else {
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t') ++end;
    program->assign(p, end);
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  arguments->assign(p);
  return program->empty() ? ERR_WRONGUSAGE : 0;
}

int MakeDosTempFile(std::string* path) {
  char name[1024];
  if (!MakeTempFile(name, sizeof name)) {
    SetErrorDetail("quazelite.XXXXXX");
    return ERR_WRITEFILE;
  }
  TempFiles().push_back({name, ""});
  *path = name;
  return 0;
}

int RunDosProgram(const std::string& program, const std::string& arguments, int userdata) {
  std::vector<std::string> words;
  std::string output;
  // The thread would refuse these later without a word; say so now.
  if (int err = SplitProgramArguments(arguments.c_str(), &words, &output)) return err;
  auto* record = new AsyncProgram;
  record->program = program;
  record->arguments = arguments;
  record->userdata = userdata;
  record->job.name = record->program.c_str();
  record->job.arguments = record->arguments.empty() ? nullptr : record->arguments.c_str();
  record->job.user = record;
  record->end = {record->program.c_str(), record->arguments.c_str(), userdata, RunFinishedServed};
  // Linked in first: the program may end before the thread start returns.
  record->next = DosLib().programs;
  DosLib().programs = record;
  if (StartProgramThread(&record->job) != 0) {
    // The program could not be started; the command still succeeds.
    Unlink(record);
    record->userdata = -1;
    delete record;
    return ERR_THREAD;
  }
  return 0;
}

int CountDosPrograms() {
  int n = 0;
  for (AsyncProgram* p = DosLib().programs; p; p = p->next) ++n;
  return n;
}

void OpenDosPrograms() { SetProgramFinishedPoster(PostRunFinished); }

void FreeDosPrograms(VmState* state) {
  while (AsyncProgram* program = DosLib().programs) {
    DosLib().programs = program->next;
    FreeProgram(state, program);
  }
  SetProgramFinishedPoster(nullptr);
  for (const DosTempFile& file : TempFiles()) unlink(file.path.c_str());
  TempFiles().clear();
}

int CmdGetTempFileName(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  std::string path;
  if (int err = MakeDosTempFile(&path)) return err;
  VmPushString(state, path.c_str());
  return 1;
}

int CmdExecute(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  std::string program;
  std::string arguments;
  if (int err = ReadCommandLine(state, &program, &arguments)) return err;
  const bool resetInput = ScriptTruth(state, 2);
  if (int err = RunProgramSync(program.c_str(), arguments.empty() ? nullptr : arguments.c_str(), 0))
    return err;
  if (resetInput) ResetKeyStates();
  return 0;
}

int CmdRun(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  std::string program;
  std::string arguments;
  if (int err = ReadCommandLine(state, &program, &arguments)) return err;
  const bool resetInput = ScriptTruth(state, 2);
  if (ProgramWatchWord() == -1) {
    // Nobody watches the program: no record, no callback, no end notice.
    if (int err = RunProgramDetached(program.c_str(), arguments.empty() ? nullptr : arguments.c_str()))
      return err;
    if (resetInput) ResetKeyStates();
    return 0;
  }
  int userdata = -1;
  if (VmGetTop(state) >= 3) {
    VmPushValue(state, 3);
    userdata = VmRef(state, VM_REGISTRYINDEX);
  }
  const int err = RunDosProgram(program, arguments, userdata);
  if (err == ERR_THREAD) {
    if (userdata >= 0) VmUnref(state, VM_REGISTRYINDEX, userdata);
  } else if (err) {
    if (userdata >= 0) VmUnref(state, VM_REGISTRYINDEX, userdata);
    return err;
  }
  if (resetInput) ResetKeyStates();
  return 0;
}

int CmdApplyPatch(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  // Held files, not records: the progress callback (and the handlers it may
  // run through CheckEvents) may close them, or open others under their IDs,
  // which the patch must not read or write.
  ObjectID ids[3]{};
  for (int k = 0; k < 3; ++k) GetObjectIDArg(&ids[k], state, k + 1);
  const bool haveCallback = VmGetTop(state) >= 4 && VmType(state, 4) == VM_TFUNCTION;
  DosFileHold holds[3]{};
  DosFile* files[3];
  for (int k = 0; k < 3; ++k) {
    if (int err = HoldFile(ids[k], &holds[k], &files[k])) return err;
  }
  const std::int64_t size = DosFileLength(files[0]);
  bool bExhausted = false;
  int percent = 0;
  for (std::int64_t i = 0; i < size; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (int err = FindHeldFile(holds[k], &files[k])) return err;
    }
    int a = 0;
    if (int err = DosReadByte(files[0], &a)) return err;
    int b = 0;
    if (!bExhausted) {
      const int err = DosReadByte(files[1], &b);
      if (err == ERR_READ)
        bExhausted = true;
      else if (err)
        return err;
    }
    const unsigned char out = static_cast<unsigned char>(bExhausted ? ~a : a ^ b);
    if (int err = DosWriteBytes(files[2], &out, 1)) return err;
    const int now = static_cast<int>(100 * (i + 1) / size);
    if (now != percent) {
      percent = now;
      if (haveCallback) {
        if (int err = ReportProgress(state, 4, percent)) return err;
      }
    }
    // The input pass keeps windows alive; no script callback runs here.
    if (int err = RunEventPass(state)) return err == ERR_USERABORT ? 0 : err;
  }
  return 0;
}

}  // namespace qz
