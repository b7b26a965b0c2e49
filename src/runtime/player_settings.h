// The player's settings records: what the command line and the options file
// decide (PlayerSettings, published to scripts as "clargs") and the applet's
// own record (AppletInfo, "applet") with the display description the
// options preset. Both are allocated zero-filled and then preset.
#pragma once

#include <cstdint>

#include "base/display_flags.h"

namespace qz {

// An option that the option table does not know, in the order met.
struct ExtraOption {
  ExtraOption* next;
  char* name;   // owned copy
  char* value;  // owned copy, or nullptr
};

struct PlayerSettings {
  char appletPath[1024];
  char appletPath2[1024];
  char programPath[1024];
  std::uint32_t quiet;
  std::uint32_t noSound;
  std::uint32_t soundSetting;  // preset 30
  std::uint32_t preloadMode;   // preset 32768
  std::uint32_t numChannels;
  std::uint32_t allDisplays;
  ExtraOption* extraOptions;
  std::uint32_t linkedApplet;  // an applet is appended to the program
  std::uint64_t payloadOffset;
  std::uint32_t compileRequest;
};

struct BackfillBlock {
  std::int32_t type;        // BackfillType
  std::int32_t startColor;  // -1: none
  std::int32_t endColor;
  std::int32_t picX;  // -100000: centred
  std::int32_t picY;
  std::int32_t brush;
  std::int32_t transColor;
  std::uint32_t scalePicture;
  char picFile[1024];
};

constexpr std::int32_t kBackfillCentre = kPositionCenter;

struct AppletInfo {
  std::int32_t winWidth;  // a percentage is stored as its negative
  std::int32_t winHeight;
  std::int32_t scaleWidth;
  std::int32_t scaleHeight;
  std::int32_t monitor;  // 0-based
  std::int32_t displayMode;
  std::int32_t scrWidth;  // preset -1
  std::int32_t scrHeight;
  std::int32_t scrDepth;
  BackfillBlock backfill;
  std::uint32_t hideTitleBar;
  std::uint32_t displayFlags;
  char audioDevice[256];
  char xServer[256];
  // The interpreter version the applet declares (preset 7.1) and whether
  // commands newer than it are refused.
  std::int32_t versionMajor;
  std::int32_t versionMinor;
  std::uint32_t versionChecks;
};

// Process-wide option words.
struct ProcessOptions {
  std::uint32_t encodingGiven;
  char tempDir[1024];  // default "/tmp"
  char* skipPlugins;   // multi-strings (NUL-separated, ended by two NULs)
  char* requirePlugins;
  char* requireTags;
  char* setConstants;
  char* debugDeviceName;
  std::uint32_t noChdir;
  std::uint32_t debugDevice;
  std::uint32_t debugOutput;
  std::uint32_t noDebug;
  std::uint32_t forceFlush;
  std::uint32_t overridePlacement;
  std::uint32_t noMouseHook;
  std::uint32_t softTimer;
};
ProcessOptions& GetProcessOptions();
// Frees the copies of string options (shutdown).
void FreeProcessOptions();

// The records of the running player (published at start-up).
void SetCurrentApplet(AppletInfo* applet);
AppletInfo* GetCurrentApplet();
void SetCurrentSettings(PlayerSettings* settings);
PlayerSettings* GetCurrentSettings();

// Presets of a zero-filled record.
void PresetPlayerSettings(PlayerSettings* settings);
void PresetAppletInfo(AppletInfo* applet);
void FreeExtraOptions(PlayerSettings* settings);

// True when version checks are off or the applet declares at least
// major.minor; otherwise "major.minor" becomes the error detail.
bool CheckAppletVersion(int major, int minor);

}  // namespace qz
