// The player's options as start-up reads them: the input up to its first
// NUL byte is the options file (".ini") text, the rest the command line with
// one NUL byte between arguments. The command line fills the slots, the
// options file overrides them, and the slots become the settings (numbers,
// percentages, colours, lists, display modes).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/text_encoding.h"
#include "runtime/command_line.h"
#include "runtime/options.h"
#include "runtime/player_settings.h"
#include "runtime/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t iniLength = 0;
  while (iniLength < size && text[iniLength] != '\0') ++iniLength;
  std::string ini(text, iniLength);
  std::vector<std::string> words = {"QuazelitePlayer"};
  if (iniLength < size) {
    words.emplace_back();
    for (std::size_t i = iniLength + 1; i < size; ++i) {
      if (text[i] == '\0')
        words.emplace_back();
      else
        words.back().push_back(text[i]);
    }
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int savedMode = qz::TextMode.load();
  qz::OptionSlots slots;
  qz::PlayerSettings settings{};
  qz::AppletInfo applet{};
  qz::PresetPlayerSettings(&settings);
  qz::PresetAppletInfo(&applet);
  int code = qz::ParseCommandLine(static_cast<int>(words.size()), argv.data(), &slots, &settings);
  if (code == 0) code = qz::ParseOptionsFile(ini.c_str(), &slots, &settings);
  if (code == 0) qz::ApplyOptions(slots, &settings, &applet);
  qz::FreeProcessOptions();
  qz::FreeExtraOptions(&settings);
  qz::TextMode.store(savedMode);
  return 0;
}
