// Programs started by the script: synchronously (the caller waits) or
// asynchronously on the "External program thread", which watches the
// process and reports its end once.
//
// Outside text never reaches a shell unless the script itself passed a
// command line: documents and URLs open through "xdg-open" with the name as
// its one argument; an asynchronous program gets an argument vector split
// from the script's argument text.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qz {

struct Task;
struct Mutex;
struct CondEvent;

// The record of one asynchronous program (the dos library's `Run` keeps one).
struct ProgramJob {
  const char* name;       // program or document (owned by the caller)
  const char* arguments;  // argument text or none (owned by the caller)
  void* user;             // the caller's own record
  pid_t pid;
  Task* task;
  Mutex* mutex;
  CondEvent* event;
  // Set before the finished notice: the exit status, 128 + the signal
  // number for a program killed by a signal, -1 when it could not be told.
  int exitStatus;
};

// The program thread hands the finished notice (the deferred "run finished"
// event) to this poster exactly once per job; the event dispatcher installs
// it. Without a poster the notice is dropped.
using ProgramFinishedPoster = void (*)(ProgramJob* job);
void SetProgramFinishedPoster(ProgramFinishedPoster poster);

// True when the name opens through "xdg-open": its file part contains "."
// and it is at most 5 characters long or does not end with ".exe".
bool IsDocumentName(const char* name);

// Splits an argument text for an asynchronous program: blanks separate
// words, double quotes group (and are removed), an unquoted word beginning
// with ">" names the output file (the rest of the word, or the next word).
// Returns 0, or ERR_WRONGUSAGE for an unclosed quote, more than 127
// arguments or an output name longer than 256 characters.
int SplitProgramArguments(const char* arguments, std::vector<std::string>* words, std::string* outputFile);

// 0 or an error code (ERR_WRONGUSAGE, ERR_EXECUTE, ERR_MEM). Asynchronous
// runs store the process id and return at once; synchronous runs wait.
int RunProgram(const char* name, const char* arguments, bool asynchronous, pid_t* pid);
int RunProgramSync(const char* name, const char* arguments, int flags);

// Starts a program as RunProgram's asynchronous runs do, but as nobody's
// child: nothing watches it and its end leaves no process behind for the
// player to collect. 0 or an error code as for RunProgram.
int RunProgramDetached(const char* name, const char* arguments);

// The word that says whether background programs are watched by a program
// thread: -1 means they are not (Run then starts them detached, with no
// record and no end notice); any other value, 0 at start, means they are.
void SetProgramWatchWord(int word);
int ProgramWatchWord();

// 0 or ERR_THREAD (the program could not be started either).
int StartProgramThread(ProgramJob* job);
void StopProgramThread(ProgramJob* job);

}  // namespace qz
