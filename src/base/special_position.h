// The special position constants (#CENTER, #LEFT, #RIGHT ... each the
// centre of a band of offsets) and their one arithmetic, shared by the
// drawing commands (positions in a picture) and the display library
// (window positions on a monitor).
#pragma once

#include <cstdint>

namespace qz {

// Each names a band: the constant plus an offset from -4999 to +4999 is
// that position moved by the offset.
inline constexpr int32_t kPosCenter = -100000;
inline constexpr int32_t kPosLeft = -90000;
inline constexpr int32_t kPosRight = -80000;
inline constexpr int32_t kPosTop = -70000;
inline constexpr int32_t kPosBottom = -60000;
inline constexpr int32_t kPosLeftOut = -50000;
inline constexpr int32_t kPosRightOut = -40000;
inline constexpr int32_t kPosTopOut = -30000;
inline constexpr int32_t kPosBottomOut = -20000;
inline constexpr int32_t kPosBandHalf = 4999;

// Horizontal positions know #CENTER, #LEFT, #RIGHT, #LEFTOUT and
// #RIGHTOUT; vertical ones #CENTER, #TOP, #BOTTOM, #TOPOUT and #BOTTOMOUT.
enum class PositionAxis { kHorizontal, kVertical };

// Whether `value` lies in one of the axis' bands.
bool IsSpecialPosition(int32_t value, PositionAxis axis);

// Where an object `objectSize` long goes for a special `value` in an area
// `areaSize` long whose start is at `start` (the area's origin, plus the
// anchor's offset into the object where the caller wants the anchor point):
// centred, at the start or the end, or just outside before or after it,
// each moved by the band's offset. Any other value is returned as it
// stands. The sums are made in 64 bits and cut back to 32.
int32_t ResolveSpecialPosition(int32_t value, PositionAxis axis, int32_t objectSize, int32_t areaSize,
                               int64_t start);

}  // namespace qz
