// Effect numbers to routines: one row per effect 0..139. Effects whose
// routines are not built yet stand in as stripes.
#include <array>
#include <cstdint>

#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// Maps an effect number to the routine that draws it and the one that releases what it holds. The
// table is worked out at compile time, so it needs no set-up call and stays constant, and a lookup
// is a plain index. Numbers without a row of their own share this entry, marked by standIn.
constexpr FxEntry kStandIn{FxHStripes, nullptr, true};

constexpr std::array<FxEntry, kFxEffectCount> MakeTable() {
  std::array<FxEntry, kFxEffectCount> t{};
  // Every slot is filled first so that a number no range below names still has a routine to call:
  // 113 is the only one, and runs FxHStripes.
  for (auto& e : t) e = kStandIn;
  // Both ends are inclusive: 116 to 117 gives two effects one routine, which tells them apart by
  // c->effect. No ranges overlap, so their order is free.
  auto set = [&t](int32_t from, int32_t to, FxRoutine routine, FxFreeRoutine free = nullptr) {
    for (int32_t i = from; i <= to; ++i) t[static_cast<size_t>(i)] = FxEntry{routine, free, false};
  };
  set(0, 6, FxHStripes);
  set(7, 13, FxVStripes);
  set(14, 18, FxHBlinds);
  set(19, 23, FxVBlinds);
  set(24, 24, FxVOpenCurtain);
  set(25, 25, FxVCloseCurtain);
  set(26, 26, FxHOpenCurtain);
  set(27, 27, FxHCloseCurtain);
  set(28, 28, FxBars);
  set(29, 29, FxQuarters);
  set(30, 30, FxRevealLeft);
  set(31, 31, FxRevealRight);
  set(32, 32, FxRevealTop);
  set(33, 33, FxRevealBottom);
  set(34, 34, FxVLines2);
  set(35, 35, FxHLines2);
  set(36, 36, FxHLines);
  set(37, 37, FxVLines);
  set(38, 46, FxRect);
  set(82, 82, FxPuzzle, FxPuzzleFree);
  set(83, 83, FxDiagonal);
  set(88, 96, FxRectBack);
  set(105, 105, FxSpiral);
  set(106, 106, FxSwiss);
  set(107, 107, FxQuadRect);
  set(108, 109, FxSplit);
  set(110, 110, FxUpNDown);
  set(70, 70, FxHFlowTop);
  set(71, 71, FxHFlowBottom);
  set(72, 72, FxVFlowLeft);
  set(73, 73, FxVFlowRight);
  set(74, 74, FxOpenGate);
  set(75, 75, FxCloseGate);
  set(76, 76, FxOpenGate);
  set(77, 77, FxCloseGate);
  set(78, 81, FxPush);
  set(97, 98, FxShape, FxShapeFree);
  set(99, 100, FxStrangePush);
  set(114, 114, FxShape, FxShapeFree);
  set(101, 104, FxSlide);
  set(111, 112, FxCard);
  set(47, 54, FxScroll, FxScrollFree);
  set(55, 69, FxStretchZoom);
  set(84, 87, FxRoll, FxRollFree);
  set(118, 119, FxZoomThrough);
  set(120, 123, FxCrush);
  set(124, 127, FxFlipCoin);
  set(128, 131, FxTurnDown);
  set(115, 115, FxCrossFade, FxCrossFadeFree);
  set(116, 117, FxFade, FxFadeFree);
  set(132, 133, FxPixelZoom, FxPixelZoomFree);
  set(134, 137, FxWater, FxRippleFree);
  set(138, 138, FxStrudel, FxRippleFree);
  set(139, 139, FxDissolve, FxDissolveFree);
  return t;
}

constexpr std::array<FxEntry, kFxEffectCount> kTable = MakeTable();

}  // namespace

// The caller must pass 0 to kFxEffectCount - 1, as nothing is checked here. The reference stays
// valid for the whole run.
const FxEntry& FxDispatch(int32_t effect) { return kTable[static_cast<size_t>(effect)]; }

}  // namespace qz
