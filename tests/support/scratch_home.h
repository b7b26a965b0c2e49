// HOME pointed at a private temporary folder for the life of the object,
// and the applet identifier that names the applet's preferences file there.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/applet_container.h"
#include "support/temp_files.h"

namespace qz::testsupport {

class ScratchHome {
 public:
  explicit ScratchHome(const char* identifier) : dir_("qz_home") {
    const char* old = std::getenv("HOME");
    saved_ = old ? old : "";
    setenv("HOME", dir_.path().c_str(), 1);
    SetIdentifier(identifier);
  }
  ~ScratchHome() {
    setenv("HOME", saved_.c_str(), 1);
    SetIdentifier("");
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::string& path() const { return dir_.path(); }
  static void SetIdentifier(const char* id) {
    std::snprintf(GetAppletTexts().identifier, sizeof GetAppletTexts().identifier, "%s", id);
  }

 private:
  TempDir dir_;
  std::string saved_;
};

}  // namespace qz::testsupport
