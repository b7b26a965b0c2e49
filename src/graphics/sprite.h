// The "sprite" library's records: multi-frame images shown over a
// background picture without becoming part of it. While layers are off,
// each picture keeps a list of the sprites shown on it, drawn over the
// picture (in list order, the last on top) whenever a rectangle of it is
// recomposed; moving, re-framing or removing a sprite recomposes only its
// rectangles, so what lies beneath is never touched.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "runtime/library_module.h"

namespace qz {

struct BGPicNode;
struct Bitmap;
struct ClipRegion;
struct Display;
struct VmState;

struct SpriteNode {
  ObjectHeader head;      // type OBJ_SPRITE
  int32_t width, height;  // every frame has this size
  int32_t frameCount;
  // A use counter: moves raise it; frees and modifying look-ups refuse
  // while it is above 0.
  int32_t locked;
  int32_t pending;  // not yet made, or being freed: invisible to look-ups
  // A linked sprite shows the frames of these sprites one after the other
  // (null-terminated, owned); null for an ordinary sprite.
  SpriteNode** links;
  uint32_t format;
  void* anim;  // the anim file handle it was loaded from, or null
  // One entry per frame (null for a linked sprite).
  Bitmap** bitmaps;
  Bitmap** masks;
  Bitmap** alphas;
  uint32_t** savedPixels;
};

// One entry of a picture's shown-sprite list (BGPicNode::sprites).
struct ShownSprite {
  ShownSprite* next;
  ObjectID id;
  int32_t x, y, width, height;
  int32_t frame;  // counted from 1
  SpriteNode* sprite;
  void* video;             // a video shown through the entry (none yet)
  const ClipRegion* clip;  // active when it was shown
};

// What AddSpriteNode takes: `count` frames of width x height, in arrays
// made with MemAlloc (the record takes them; the mask and alpha arrays may
// be null, and so may their entries).
struct SpriteFrames {
  int32_t width = 0, height = 0, count = 0;
  Bitmap** bitmaps = nullptr;
  Bitmap** masks = nullptr;
  Bitmap** alphas = nullptr;
};

// FindSprite flags.
enum FindSpriteFlags : uint32_t {
  FS_REFUSE_LOCKED = 1,
  FS_PENDING = 2,
  FS_NO_LOAD = 4,
};

// Appends a sprite; an automatic ID (both halves 0) becomes the record's
// address, written back to *id. 0 or ERR_MEM (the frames then stay the
// caller's).
int AddSpriteNode(ObjectID* id, SpriteFrames& frames, SpriteNode** out);
// A linked sprite over `members` (count of them, each an existing sprite
// of the same frame size): ERR_WRONGSPRITESIZE for another size, ERR_MEM.
int AddLinkedSprite(ObjectID* id, SpriteNode* const* members, int32_t count, SpriteNode** out);
// 0 with the sprite, ERR_FINDSPRITE (a number), ERR_FINDARRAY (an
// automatic ID) or ERR_LOCKEDOBJ with FS_REFUSE_LOCKED.
int FindSprite(ObjectID id, SpriteNode** out, uint32_t flags);
// Frees a sprite: its entries leave every picture's list (the current
// display refreshed), every linked sprite that uses it goes too. A missing
// sprite is no error unless `reportMissing`; a locked one is ERR_LOCKEDOBJ.
int FreeSpriteChecked(VmState* state, ObjectID id, bool reportMissing);
void FreeAllSprites(VmState* state);
ObjectHeader** SpriteListHead();

// The frame (from 0) of a sprite, through the links of a linked sprite;
// every out-pointer may be null.
void GetSpriteFrame(const SpriteNode* sprite, int32_t index, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha);
// Raises (+1) or lowers (-1) the use counter of a sprite and of each
// member of a linked one.
void LockSprite(SpriteNode* sprite, int32_t delta);

// ERR_LAYERSOFF while layers are on or the current picture has layers.
int RefuseLayersForSprites(const Display* display);

// The sprite's entry on the picture and its index from 0, or
// ERR_SPRITEONSCREEN ("Sprite %d is not on screen!") / ERR_SPRITEONSCREEN2
// for an automatic ID.
int FindShownSprite(const BGPicNode* picture, ObjectID id, ShownSprite** out, int32_t* index);
// Shows the sprite on the current display at (x, y) with `frame` (from 1;
// 0 the next one, the first when it is not shown yet). Only the changed
// rectangles are recomposed. 0, ERR_FINDSPRITE or ERR_ANIMFRAME.
int ShowSpriteAt(VmState* state, ObjectID id, int32_t x, int32_t y, int32_t frame);
// Unlinks the sprite's entry on the current picture, recomposes its
// rectangle and frees it (the refusals are the caller's).
void TakeOffSprite(VmState* state, Display* display, ShownSprite* entry);
// Takes every sprite off the display's picture, one by one.
void TakeOffAllSprites(VmState* state, Display* display);
// The sprite entries (those without a video) of a picture.
int32_t CountShownSprites(const BGPicNode* picture);
// Whether any sprite is shown over the display's picture while layers are off.
bool ShowsSprites(const Display* display);
// Whether an opaque pixel of a shown sprite covers (x, y) of the picture.
bool SpriteCoversPixel(const BGPicNode* picture, int32_t x, int32_t y);
// Frees a picture's list (the picture goes).
void FreeShownSpriteList(BGPicNode* picture);
// A clip region goes: entries shown with it lose it and their rectangles
// are recomposed once.
void RefreshMarkedRects(VmState* state, const ClipRegion* region);

// The sprite pass of the compositor: the picture's sprites drawn over
// `dest` within the rectangle, in list order; with `skipFrameZero` those
// whose frame is 0 are left out.
void DrawShownSprites(const BGPicNode* picture, Bitmap* dest, int32_t x, int32_t y, int32_t width,
                      int32_t height, bool skipFrameZero);

extern const LibraryModule kSpriteLibrary;

}  // namespace qz
