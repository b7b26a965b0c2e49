// The player's option table (62 options), the option slots that the command
// line and the options file fill, and the number parser shared by option
// values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qz {

enum OptionId : std::uint32_t {
  kOptApplet = 0,
  kOptWindow = 1,
  kOptBorderless = 2,
  kOptSizeable = 3,
  kOptBackfill = 4,
  kOptHideTitleBar = 5,
  kOptBrush = 6,
  kOptStartColor = 7,
  kOptEndColor = 8,
  kOptScrDepth = 9,
  kOptQuiet = 11,
  kOptBrushFile = 13,
  kOptFixed = 15,
  kOptNoSound = 16,
  kOptScalePicture = 18,
  kOptPicXPos = 19,
  kOptPicYPos = 20,
  kOptPicTrans = 21,
  kOptFullScreen = 22,
  kOptNoHide = 26,
  kOptScrWidth = 27,
  kOptScrHeight = 28,
  kOptFakeFullScreen = 29,
  kOptHidePointer = 30,
  kOptNoModeSwitch = 31,
  kOptDebugDevice = 33,
  kOptAutoScale = 36,
  kOptScaleWidth = 37,
  kOptScaleHeight = 38,
  kOptSmoothScale = 39,
  kOptLayerScale = 40,
  kOptKeepProportions = 62,
  kOptFitScale = 63,
  kOptXServer = 65,
  kOptAudioDevice = 66,
  kOptSkipPlugins = 68,
  kOptSoftTimer = 71,
  kOptRequirePlugins = 75,
  kOptDisableBlanker = 76,
  kOptTempDir = 79,
  kOptModeRequester = 80,
  kOptAskDisplayMode = 81,
  kOptMonitor = 82,
  kOptAllDisplays = 83,
  kOptNoMouseHook = 84,
  kOptRequireTags = 87,
  kOptDebugOutput = 88,
  kOptNumChannels = 89,
  kOptForceFlush = 90,
  kOptHelp = 91,
  kOptOverridePlacement = 92,
  kOptNoChdir = 93,
  kOptNoDebug = 95,
  kOptMaximized = 96,
  kOptEncoding = 97,
  kOptFullScreenScale = 98,
  kOptSetConstants = 99,
  kOptWinWidth = 101,
  kOptWinHeight = 102,
  kOptNoScaleEngine = 103,
  kOptNativeUnits = 104,
  kOptNoLiveResize = 105,
  kOptAlwaysOnTop = 106,
};

constexpr std::size_t kOptionSlotCount = 111;  // ids 0..110

struct OptionTableRow {
  const char* name;
  std::uint32_t id;
  std::uint32_t takesValue;
  std::uint32_t headingTextId;  // catalog id of a section heading, 0 for none
  std::uint32_t helpTextId;     // catalog id
  const char* placeholder;
  const char* allowedValues;
};

// The 62 options, ended by a row without a name.
extern const OptionTableRow kOptionTable[];
constexpr std::size_t kOptionCount = 62;

// Case-insensitive look-up; nullptr for an unknown name.
const OptionTableRow* FindOption(const char* name);

// One slot per option id: a value option holds its text, a flag option 1
// (or, from the options file, 0 or 1).
struct OptionSlots {
  std::array<std::optional<std::string>, kOptionSlotCount> value;
  std::array<int, kOptionSlotCount> flag{};

  bool Given(std::uint32_t id) const { return value[id].has_value() || flag[id] != 0; }
  const char* Text(std::uint32_t id) const { return value[id] ? value[id]->c_str() : nullptr; }
};

// An optional "-", then hexadecimal digits behind "$" or "0x"/"0X", binary
// digits behind "%", or a decimal number with an optional fraction.
// *length receives the characters read; *error 0, ERR_SYNTAXERROR (no digit
// behind "$" or "0x") or ERR_VALUEEXPECTED (no number). The result is 0 on
// an error.
double ParseNumber(const char* text, int* length, int* error);

// Reads a whole file into a new NUL-terminated MemAlloc block (free with
// MemFree): a leading UTF-8 signature is dropped, text that is not valid
// UTF-8 is converted from ISO-8859-1. ERR_READFILE (path as detail),
// ERR_READ, ERR_MEM or ERR_TEXTCONVERT.
int ReadWholeFile(const char* path, char** buffer, std::size_t* size);

}  // namespace qz
