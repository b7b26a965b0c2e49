/*
 * Turns the command line and the options file found from the applet's path into the player
 * settings, the applet description and the process-wide options. Both sources fill the same
 * OptionSlots, and text becomes numbers, flags and copies only when ApplyOptions runs over the
 * finished slots. ParseStartupConfig fixes the order: platform layer, command line, applet path,
 * options file, settings, event queue, engine registry. The steps return 0 or an error code; a
 * failure stops the sequence and leaves earlier assignments in place. FreeStartupConfig releases
 * the stored state and can follow a start that broke off early.
 */
#include "runtime/startup.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <string>

#include "base/display_flags.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "platform/linux/files.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"
#include "platform/requesters/console_requesters.h"
#include "platform/x11/platform.h"
#include "runtime/chunk_names.h"
#include "runtime/command_line.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

constexpr std::uint32_t kTextSelectApplet = 781;
constexpr std::uint32_t kTextBannerLine2 = 8;
constexpr std::uint32_t kTextBannerLine3 = 9;

// Fits the console request to FileRequesterFunction. The pattern is dropped, so the console does
// not filter by applet suffix.
int ConsoleFileRequester(const char* title, const char* pattern, char* folder, std::size_t folderSize,
                         char* file, std::size_t fileSize) {
  (void)pattern;
  return ConsoleFileRequest(title, kConsoleFileOpen, folder, folderSize, file, fileSize);
}
// Never null, since SetFileRequester puts the console version back for nullptr; ChooseAppletPath
// therefore calls it without a check.
FileRequesterFunction g_fileRequester = ConsoleFileRequester;
// Whether this configuration started the platform layer (and so shuts it
// down again).
bool g_platformStarted = false;

struct DisplayFlagOption {
  std::uint32_t id;
  std::uint32_t flag;
};
// These flags may be combined: ApplyOptions ORs the bit of each option set, using the id as index
// into slots.flag.
const DisplayFlagOption kDisplayFlags[] = {
    {kOptBorderless, DISPF_BORDERLESS},
    {kOptSizeable, DISPF_SIZEABLE},
    {kOptFixed, DISPF_FIXED},
    {kOptNoModeSwitch, DISPF_NOMODESWITCH},
    {kOptHidePointer, DISPF_HIDEPOINTER},
    {kOptNoHide, DISPF_NOHIDE},
    {kOptAutoScale, DISPF_SCALEAUTO},
    {kOptSmoothScale, DISPF_SMOOTHSCALE},
    {kOptLayerScale, DISPF_SCALELAYER},
    {kOptKeepProportions, DISPF_KEEPPROPORTIONS},
    {kOptFitScale, DISPF_FITSCALE},
    {kOptNoLiveResize, DISPF_NOLIVERESIZE},
    {kOptAlwaysOnTop, DISPF_ALWAYSONTOP},
    {kOptDisableBlanker, DISPF_DISABLEBLANKER},
    {kOptMaximized, DISPF_MAXIMIZED},
    {kOptNoScaleEngine, DISPF_NOSCALEENGINE},
    {kOptNativeUnits, DISPF_NATIVEUNITS},
};

struct DisplayModeOption {
  std::uint32_t id;
  std::int32_t mode;
};
// Unlike the flags above, these exclude each other; ApplyOptions counts the matches and refuses
// more than one.
const DisplayModeOption kDisplayModes[] = {
    {kOptWindow, DISPMODE_WINDOWED},
    {kOptFullScreen, DISPMODE_FULLSCREEN},
    {kOptFullScreenScale, DISPMODE_FULLSCREENSCALE},
    {kOptFakeFullScreen, DISPMODE_FAKEFULLSCREEN},
    {kOptModeRequester, DISPMODE_MODEREQUESTER},
    {kOptAskDisplayMode, DISPMODE_ASK},
};

// A whole number option; `percent` allows "n%" stored as -n. Since a
// negative size means a percentage, a percent option refuses a negative
// number; any option refuses text behind the number ("1e3") and a number
// outside the int range, which could not be converted.
int NumberOption(const OptionSlots& slots, std::uint32_t id, bool percent, std::int32_t* out) {
  const char* text = slots.Text(id);
  // An option that was not given is no error and leaves *out alone, so the caller's preset value
  // survives.
  if (text == nullptr) return 0;
  int length = 0, error = 0;
  double value = ParseNumber(text, &length, &error);
  if (error) return error;
  const char* rest = text + length;
  // The sign must directly follow the parsed number; blanks are skipped only after this test.
  bool isPercent = percent && *rest == '%';
  if (isPercent) ++rest;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest != '\0') return ERR_CONSOLEARG;
  if (percent && value < 0) return ERR_CONSOLEARG;
  // The bounds lie one outside the int range because the cast truncates: 2147483647.5 still fits
  // as 2147483647. Writing the test negated also refuses NaN, for which both comparisons are
  // false.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return ERR_CONSOLEARG;
  std::int32_t number = static_cast<std::int32_t>(value);
  // "50%" becomes -50. The number cannot be negative here, so the negation cannot overflow; "0%"
  // and "0" both give 0.
  if (isPercent) number = -number;
  *out = number;
  return 0;
}

// "a|b|c" as the multi-string "a\0b\0c\0\0".
int MultiString(const char* text, char** out) {
  std::size_t n = std::strlen(text);
  // The loop below writes n bytes only, so both closing zeros must come from the block, requested
  // with 1 as second argument. "a|b" has n = 3 and takes five bytes.
  char* copy = static_cast<char*>(MemAlloc(n + 2, 1));
  if (copy == nullptr) return ERR_MEM;
  for (std::size_t i = 0; i < n; ++i) copy[i] = text[i] == '|' ? '\0' : text[i];
  // The earlier value is released only once the new block exists, so ERR_MEM leaves *out as it
  // was.
  MemFree(*out);
  *out = copy;
  return 0;
}

int CopyOption(const char* text, char** out) {
  std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(MemAlloc(n + 1, 0));
  if (copy == nullptr) return ERR_MEM;
  // Copying n + 1 bytes brings the terminator along, so this block needs no zero filling.
  std::memcpy(copy, text, n + 1);
  MemFree(*out);
  *out = copy;
  return 0;
}

int ApplyBackfill(const OptionSlots& slots, AppletInfo* applet) {
  const char* mode = slots.Text(kOptBackfill);
  // Without a backfill mode the colour, brush and position options are ignored, and malformed
  // numbers in them go unnoticed.
  if (mode == nullptr) return 0;
  bool brush = slots.Given(kOptBrush), file = slots.Given(kOptBrushFile);
  bool start = slots.Given(kOptStartColor), end = slots.Given(kOptEndColor);
  // A brush number and a brush file are rival sources for one picture, so giving both is refused
  // whatever the mode.
  if (brush && file) return ERR_BACKFILL;
  BackfillBlock& b = applet->backfill;
  if (StrCaseCmp(mode, "COLOR") == 0) {
    if (!start) return ERR_BACKFILL;
    b.type = BACKFILL_COLOR;
  } else if (StrCaseCmp(mode, "RAINBOW") == 0 || StrCaseCmp(mode, "GRADIENT") == 0) {
    if (!start || !end) return ERR_BACKFILL;
    b.type = BACKFILL_GRADIENT;
  } else if (StrCaseCmp(mode, "TEXTURE") == 0 || StrCaseCmp(mode, "PICTURE") == 0) {
    if (!brush && !file) return ERR_BACKFILL;
    // Both names share the source check above; the second comparison only separates the two types.
    b.type = StrCaseCmp(mode, "TEXTURE") == 0 ? BACKFILL_TEXTURE : BACKFILL_PICTURE;
  } else {
    return ERR_BACKFILL;
  }
  int code;
  // Every number is read whatever the mode: a bad picture position also fails a COLOR backfill.
  // Those not given keep their preset.
  if ((code = NumberOption(slots, kOptStartColor, false, &b.startColor))) return code;
  if ((code = NumberOption(slots, kOptEndColor, false, &b.endColor))) return code;
  if ((code = NumberOption(slots, kOptBrush, false, &b.brush))) return code;
  if ((code = NumberOption(slots, kOptPicXPos, false, &b.picX))) return code;
  if ((code = NumberOption(slots, kOptPicYPos, false, &b.picY))) return code;
  if ((code = NumberOption(slots, kOptPicTrans, false, &b.transColor))) return code;
  if (const char* path = slots.Text(kOptBrushFile)) StrCopyN(b.picFile, sizeof(b.picFile), path);
  b.scalePicture = slots.flag[kOptScalePicture] ? 1 : 0;
  return 0;
}

}  // namespace

int ApplyOptions(const OptionSlots& slots, PlayerSettings* settings, AppletInfo* applet) {
  ProcessOptions& process = GetProcessOptions();
  if (const char* encoding = slots.Text(kOptEncoding)) {
    // Encoding names match without regard to case; an unknown name ends start-up rather than
    // falling back to a default.
    if (StrCaseCmp(encoding, "iso8859_1") == 0)
      TextMode.store(kTextLatin1);
    else if (StrCaseCmp(encoding, "utf8") == 0)
      TextMode.store(kTextUtf8);
    else
      return ERR_BADENCODING;
    process.encodingGiven = 1;
  }

  std::uint32_t flags = 0;
  for (const DisplayFlagOption& f : kDisplayFlags) {
    if (slots.flag[f.id]) flags |= f.flag;
  }
  // Each of the two asks for its own way of scaling, so they cannot be combined.
  if (slots.flag[kOptAutoScale] && slots.flag[kOptLayerScale]) return ERR_CONSOLEARG;
  applet->displayFlags = flags;
  applet->hideTitleBar = slots.flag[kOptHideTitleBar] ? 1 : 0;
  int code;
  // Percent is allowed for window and scale sizes, so a reader of winWidth must take -50 as 50%.
  // The screen sizes further down take plain numbers only.
  if ((code = NumberOption(slots, kOptWinWidth, true, &applet->winWidth))) return code;
  if ((code = NumberOption(slots, kOptWinHeight, true, &applet->winHeight))) return code;
  // Scale sizes count only with one of the two scaling options; otherwise they are neither stored
  // nor checked.
  if (slots.flag[kOptAutoScale] || slots.flag[kOptLayerScale]) {
    if ((code = NumberOption(slots, kOptScaleWidth, true, &applet->scaleWidth))) return code;
    if ((code = NumberOption(slots, kOptScaleHeight, true, &applet->scaleHeight))) return code;
  }
  if ((code = NumberOption(slots, kOptScrWidth, false, &applet->scrWidth))) return code;
  if ((code = NumberOption(slots, kOptScrHeight, false, &applet->scrHeight))) return code;
  if ((code = NumberOption(slots, kOptScrDepth, false, &applet->scrDepth))) return code;
  if (slots.Text(kOptMonitor)) {
    std::int32_t monitor = 0;
    if ((code = NumberOption(slots, kOptMonitor, false, &monitor))) return code;
    if (monitor < 1) return ERR_MONITORRANGE;
    // Users count monitors from 1, the applet record from 0: "2" is stored as 1. The local
    // variable keeps a refused number out of the record.
    applet->monitor = monitor - 1;
  }
  if (slots.Text(kOptNumChannels)) {
    std::int32_t channels = 0;
    if ((code = NumberOption(slots, kOptNumChannels, false, &channels))) return code;
    if (channels < 1) return ERR_CONSOLEARG;
    settings->numChannels = static_cast<std::uint32_t>(channels);
  }
  // Flags like these are written in both cases, so an option that is absent overwrites the preset
  // with 0.
  settings->noSound = slots.flag[kOptNoSound] ? 1 : 0;
  settings->allDisplays = slots.flag[kOptAllDisplays] ? 1 : 0;
  settings->quiet = slots.flag[kOptQuiet] ? 1 : 0;

  if ((code = ApplyBackfill(slots, applet))) return code;

  if (const char* text = slots.Text(kOptAudioDevice))
    StrCopyN(applet->audioDevice, sizeof(applet->audioDevice), text);
  if (const char* text = slots.Text(kOptXServer)) StrCopyN(applet->xServer, sizeof(applet->xServer), text);
  // A temporary folder is set in every case, with /tmp when none was named.
  StrCopyN(process.tempDir, sizeof(process.tempDir),
           slots.Text(kOptTempDir) ? slots.Text(kOptTempDir) : "/tmp");
  SetTempFolder(process.tempDir);
  if (const char* text = slots.Text(kOptSkipPlugins)) {
    if ((code = MultiString(text, &process.skipPlugins))) return code;
  }
  if (const char* text = slots.Text(kOptRequirePlugins)) {
    if ((code = MultiString(text, &process.requirePlugins))) return code;
  }
  if (const char* text = slots.Text(kOptRequireTags)) {
    if ((code = MultiString(text, &process.requireTags))) return code;
  }
  if (const char* text = slots.Text(kOptSetConstants)) {
    if ((code = CopyOption(text, &process.setConstants))) return code;
  }
  if (const char* text = slots.Text(kOptDebugDevice)) {
    if ((code = CopyOption(text, &process.debugDeviceName))) return code;
    // Set only after the name was copied. ReportPlayerError tests this word to choose between
    // standard output and the requester.
    process.debugDevice = 1;
  }
  process.debugOutput = slots.flag[kOptDebugOutput] ? 1 : 0;
  process.forceFlush = slots.flag[kOptForceFlush] ? 1 : 0;
  SetForceFlush(process.forceFlush != 0);
  process.noDebug = slots.flag[kOptNoDebug] ? 1 : 0;
  process.noChdir = slots.flag[kOptNoChdir] ? 1 : 0;
  process.overridePlacement = slots.flag[kOptOverridePlacement] ? 1 : 0;
  process.noMouseHook = slots.flag[kOptNoMouseHook] ? 1 : 0;
  // Only ever switches the watch off; without the option the current state is left as it is.
  if (process.noMouseHook) SetNoPointerWatch(true);
  process.softTimer = slots.flag[kOptSoftTimer] ? 1 : 0;

  int modes = 0;
  // With no mode option given, displayMode keeps its preset. The check for several modes comes
  // last, when all other options are already applied.
  for (const DisplayModeOption& m : kDisplayModes) {
    if (slots.flag[m.id]) {
      applet->displayMode = m.mode;
      ++modes;
    }
  }
  if (modes > 1) return ERR_CONSOLEARG;
  return 0;
}

int ChooseAppletPath(const OptionSlots& slots, PlayerSettings* settings) {
  // A linked applet wins over a name on the command line, since the program file itself holds the
  // applet.
  if (settings->linkedApplet) {
    StrCopyN(settings->appletPath, sizeof(settings->appletPath), settings->programPath);
  } else if (const char* named = slots.Text(kOptApplet)) {
    StrCopyN(settings->appletPath, sizeof(settings->appletPath), named);
  } else {
    char folder[1024], file[1024];
    int result =
        g_fileRequester(GetCatalogText(kTextSelectApplet), "qza", folder, sizeof(folder), file, sizeof(file));
    // The requester answers 1 for a choice and 0 for cancel; other values are error codes and pass
    // through unchanged.
    if (result == 0) return ERR_USERABORT;
    if (result != 1) return result;
    StrCopyN(settings->appletPath, sizeof(settings->appletPath), folder);
    AddPathPart(settings->appletPath, file, sizeof(settings->appletPath));
  }
  StrCopyN(settings->appletPath2, sizeof(settings->appletPath2), settings->appletPath);
  return 0;
}

void PrintBanner(std::FILE* out) {
  PrintTo(out, "QuazelitePlayer %d.%d [Linux] [32-bit]\n", kPlayerVersionMajor, kPlayerVersionMinor);
  PrintTo(out, "%s\n%s\n\n", GetCatalogText(kTextBannerLine2), GetCatalogText(kTextBannerLine3));
  std::fflush(out);
}

namespace {

// The program's own file: /proc/self/exe, else argv[0] resolved.
void FindProgramPath(const char* argv0, char* buffer, std::size_t size) {
  // readlink writes no terminator, so one byte is held back for the zero added below.
  ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
  if (n > 0) {
    buffer[n] = '\0';
    return;
  }
  char resolved[PATH_MAX];
  // When argv[0] cannot be resolved it is used as given, and a missing one yields an empty path.
  if (argv0 != nullptr && ::realpath(argv0, resolved) != nullptr)
    StrCopyN(buffer, size, resolved);
  else
    StrCopyN(buffer, size, argv0 ? argv0 : "");
}

}  // namespace

int ParseStartupConfig(VmState* state, PlayerSettings* settings, AppletInfo* applet, int argc, char** argv) {
  FindProgramPath(argc > 0 ? argv[0] : nullptr, settings->programPath, sizeof(settings->programPath));
  SetProgramPath(settings->programPath);
  PresetPlayerSettings(settings);
  PresetAppletInfo(applet);
  SetCurrentSettings(settings);
  SetCurrentApplet(applet);
  // Loaded before the requester and the banner, which take their texts from it. A catalog already
  // set is kept.
  if (GetPlayerCatalog() == nullptr) SetPlayerCatalog(LoadCatalog("Quazelite.catalog"));

  // Timers, signals, X error handlers and the optional libraries come
  // before anything that may open a window, a requester or a timer.
  int code = PlatformInit();
  if (code) return code;
  // Set only after PlatformInit succeeded, so that FreeStartupConfig does not shut down a layer
  // that never came up.
  g_platformStarted = true;

  OptionSlots slots;
  code = ParseCommandLine(argc, argv, &slots, settings);
  if (code) return code;
  // The path must be settled before the options file is looked for, because that file's name is
  // derived from it.
  if ((code = ChooseAppletPath(slots, settings))) return code;

  char iniPath[1024];
  if (OptionsFilePath(settings->appletPath, iniPath, sizeof(iniPath))) {
    char* text = nullptr;
    std::size_t size = 0;
    code = ReadWholeFile(iniPath, &text, &size);
    if (code == 0) {
      code = ParseOptionsFile(text, &slots, settings);
      // Freed on success and failure alike, and before ApplyOptions reads the slots, so the slots
      // must not point into this text.
      MemFree(text);
      if (code) return code;
    } else if (code == ERR_READFILE) {
      SetErrorDetail(nullptr);
    } else {
      return code;
    }
  }

  if ((code = ApplyOptions(slots, settings, applet))) return code;

  // Must follow ApplyOptions, which rewrites quiet from the option flag; a linked applet thus
  // never prints the banner.
  if (settings->linkedApplet) settings->quiet = 1;
  SetRuntimeAttrs(state, {{kAttrQuiet, static_cast<std::intptr_t>(settings->quiet)}});
  if (!settings->quiet) PrintBanner(stdout);
  // The event queue comes with the run-time lists: from here on window
  // input, timers and the worker threads reach the script through it.
  if ((code = InitEventQueue())) return code;

  if (state != nullptr) {
    VmSetRegistryPointer(state, "applet", applet);
    VmSetRegistryPointer(state, "clargs", settings);
    // Stores a table with count = 0 in the registry as "inclevels". Each VmSetTable takes the key
    // and value pushed before it, which leaves the stack balanced.
    VmPushString(state, "inclevels");
    VmNewTable(state);
    VmPushString(state, "count");
    VmPushNumber(state, 0);
    VmSetTable(state, -3);
    VmSetTable(state, VM_REGISTRYINDEX);
    // Makes the table of globals reachable from scripts as the global "_g".
    VmPushString(state, "_g");
    VmPushValue(state, VM_GLOBALSINDEX);
    VmSetTable(state, VM_GLOBALSINDEX);
  }
  // The sound library's setter takes these once it has registered.
  SetRuntimeAttrs(state, {{kAttrNoSound, static_cast<std::intptr_t>(settings->noSound)},
                          {kAttrSoundSettings, static_cast<std::intptr_t>(settings->soundSetting)}});
  return 0;
}

void FreeStartupConfig(PlayerSettings* settings) {
  // CleanupAndExit has already made this call for the same settings, so it has to bear being
  // repeated.
  if (settings != nullptr) FreeExtraOptions(settings);
  FreeProcessOptions();
  FreeCatalog(GetPlayerCatalog());
  // Clearing the pointer prevents use of the freed catalog and lets a later ParseStartupConfig
  // load it again.
  SetPlayerCatalog(nullptr);
  FreeRuntimeLists();
  FreeEventQueue();
  FreeCustomErrors();
  // The platform layer goes last, after the event queue; resetting the flag keeps a second call
  // from ending it twice.
  if (g_platformStarted) {
    PlatformExit();
    g_platformStarted = false;
  }
}

void SetFileRequester(FileRequesterFunction function) {
  g_fileRequester = function ? function : ConsoleFileRequester;
}

}  // namespace qz
