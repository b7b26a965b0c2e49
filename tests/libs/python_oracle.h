// Runs a Python 3 model of a computation as a reference: the script reads
// the test's input lines on standard input and writes one answer line each.
// python3 is started with an argument vector, never through a shell; a
// missing python3 fails under CI and skips elsewhere (QZ_REQUIRE_TOOLS).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/temp_files.h"

extern char** environ;

namespace qz::test {

// The answer lines of tests/libs/oracle/<script> for `input` (one line per
// entry), or an empty vector when python3 could not run or failed.
inline std::vector<std::string> RunPythonOracle(const std::string& script,
                                                const std::vector<std::string>& input) {
  testsupport::TempDir dir("qzoracle");
  std::string in = dir / "in.txt";
  std::string out = dir / "out.txt";
  std::string text;
  for (const std::string& line : input) text += line + "\n";
  testsupport::WriteFile(in, text);
  std::string path = std::string(QZ_SOURCE_DIR) + "/tests/libs/oracle/" + script;
  std::vector<std::string> args = {"python3", "-X", "utf8", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream answers(testsupport::ReadFile(out));
  for (std::string line; std::getline(answers, line);) lines.push_back(line);
  return lines;
}

}  // namespace qz::test
