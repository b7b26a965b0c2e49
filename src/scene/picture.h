// The background picture record: one BGPicNode per picture (the picture
// that fills a display; each display shows exactly one), in one list, with
// the heads of the layer and sprite lists shown on it. The display, raster
// and graphics code read it; the bgpic library (graphics/bgpic.h) makes the
// pictures of its commands and frees what the libraries attached to them.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "scene/gradient_options.h"

namespace qz {

struct BGPicButton;
struct Bitmap;
struct ClipRegion;
struct LoaderHandle;
struct VmState;

// One image of a picture: colour bitmap with an optional mask or alpha.
struct BGPicImages {
  Bitmap* bitmap;
  Bitmap* mask;
  Bitmap* alpha;
};

enum BGPicFillKind : int32_t { BGFILL_NONE = 0, BGFILL_COLOR = 1, BGFILL_GRADIENT = 2, BGFILL_TEXTURE = 3 };

// How a picture's background is filled when it is made again.
struct BGPicFill {
  int32_t kind;  // BGPicFillKind
  uint32_t color;
  GradientDesc gradient;  // of a gradient fill
  ObjectID textureBrush;
  int32_t textureX, textureY;
  int32_t blank;  // made blank by CreateBGPic
};

struct BGPicNode {
  ObjectHeader head;     // type OBJ_BGPIC
  LoaderHandle* loader;  // the source image, or null
  // The set shown on the display (scaled to it), the current set (what
  // scripts see) and the set as loaded. Sets may share bitmaps; each
  // bitmap is freed once.
  BGPicImages shown, current, loaded;
  int32_t shownWidth, shownHeight;
  int32_t width, height;  // of the current set
  int32_t loadedWidth, loadedHeight;
  int32_t rowLength;          // of the source pixels
  uint32_t transparentColor;  // 0xFFFFFFFF for none
  uint32_t* palette;          // 256 colours, or null
  int32_t paletteCount;
  void* layers;         // the layer list shown on this picture
  void* sprites;        // the sprites shown on it
  int32_t locked;       // a use counter
  int32_t pendingFree;  // freed while still in use
  void* smallRecords;
  uint32_t selectOwnerType;  // the owner of the output while a Select draws into a part of it
  intptr_t selectWords[2];
  ClipRegion* activeClip;
  BGPicFill fill;
  Bitmap* texture;
  int32_t textureWidth, textureHeight;
  int32_t fromLoader;  // the images come from `loader` and can be rebuilt from it
  uint32_t loaderWord;
  const void* loaderId;  // the loader that read the picture (LoaderName); null: the built-in readers
  int32_t shownBy;       // displays showing it
  BGPicButton* buttons;  // its callback buttons (the event library's), newest first
  // Set when a Select into the picture ends (something may have been drawn
  // into it); a transition that shows it recomposes its images then and
  // clears the flag.
  int32_t redrawPending;
};

inline constexpr uint32_t kNoTransparentColor = 0xFFFFFFFFu;

// FindBGPic flags.
enum FindBGPicFlags : uint32_t {
  FBG_REFUSE_LOCKED = 1,
  FBG_PENDING = 2,
  FBG_NO_LOAD = 4,
};

// 0 with the picture, ERR_FINDBGPIC for a number, ERR_FINDARRAY for an
// automatic ID, ERR_LOCKEDOBJ with FBG_REFUSE_LOCKED.
int FindBGPic(ObjectID id, BGPicNode** out, uint32_t flags);

// A drawing command is about to draw into the picture (its pixels, or a
// layer onto it): the hook runs first (a transition drawing from the
// picture keeps what its frames left there), then the picture's
// redraw-pending word is set. One hook; null removes it.
using PictureDrawHook = void (*)(BGPicNode* picture);
void SetPictureDrawHook(PictureDrawHook hook);
void NotePictureDrawing(BGPicNode* picture);

// A picture of width x height filled with `color` (0xRRGGBB) under *id
// (automatic when both halves are 0; the ID is written back). 0, ERR_MEM or
// ERR_BITMAP; nothing is left made on failure.
int CreateBlankBGPic(ObjectID* id, int32_t width, int32_t height, uint32_t color, BGPicNode** out);
// A picture of width x height filled with the fill's colour or gradient,
// which it keeps for being made again at another size; as
// CreateBlankBGPic, with the gradient's errors. A texture fill tiles a
// brush, which the bgpic library does (graphics/bgpic.h): ERR_WRONGUSAGE.
int CreatePlainFilledBGPic(ObjectID* id, const BGPicFill& fill, int32_t width, int32_t height,
                           BGPicNode** out);
// Appends a picture of `bitmap` (taken, also on failure) keeping `fill`.
// 0 or ERR_MEM.
int AddFilledBGPic(ObjectID* id, const BGPicFill& fill, Bitmap* bitmap, int32_t width, int32_t height,
                   BGPicNode** out);
// Appends a picture of one image set (the record takes the planes and the
// handle's reference; on failure they stay the caller's). 0 or ERR_MEM.
int AddBGPicNode(ObjectID* id, const BGPicImages& images, int32_t width, int32_t height, BGPicNode** out);

// Makes `images` the shown and current set at width x height; the old
// shown and current bitmaps go unless the loaded set holds them.
void ReplaceBGPicImages(BGPicNode* picture, const BGPicImages& images, int32_t width, int32_t height);
// Frees the picture's three image sets (each bitmap once) and its texture.
void FreeBGPicImages(BGPicNode* picture);

// What a library attaches to pictures (the event library's buttons, the
// layers and sprites shown on a picture, the loader handle it was read
// through), registered with the scene by the library when it first
// attaches something; a picture that goes takes every library's parts with
// it through the one free below. Each member may be null.
struct PictureParts {
  // Frees what the library attached to the picture, before the picture's
  // own images go.
  void (*free)(VmState* state, BGPicNode* picture);
  // Whether the library still shows the picture (a layer made of it): its
  // free then waits.
  bool (*inUse)(const BGPicNode* picture);
  // Gives back what the picture's images were made from, after they went.
  void (*release)(BGPicNode* picture);
};
// Registers a library's parts (once: a second call with the same record
// does nothing). The record must outlive the program's pictures.
void AddPictureParts(const PictureParts* parts);

// Whether a display shows the picture or a library still uses it.
bool PictureInUse(const BGPicNode* picture);
// Unlinks the picture and frees it: every library's parts, then its images,
// palette and object data.
void FreeBGPic(VmState* state, BGPicNode* picture);
// Frees the pictures whose free waits (pendingFree) and that nothing uses
// any more.
void FreePendingBGPics(VmState* state);
// Frees every picture (the displays that showed them are gone).
void FreeEveryBGPic(VmState* state);

ObjectHeader** BGPicListHead();

}  // namespace qz
