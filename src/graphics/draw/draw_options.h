// The display and effect options every command that shows an object takes
// as its optional last argument: where and how the object is turned,
// scaled and anchored (DisplayOptions), and how it looks (EffectOptions:
// transparency, shadow, border, filters, the layer it makes). The parser
// starts from defaults the graphics library keeps and SetDrawTagsDefault
// replaces.
#pragma once

#include <cstdint>
#include <optional>

#include "graphics/core/filter_chain.h"
#include "graphics/core/geometry.h"

namespace qz {

struct VmState;

struct DisplayOptions {
  double matrix[4];  // the effective transform, m0..m3
  double scaleX, scaleY;
  int32_t width, height;  // a requested output size; 0 when not given
  double rotate;          // degrees, the remainder by 360
  double transform[4];    // a matrix the script gave
  int32_t explicitMatrix;
  int32_t smoothScale;
  int32_t rotating;         // set by the layer code
  int64_t layerWords[2];    // used by the layer code only
  double anchorX, anchorY;  // 0..1 of the object's size
};

struct ShadowOptions {
  int32_t on;
  uint32_t color;  // ARGB, the top byte a transparency level
  int32_t size;
  int32_t direction;  // 0 north .. 7 north-west, clockwise
  double radius, sigma;
};

struct BorderOptions {
  int32_t on;
  uint32_t color;
  int32_t size;
};

struct EffectOptions {
  char name[256];  // the new layer's name
  int32_t hidden;
  int32_t insertPos;     // 0: on top
  int32_t transparency;  // 0 opaque .. 255 invisible
  int32_t reserved;
  ShadowOptions shadow;
  BorderOptions border;
  FilterChain filters;
  int32_t composite;  // needs the layer compositor's effects
};

// GetDisplayOptions flags.
enum DisplayOptionFlags : uint32_t {
  DOF_RESET = 1,               // reset both records first, with the preset size
  DOF_TABLE_REQUIRED = 2,      // a last argument that is no table is an error
  DOF_NO_SIZE = 4,             // ignore "width" and "height"
  DOF_NO_ROTATE = 8,           // ignore "rotate"
  DOF_SMOOTH_IF_ROTATED = 16,  // the smoothscale default only for a turned object
};

// The defaults: identity, scale 1; a half-opaque black shadow 4 pixels
// south-east blurred with radius 5 and sigma 5/3; a border 2 wide.
DisplayOptions DefaultDisplayOptions();
EffectOptions DefaultEffectOptions();
// The graphics library's defaults back to those.
void InitDrawOptionDefaults();
void SetDrawOptionDefaults(const DisplayOptions& display, const EffectOptions& effect);
void ResetDisplayOptions(DisplayOptions* options);
void ResetEffectOptions(EffectOptions* options);
// Resets both (effect may be null) and sets the size, and the smoothscale
// flag unless `flags` holds DOF_SMOOTH_IF_ROTATED.
void InitDrawOptions(DisplayOptions* display, EffectOptions* effect, int32_t width, int32_t height,
                     int32_t smoothScale, uint32_t flags);

// Reads the options table at argument `argIndex` when it is the call's last
// argument. 0 or an error code (a value of the wrong type raises the table
// reader's error). On an error the records hold what was read before it.
int GetDisplayOptions(VmState* state, int argIndex, int32_t objectWidth, int32_t objectHeight,
                      int32_t presetWidth, int32_t presetHeight, int32_t smoothDefault,
                      DisplayOptions* display, EffectOptions* effect, uint32_t flags);

// A level field: a number or a percentage of 255, cut to 0..255.
std::optional<int32_t> ReadLevelField(VmState* state, int table, const char* key);

// The shadow and border keys of the table at stack index `table`; *found
// tells whether "shadow" / "border" was there. 0 or ERR_WRONGUSAGE.
int ReadShadowOptions(VmState* state, int table, ShadowOptions* shadow, bool* found);
int ReadBorderOptions(VmState* state, int table, bool edgeKeys, BorderOptions* border, bool* found);

// With an explicit matrix copies it, else builds the matrix from the
// record's size, scales and angle.
void BuildDisplayTransform(DisplayOptions* options, int32_t objectWidth, int32_t objectHeight);

}  // namespace qz
