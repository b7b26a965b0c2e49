// Reference tools the tests run (Xvfb, ImageMagick, xclip, xdotool, openbox,
// netpbm, djpeg, ffmpeg ...). scripts/setup installs every one of them and
// scripts/test sets CI=true: there a missing tool is a failure, since the
// test would otherwise pass without having checked anything. Elsewhere the
// test skips and says which tool it lacks.
//
//   QZ_REQUIRE_TOOLS("Xvfb", "xclip");   // in a test body or SetUp
// The header itself needs no GoogleTest (the X test bench and its command-line
// starter use FindTool); the macro expands where gtest.h is included.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tool_output.h"

namespace qz::test {

// The full path of `program` found on PATH, or "" when there is none.
inline std::string FindTool(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

inline bool HaveTool(const char* program) { return !FindTool(program).empty(); }

// True under CI (CI=true), where every tool must be there.
inline bool ToolsRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// The names of the missing tools, separated by spaces ("" when all are there).
inline std::string MissingTools(std::initializer_list<const char*> programs) {
  std::string missing;
  for (const char* p : programs) {
    if (HaveTool(p)) continue;
    if (!missing.empty()) missing += ' ';
    missing += p;
  }
  return missing;
}

// Runs a tool from an argument vector (never through a shell), with standard
// input from `input` (a path, or /dev/null when empty) and standard error
// discarded; its standard output is collected into *output when given. The
// exit status, or -1 when the tool could not run or died of a signal.
inline int RunTool(const std::vector<std::string>& args, std::string* output = nullptr,
                   const std::string& input = "") {
  ToolRun how;
  how.inputFile = input;
  how.collectOutput = output != nullptr;
  ToolResult run = RunToolWith(args, how);
  if (output) *output = std::move(run.output);
  return run.status;
}

}  // namespace qz::test

// Fails (under CI) or skips the current test unless every named tool is on
// PATH. Use it where GTEST_SKIP may be used: a test body or a fixture's SetUp.
#define QZ_REQUIRE_TOOLS(...)                                                               \
  do {                                                                                      \
    const std::string qz_missing_tools_ = ::qz::test::MissingTools({__VA_ARGS__});          \
    if (!qz_missing_tools_.empty()) {                                                       \
      if (::qz::test::ToolsRequired()) FAIL() << "missing under CI: " << qz_missing_tools_; \
      GTEST_SKIP() << "not installed: " << qz_missing_tools_;                               \
    }                                                                                       \
  } while (0)
