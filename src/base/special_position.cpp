/*
 * Recognises coordinates that stand for a special position and turns them into real ones. Both
 * public functions take the axis' constants from BandsOf and test them with InBand, so they agree
 * on which values are special.
 */
#include "base/special_position.h"

namespace qz {

namespace {

// Both ends belong to the band. Neighbouring constants are 10000 apart, so no value falls into two
// bands: -95000, midway between centre and left, is in neither.
bool InBand(int32_t value, int32_t constant) {
  return value >= constant - kPosBandHalf && value <= constant + kPosBandHalf;
}

// The two axes differ only in their constants.
struct AxisBands {
  int32_t start, end, startOut, endOut;
};

constexpr AxisBands kHorizontal{kPosLeft, kPosRight, kPosLeftOut, kPosRightOut};
constexpr AxisBands kVertical{kPosTop, kPosBottom, kPosTopOut, kPosBottomOut};

const AxisBands& BandsOf(PositionAxis axis) {
  return axis == PositionAxis::kVertical ? kVertical : kHorizontal;
}

}  // namespace

bool IsSpecialPosition(int32_t value, PositionAxis axis) {
  const AxisBands& b = BandsOf(axis);
  return InBand(value, kPosCenter) || InBand(value, b.start) || InBand(value, b.end) ||
         InBand(value, b.startOut) || InBand(value, b.endOut);
}

// For example, kPosRight - 10 for an object 100 long in an area 640 long starting at 0 gives 640 -
// 100 + 0 - 10 = 530.
int32_t ResolveSpecialPosition(int32_t value, PositionAxis axis, int32_t objectSize, int32_t areaSize,
                               int64_t start) {
  const AxisBands& b = BandsOf(axis);
  const int64_t area = areaSize, object = objectSize;
  int64_t result;
  if (InBand(value, kPosCenter)) {
    // The halving truncates toward zero, as C's integer division does.
    result = (area - object) / 2 + start + (value - kPosCenter);
  } else if (InBand(value, b.start)) {
    result = start + (value - b.start);
  } else if (InBand(value, b.end)) {
    result = area - object + start + (value - b.end);
  } else if (InBand(value, b.startOut)) {
    result = start - object + (value - b.startOut);
  } else if (InBand(value, b.endOut)) {
    result = start + area + (value - b.endOut);
  } else {
    return value;
  }
  return static_cast<int32_t>(result);
}

}  // namespace qz
