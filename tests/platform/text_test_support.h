// Shared by the text layer tests: switch the process-wide text mode for one
// test and put it back afterwards.
#pragma once

#include "platform/linux/text_encoding.h"

namespace qz::text_test {

class TextModeScope {
 public:
  explicit TextModeScope(int mode) : saved_(TextMode.load()) { TextMode = mode; }
  ~TextModeScope() { TextMode = saved_; }
  TextModeScope(const TextModeScope&) = delete;
  TextModeScope& operator=(const TextModeScope&) = delete;

 private:
  int saved_;
};

}  // namespace qz::text_test
