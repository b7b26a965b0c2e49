// The states, modes, flags and special sizes and positions of a display:
// the display library, the applet body, start-up options and the plug-in
// host all speak of displays in these words.
#pragma once

#include <cstdint>

namespace qz {

// Display states.
enum DisplayState : uint32_t {
  DISPSTATE_CLOSED = 0,
  DISPSTATE_OPEN = 1,
  DISPSTATE_MINIMIZED = 2,
};

// Display modes of the display description.
enum DisplayMode : uint32_t {
  DISPMODE_WINDOWED = 1,
  DISPMODE_FULLSCREEN = 2,
  DISPMODE_ASK = 3,
  DISPMODE_MODEREQUESTER = 4,
  DISPMODE_FAKEFULLSCREEN = 6,
  DISPMODE_FULLSCREENSCALE = 7,
};

// Back-fill types of a display and of its declaration.
enum BackfillType : int32_t {
  BACKFILL_NONE = 0,
  BACKFILL_COLOR = 1,
  BACKFILL_GRADIENT = 2,
  BACKFILL_TEXTURE = 3,
  BACKFILL_PICTURE = 4,
};

// Fill styles of a picture or display declaration.
enum FillStyle : int32_t {
  FILLSTYLE_NONE = 0,
  FILLSTYLE_COLOR = 1,
  FILLSTYLE_GRADIENT = 2,
  FILLSTYLE_TEXTURE = 3,
};

// Special positions.
inline constexpr int32_t kPositionCenter = -100000;  // #CENTER
inline constexpr int32_t kKeepPosition = 100000;     // KEEPPOSITION
inline constexpr int32_t kNativeSize = -110000;      // NATIVE

// DisplayFlags bits, set from the options of a display.
enum DisplayFlags : uint32_t {
  DISPF_BORDERLESS = 0x1,
  DISPF_SIZEABLE = 0x2,
  DISPF_FIXED = 0x4,
  DISPF_NOMODESWITCH = 0x8,
  DISPF_HIDEPOINTER = 0x10,
  DISPF_NOHIDE = 0x20,
  DISPF_SCALEAUTO = 0x40,
  DISPF_SMOOTHSCALE = 0x80,
  DISPF_SCALELAYER = 0x100,
  DISPF_DECLBGPIC = 0x200,  // only in a display declaration: the display shows its declared picture
  DISPF_ACTIVE = 0x400,
  DISPF_HIDDEN = 0x800,
  DISPF_LAYERS = 0x1000,
  DISPF_USEQUARTZ = 0x2000,
  DISPF_NOCLOSE = 0x4000,
  DISPF_KEEPPROPORTIONS = 0x8000,
  DISPF_FITSCALE = 0x10000,
  DISPF_NOLIVERESIZE = 0x20000,
  DISPF_KEEPSCREENON = 0x40000,
  DISPF_HIDEFROMTASKBAR = 0x80000,
  DISPF_HIDEOPTIONSMENU = 0x100000,
  DISPF_NOHARDWARESCALE = 0x200000,
  DISPF_ALWAYSONTOP = 0x400000,
  DISPF_DISABLEBLANKER = 0x1000000,
  DISPF_REMEMBERPOSITION = 0x8000000,
  DISPF_MAXIMIZED = 0x10000000,
  DISPF_TRAPRMB = 0x20000000,
  DISPF_NOSCALEENGINE = 0x40000000,
  DISPF_NATIVEUNITS = 0x80000000u,
};

}  // namespace qz
