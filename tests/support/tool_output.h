// Runs a reference tool through an argument vector (never a shell) and
// hands back what it wrote to standard output. The one way the tests and
// benchmarks start the tools they compare with (ref_tools.h's RunTool and
// ToolOutput below are its short forms).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qz::test {

// How a tool runs. Its standard error is dropped unless it joins the output.
struct ToolRun {
  // Standard input: these bytes when set, else the file `inputFile`
  // (/dev/null when empty).
  std::optional<std::string> input;
  std::string inputFile;
  // Standard output is collected; when false it goes to /dev/null (a tool
  // that leaves a background child holding it, such as `xclip -i`).
  bool collectOutput = true;
  // Standard error joins the output (a tool that reports there, such as
  // `ffmpeg -benchmark`).
  bool errorToOutput = false;
  // A tool that may wait for ever (`xclip -o` whose owner has gone) is
  // killed after this long and the run fails; zero is no limit.
  std::chrono::milliseconds limit{0};
  // Called again and again while the tool runs, for a caller that must
  // answer the tool meanwhile (serve its X requests); it sets the pace, so
  // it waits a few milliseconds itself (polls its connection, or sleeps).
  std::function<void()> whileWaiting;
};

struct ToolResult {
  int status = -1;  // the exit status; -1 when it did not start, died of a signal or was killed
  bool timedOut = false;
  std::string output;
};

namespace tool_detail {

// Whatever the pipe holds now (it does not block); false once it is at its end.
inline bool Drain(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return false;
    } else if (errno != EINTR) {
      return errno == EAGAIN;
    }
  }
}

// Standard input holding `bytes`: a memory file, so a tool that ends without
// reading it all raises no SIGPIPE here and a large input cannot stall.
inline int InputFile(const std::string& bytes) {
  const int fd = memfd_create("qz-tool-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tool_detail

inline ToolResult RunToolWith(const std::vector<std::string>& args, const ToolRun& how = {}) {
  ToolResult result;
  if (args.empty()) return result;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int inputFd = -1;
  if (how.input) {
    inputFd = tool_detail::InputFile(*how.input);
    if (inputFd < 0) return result;
  }
  int pipeFds[2] = {-1, -1};
  if (how.collectOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (inputFd >= 0) close(inputFd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, how.inputFile.empty() ? "/dev/null" : how.inputFile.c_str(),
                                     O_RDONLY, 0);
  }
  if (how.collectOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (how.errorToOutput) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (inputFd >= 0) close(inputFd);
  int outFd = pipeFds[0];
  if (how.collectOutput) close(pipeFds[1]);
  if (spawned != 0) {
    if (outFd >= 0) close(outFd);
    return result;
  }
  if (outFd >= 0) fcntl(outFd, F_SETFL, O_NONBLOCK);

  // The tool is this process's child and is reaped only here, so its number
  // names it until then: the kill at the limit cannot reach anything else.
  int status = 0;
  bool exited = false;
  if (how.limit.count() == 0 && !how.whileWaiting) {
    if (outFd >= 0) {
      pollfd p{outFd, POLLIN, 0};
      while (tool_detail::Drain(outFd, &result.output)) poll(&p, 1, -1);
    }
  } else {
    // The tool's end is seen through a descriptor of the process where the
    // kernel has them, else by looking every few milliseconds.
#ifdef SYS_pidfd_open
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    const int pidFd = -1;
#endif
    const auto deadline = std::chrono::steady_clock::now() + how.limit;
    for (;;) {
      pollfd fds[2];
      nfds_t count = 0;
      if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
      if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
      int wait = how.whileWaiting ? 0 : -1;
      if (pidFd < 0 && wait != 0) wait = 5;
      if (how.limit.count() > 0 && wait != 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int leftMs = left < 0 ? 0 : static_cast<int>(left);
        wait = wait < 0 ? leftMs : std::min(wait, leftMs);
      }
      poll(fds, count, wait);
      if (outFd >= 0 && !tool_detail::Drain(outFd, &result.output)) {
        close(outFd);
        outFd = -1;
      }
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (how.whileWaiting) how.whileWaiting();
      if (how.limit.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        result.timedOut = true;
        break;
      }
    }
    if (pidFd >= 0) close(pidFd);
  }
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  }
  // What the tool wrote before it ended (a background child it left may
  // hold the pipe open: what is there now is all of the tool's).
  if (outFd >= 0) {
    tool_detail::Drain(outFd, &result.output);
    close(outFd);
  }
  if (!result.timedOut && status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// The tool's standard output when it exits with status 0, else nothing.
// Standard input is the file `input`; standard error is dropped.
inline std::optional<std::string> ToolOutput(const std::vector<std::string>& args,
                                             const std::string& input = "/dev/null") {
  ToolRun how;
  how.inputFile = input;
  ToolResult run = RunToolWith(args, how);
  if (run.status != 0) return std::nullopt;
  return std::move(run.output);
}

}  // namespace qz::test
