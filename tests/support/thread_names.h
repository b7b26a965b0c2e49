// The threads of this process whose name starts with a prefix, as the
// kernel reports them (names are cut to 15 characters): how many there
// are, and how often they went to sleep.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <chrono>
#include <thread>
#include <string>

namespace qz::test {

// Calls visit(task directory) for each thread whose name starts with
// `prefix`; false when the task list cannot be read.
template <typename Visit>
bool ForThreadsNamed(const std::string& prefix, Visit&& visit) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) visit(task);
  }
  closedir(dir);
  return true;
}

// -1 when the task list cannot be read.
inline int ThreadsNamed(const std::string& prefix) {
  int n = 0;
  return ForThreadsNamed(prefix, [&](const std::string&) { ++n; }) ? n : -1;
}

// The count once joined threads have left the task list: a thread's join
// returns when it has cleared its id, a moment before the kernel drops its
// task, so a count taken at once can still see it. Waits until none is
// left, or 30 s for a thread that stays (a loaded machine can take a while
// to drop a task, never that long).
inline int ThreadsNamedAfterJoin(const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int n = ThreadsNamed(prefix);
  while (n > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadsNamed(prefix);
  }
  return n;
}

// The voluntary context switches of those threads so far: each time one
// waited or slept. -1 when the task list cannot be read.
inline long ThreadSleeps(const std::string& prefix) {
  long total = 0;
  const bool ok = ForThreadsNamed(prefix, [&](const std::string& task) {
    std::ifstream status(task + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
      if (line.rfind(key, 0) == 0) total += std::strtol(line.c_str() + key.size(), nullptr, 10);
  });
  return ok ? total : -1;
}

}  // namespace qz::test
