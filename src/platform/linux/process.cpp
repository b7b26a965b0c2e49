#include "platform/linux/process.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/condevent.h"
#include "platform/linux/files.h"
#include "platform/linux/mutex.h"
#include "platform/linux/systime.h"
#include "platform/linux/task.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz {

namespace {

std::atomic<ProgramFinishedPoster> g_poster{nullptr};
std::atomic<int> g_programWatch{0};

constexpr std::size_t kMaxArguments = 127;
constexpr std::size_t kMaxOutputName = 256;

// In ISO-8859-1 text mode names and arguments reach the system as UTF-8.
std::string ToSystemText(const char* text) {
  if (!text) return std::string();
  if (!FileNamesLatin1()) return text;
  MemPtr<char[]> utf8{Latin1ToUtf8Copy(text)};
  return utf8 ? std::string(utf8.get()) : std::string(text);
}

// Forks and executes argv; the child's output goes to `outputFile` when one
// is named. Everything the child needs is prepared before the fork, so that
// it calls only async-signal-safe functions. A detached program is started
// by a child that forks it and leaves at once: the program is then nobody's
// child, and the caller collects the short-lived one (its id is the pid).
int Spawn(const std::vector<std::string>& args, const std::string& outputFile, pid_t* pidOut,
          bool detached = false) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* out = outputFile.empty() ? nullptr : outputFile.c_str();
  sigset_t none;
  sigemptyset(&none);

  pid_t pid = fork();
  if (pid < 0) return ERR_EXECUTE;
  if (pid == 0) {
    if (detached) {
      pid_t program = fork();
      if (program != 0) _exit(program < 0 ? 127 : 0);
    }
    // The program starts with default signal handling and no blocked
    // signals, whatever the player's threads had set.
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (out) {
      int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
      }
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pidOut) *pidOut = pid;
  return 0;
}

void WaitForChild(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

void SetProgramFinishedPoster(ProgramFinishedPoster poster) { g_poster.store(poster); }

bool IsDocumentName(const char* name) {
  const char* part = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/') part = p + 1;
  if (!std::strchr(part, '.')) return false;
  std::size_t n = std::strlen(name);
  return n <= 5 || strcasecmp(name + n - 4, ".exe") != 0;
}

int SplitProgramArguments(const char* arguments, std::vector<std::string>* words, std::string* outputFile) {
  words->clear();
  outputFile->clear();
  if (!arguments) return 0;
  const char* p = arguments;
  bool expectOutput = false;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string word;
    bool quoted = false;
    bool firstQuoted = *p == '"';
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"')
        quoted = !quoted;
      else
        word += *p;
      ++p;
    }
    if (quoted) return ERR_WRONGUSAGE;
    if (expectOutput) {
      *outputFile = word;
      expectOutput = false;
    } else if (!firstQuoted && !word.empty() && word[0] == '>') {
      if (word.size() == 1)
        expectOutput = true;
      else
        *outputFile = word.substr(1);
    } else {
      words->push_back(word);
    }
    if (outputFile->size() > kMaxOutputName) return ERR_WRONGUSAGE;
  }
  if (words->size() > kMaxArguments) return ERR_WRONGUSAGE;
  return 0;
}

int RunProgram(const char* name, const char* arguments, bool asynchronous, pid_t* pid) {
  if (!name || !*name) return ERR_WRONGUSAGE;
  std::string program = ToSystemText(name);
  for (char& c : program)
    if (c == '\\') c = '/';
  std::string args = ToSystemText(arguments);

  std::vector<std::string> argv;
  std::string outputFile;
  if (IsDocumentName(program.c_str())) {
    argv = {"xdg-open", program};
  } else if (asynchronous) {
    std::vector<std::string> words;
    if (int rc = SplitProgramArguments(args.c_str(), &words, &outputFile)) return rc;
    argv.push_back(program);
    argv.insert(argv.end(), words.begin(), words.end());
  } else if (args.empty()) {
    argv = {program};
  } else {
    // The script passed a command line: its argument text keeps the
    // shell's meaning, while the program name is handed over as "$0" so
    // that the shell never reads it as code.
    argv = {"/bin/sh", "-c", "\"$0\" " + args, program};
  }

  pid_t child = 0;
  if (int rc = Spawn(argv, outputFile, &child)) return rc;
  if (asynchronous) {
    if (pid) *pid = child;
  } else {
    WaitForChild(child);
  }
  return 0;
}

int RunProgramDetached(const char* name, const char* arguments) {
  if (!name || !*name) return ERR_WRONGUSAGE;
  std::string program = ToSystemText(name);
  for (char& c : program)
    if (c == '\\') c = '/';
  std::vector<std::string> argv;
  std::string outputFile;
  if (IsDocumentName(program.c_str())) {
    argv = {"xdg-open", program};
  } else {
    std::vector<std::string> words;
    if (int rc = SplitProgramArguments(ToSystemText(arguments).c_str(), &words, &outputFile)) return rc;
    argv.push_back(program);
    argv.insert(argv.end(), words.begin(), words.end());
  }
  pid_t starter = 0;
  if (int rc = Spawn(argv, outputFile, &starter, true)) return rc;
  // The starter leaves as soon as it has forked the program.
  int status = 0;
  while (waitpid(starter, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ERR_EXECUTE;
}

void SetProgramWatchWord(int word) { g_programWatch.store(word); }
int ProgramWatchWord() { return g_programWatch.load(); }

int RunProgramSync(const char* name, const char* arguments, int) {
  return RunProgram(name, arguments, false, nullptr);
}

namespace {

void Report(ProgramJob* job, int status) {
  job->exitStatus = status;
  if (ProgramFinishedPoster poster = g_poster.load()) poster(job);
}

void* ProgramThreadEntry(void* argument) {
  Task* task = TaskFromArg(argument);
  auto* job = static_cast<ProgramJob*>(GetTaskUserData(task));
  job->mutex = CreateMutex();
  job->event = CreateCondEvent();
  auto release = [job]() {
    if (job->mutex) FreeMutex(job->mutex);
    if (job->event) FreeCondEvent(job->event);
    job->mutex = nullptr;
    job->event = nullptr;
  };
  if (!job->mutex || !job->event || RunProgram(job->name, job->arguments, true, &job->pid) != 0) {
    release();
    SetTaskInitResult(task, 1);
    return nullptr;
  }
  SignalTaskReady(task);

  // Any end counts, once: a normal exit, a signal, or a process that is
  // no longer ours to wait for.
  bool reported = false;
  while (!TaskStopRequested(task)) {
    if (!reported) {
      int status = 0;
      pid_t r = waitpid(job->pid, &status, WNOHANG);
      if (r == job->pid) {
        if (WIFEXITED(status)) {
          Report(job, WEXITSTATUS(status));
          reported = true;
        } else if (WIFSIGNALED(status)) {
          Report(job, 128 + WTERMSIG(status));
          reported = true;
        }
      } else if (r < 0 && errno != EINTR) {
        Report(job, -1);
        reported = true;
      }
    }
    Delay(10);
  }
  WaitTaskQuit(task);
  release();
  return nullptr;
}

}  // namespace

int StartProgramThread(ProgramJob* job) {
  job->exitStatus = -1;
  job->task = CreateTask("External program thread", ProgramThreadEntry, job, 0, 16384, 0);
  return job->task ? 0 : ERR_THREAD;
}

void StopProgramThread(ProgramJob* job) {
  if (!job->task) return;
  RequestTaskStop(job->task);
  EndTask(job->task);
  job->task = nullptr;
}

}  // namespace qz
