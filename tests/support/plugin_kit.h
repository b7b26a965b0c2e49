// The test plug-ins built by qz_test_plugin (cmake/QzTestPlugin.cmake): each
// test copies a built ".qzp" under a fresh name into its scratch folder, so
// that the dynamic loader loads a fresh copy with fresh statics, and writes
// the side file that configures the copy ("<copy>.cfg"); the plug-in logs
// every call the host makes into "<copy>.log".
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace qz::testsupport {

// The built plug-in `name` (the qz_test_plugin target).
inline std::string BuiltTestPlugin(const std::string& name) {
  return std::string(QZ_BINARY_DIR) + "/test_plugins/" + name + ".qzp";
}

// Copies the built plug-in `kit` to `path` and writes `config` (lines of
// "key value") beside it. Answers false when the copy fails.
inline bool InstallTestPlugin(const std::string& kit, const std::string& path, const std::string& config) {
  std::ifstream in(BuiltTestPlugin(kit), std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  std::ofstream(path + ".cfg", std::ios::trunc) << config;
  return static_cast<bool>(out);
}

// The calls the copy at `path` logged, one per line, in order.
inline std::vector<std::string> TestPluginCalls(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path + ".log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qz::testsupport
