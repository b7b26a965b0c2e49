// The effect routines built so far, by family. Each keeps the routine
// contract of fx_context.h; the dispatch table maps the effect numbers to
// them.
#pragma once

#include <cstdint>

#include "transitions/fx_context.h"

namespace qz {

// Stripes swept open from alternating ends (0-6 rows, 7-13 columns).
int FxHStripes(FxContext* c, int32_t* done);
int FxVStripes(FxContext* c, int32_t* done);
// Blinds opening together (14-18 rows, 19-23 columns).
int FxHBlinds(FxContext* c, int32_t* done);
int FxVBlinds(FxContext* c, int32_t* done);
// Curtains: 24 VOPENCURTAIN, 25 VCLOSECURTAIN, 26 HOPENCURTAIN, 27 HCLOSECURTAIN.
int FxVOpenCurtain(FxContext* c, int32_t* done);
int FxVCloseCurtain(FxContext* c, int32_t* done);
int FxHOpenCurtain(FxContext* c, int32_t* done);
int FxHCloseCurtain(FxContext* c, int32_t* done);
int FxBars(FxContext* c, int32_t* done);
int FxQuarters(FxContext* c, int32_t* done);
// Reveals 30-33.
int FxRevealLeft(FxContext* c, int32_t* done);
int FxRevealRight(FxContext* c, int32_t* done);
int FxRevealTop(FxContext* c, int32_t* done);
int FxRevealBottom(FxContext* c, int32_t* done);
// Interlaced lines: 34 VLINES2, 35 HLINES2, 36 HLINES, 37 VLINES.
int FxVLines2(FxContext* c, int32_t* done);
int FxHLines2(FxContext* c, int32_t* done);
int FxHLines(FxContext* c, int32_t* done);
int FxVLines(FxContext* c, int32_t* done);
// Rectangles growing from an anchor (38-46) and holes shrinking to one (88-96).
int FxRect(FxContext* c, int32_t* done);
int FxRectBack(FxContext* c, int32_t* done);
// Tiles: 82 PUZZLE (random order), 83 DIAGONAL.
int FxPuzzle(FxContext* c, int32_t* done);
void FxPuzzleFree(FxContext* c, int32_t completed);
int FxDiagonal(FxContext* c, int32_t* done);
// Bands: 108 HSPLIT, 109 VSPLIT, 110 UPNDOWN.
int FxSplit(FxContext* c, int32_t* done);
int FxUpNDown(FxContext* c, int32_t* done);
// 105 SPIRAL, 106 SWISS, 107 QUADRECT.
int FxSpiral(FxContext* c, int32_t* done);
int FxSwiss(FxContext* c, int32_t* done);
int FxQuadRect(FxContext* c, int32_t* done);
// Flows: 70 HFLOWTOP, 71 HFLOWBOTTOM, 72 VFLOWLEFT, 73 VFLOWRIGHT.
int FxHFlowTop(FxContext* c, int32_t* done);
int FxHFlowBottom(FxContext* c, int32_t* done);
int FxVFlowLeft(FxContext* c, int32_t* done);
int FxVFlowRight(FxContext* c, int32_t* done);
// Gates: 74 HOPENGATE, 76 VOPENGATE open; 75 HCLOSEGATE, 77 VCLOSEGATE close.
int FxOpenGate(FxContext* c, int32_t* done);
int FxCloseGate(FxContext* c, int32_t* done);
// 78-81 PUSHLEFT, PUSHRIGHT, PUSHTOP, PUSHBOTTOM.
int FxPush(FxContext* c, int32_t* done);
// 101-104 SLIDELEFT, SLIDERIGHT, SLIDETOP, SLIDEBOTTOM (the parameter is the fill colour).
int FxSlide(FxContext* c, int32_t* done);
// 99 HSTRANGEPUSH, 100 VSTRANGEPUSH.
int FxStrangePush(FxContext* c, int32_t* done);
// 111 CARDTOP, 112 CARDBOTTOM.
int FxCard(FxContext* c, int32_t* done);
// 55-69: stretched out of an edge or centre line, zoomed out of an anchor.
int FxStretchZoom(FxContext* c, int32_t* done);
// 118 ZOOMIN, 119 ZOOMOUT (the parameter fills what ZOOMIN uncovers).
int FxZoomThrough(FxContext* c, int32_t* done);
// 120-123 CRUSHLEFT, CRUSHRIGHT, CRUSHTOP, CRUSHBOTTOM.
int FxCrush(FxContext* c, int32_t* done);
// 124 VFLIPCOIN, 125 VLOWFLIPCOIN, 126 HFLIPCOIN, 127 HLOWFLIPCOIN (the parameter is the fill).
int FxFlipCoin(FxContext* c, int32_t* done);
// 128-131 TURNDOWNTOP, TURNDOWNBOTTOM, TURNDOWNLEFT, TURNDOWNRIGHT.
int FxTurnDown(FxContext* c, int32_t* done);
// 115 CROSSFADE; 116 FADE and 117 BLEND (the parameter is the colour).
int FxCrossFade(FxContext* c, int32_t* done);
// A visible layer above another that overlaps it, as it stands.
struct FxOverlap {
  const LayerNode* layer;
  const LayerStateImage* image;
  int32_t rect[4];  // drawn x, y, width, height
};
// Counts the visible layers above `layer` whose drawn rectangle overlaps
// its own, from the top of the stack down, and records the first `room`
// of them when `records` is given.
int32_t FxCollectOverlaps(BGPicNode* picture, const LayerNode* layer, FxOverlap* records, int32_t room);
void FxCrossFadeFree(FxContext* c, int32_t completed);
int FxFade(FxContext* c, int32_t* done);
void FxFadeFree(FxContext* c, int32_t completed);
// 47-54 SCROLLLEFT, SCROLLRIGHT, SCROLLTOP, SCROLLBOTTOM, SCROLLNORTHEAST,
// SCROLLSOUTHEAST, SCROLLSOUTHWEST, SCROLLNORTHWEST (the parameter is the
// movement effect).
int FxScroll(FxContext* c, int32_t* done);
void FxScrollFree(FxContext* c, int32_t completed);
// 84 ROLLTOP, 85 ROLLLEFT, 86 WALLPAPERTOP, 87 WALLPAPERLEFT.
int FxRoll(FxContext* c, int32_t* done);
void FxRollFree(FxContext* c, int32_t completed);
// 97 CLOCKWIPE, 98 STAR, 114 SUN.
int FxShape(FxContext* c, int32_t* done);
void FxShapeFree(FxContext* c, int32_t completed);
// One clipping pass over the closed polygon of `count` points (x, y pairs;
// `in` has room for one point more): keeps the side x >= at (mode 0),
// y >= at (1), x <= at (2) or y <= at (3), adding the crossings. The
// count written to `out`.
int32_t FxClipPolygonEdge(int32_t count, int32_t* in, int32_t* out, int32_t at, int32_t mode);
// The points of an ellipse arc in the box (0, 0)-(2 rx, 2 ry), one a
// degree from `start` to `end`; an arc short of the whole circle 0..360 is
// closed through the centre. The count.
int32_t FxEllipsePoints(int32_t* points, int32_t rx, int32_t ry, int32_t start, int32_t end);
// 134-137 WATER1-WATER4, 138 STRUDEL.
int FxWater(FxContext* c, int32_t* done);
int FxStrudel(FxContext* c, int32_t* done);
void FxRippleFree(FxContext* c, int32_t completed);
// How many threads render a water or strudel frame by rows (0: one per
// processor, at most 8, for pictures of 64K pixels or more); any number
// gives the same pixels.
void FxSetRowWorkers(int32_t workers);
// A W x H alpha plane of the new image's transparency: a copy of its
// alpha, its mask as 0 / 255, or 255 everywhere. Null when memory runs out.
Bitmap* FxMakeAlphaChannel(const FxContext* c);
// 139 DISSOLVE; 132 PIXELZOOM1, 133 PIXELZOOM2.
int FxDissolve(FxContext* c, int32_t* done);
void FxDissolveFree(FxContext* c, int32_t completed);
int FxPixelZoom(FxContext* c, int32_t* done);
void FxPixelZoomFree(FxContext* c, int32_t completed);

// The puzzle's tile order for `count` tiles into `order`, drawing one
// RandomUnit() per tile: each draw picks a tile, and a tile already taken
// moves the pick down to the nearest free one, or, with none below, up
// from the pick. Returns false when memory runs out.
bool PuzzleOrder(int32_t count, int32_t* order);

}  // namespace qz
