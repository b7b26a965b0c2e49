// The system's own python3 binary, for the anchors that run the same loop in
// python. Looked up through /usr/bin/python3 and resolved to the real file:
// a version manager's launcher found first on PATH is a script that costs
// seconds per start and would flatter every ratio.
#pragma once

#include <climits>
#include <cstdlib>
#include <string>

namespace qz::bench {

inline const std::string& SystemPython() {
  static const std::string path = [] {
    char buf[PATH_MAX];
    if (realpath("/usr/bin/python3", buf) != nullptr) return std::string(buf);
    return std::string("/usr/bin/python3");
  }();
  return path;
}

}  // namespace qz::bench
