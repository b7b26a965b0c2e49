// The animations as the other libraries see them: the anim file handles
// (IFF ANIM, GIF, AVI, the native slot and anim-adapter plug-ins) that read
// frames as ARGB words, and the "anim" library's objects: a sequence of
// frames of one size kept as bitmaps in memory or read from the file on
// demand (disk-based), with the commands that load, edit, show and play them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/object_id.h"
#include "graphics/graphics.h"
#include "media/anim_handle.h"
#include "runtime/library_module.h"

namespace qz {

struct Bitmap;
struct VmState;

extern const LibraryModule kAnimLibrary;

inline constexpr std::uint32_t kAnimNoKey = 0xFFFFFFFFu;

// One frame of an in-memory anim: its planes (mask and alpha may be null),
// or while the anim was loaded before the first display opened, its ARGB
// words (`raw`, source size) instead. A disk-based anim keeps only delays.
struct AnimFrame {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  std::uint32_t* raw = nullptr;
  std::int32_t delay = -1;  // milliseconds, -1 unset
};

struct AnimNode {
  ObjectHeader header;                 // type OBJ_ANIM
  std::int32_t width = 0, height = 0;  // the size frames are delivered at
  std::int32_t frameCount = 0;
  bool fromDisk = false;
  std::int32_t sourceWidth = 0, sourceHeight = 0;  // as stored or decoded
  bool smooth = false;                             // scaling a disk frame to the delivered size
  // A use counter: plays raise it; modifying look-ups refuse while above 0.
  std::int32_t locked = 0;
  std::uint32_t transparentColor = kAnimNoKey;  // key of decoded disk frames
  bool loadAlpha = false;
  bool loadTransparency = false;  // decoded disk frames must carry transparency
  // A disk-based anim's file, or an in-memory one's until its raw frames
  // become bitmaps.
  AnimFileHandle* handle = nullptr;
  std::vector<AnimFrame> frames;  // frameCount entries
  std::string fileName;           // of a disk-based anim
  int deinterlace = 0;
  const void* loaderId = nullptr;  // LoaderName turns it into a loader list
  std::string adapter;
  // The anim layers' records that step through this anim's frames, and
  // whether only they still hold it (it was freed, or copied for them
  // before it changed): such an anim is in no list and goes with the last.
  std::int32_t layerRecords = 0;
  bool heldByLayers = false;
};

enum FindAnimFlags : std::uint32_t {
  FA_MODIFY = 1,  // refuse a locked anim (ERR_LOCKEDOBJ)
};

// 0 with the anim, ERR_FINDANIM (a number), ERR_FINDARRAY (an automatic
// ID) or ERR_LOCKEDOBJ.
int FindAnim(ObjectID id, AnimNode** out, std::uint32_t flags);
ObjectHeader** AnimListHead();

// The planes of frame `index` (from 0). `owned` tells whether they are new
// (the caller frees them with FreeAnimFramePlanes) or the anim's own.
struct AnimFramePlanes {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  std::int32_t width = 0, height = 0;
  bool owned = false;
};
// In memory: the anim's own planes, or with `copy` a copy. Disk-based: the
// frame decoded (key colour mask, alpha plane when asked or carried) and,
// unless `noScale`, scaled to the delivered size. 0, ERR_LOADFRAME,
// ERR_NOTRANSPARENCY (file name as detail) or the bitmaps' error.
int GetAnimFrameBitmaps(AnimNode* anim, std::int32_t index, bool copy, bool noScale, AnimFramePlanes* out);
void FreeAnimFramePlanes(AnimFramePlanes* planes);
// Milliseconds: the stored delay, else a disk-based anim's file delay, else 0.
std::int32_t GetAnimFrameDelay(AnimNode* anim, std::int32_t index);

// Appends a new anim made from `from` (its frames are taken over; `from`
// is left empty) under *id; an automatic ID becomes the record's address,
// written back. 0 or ERR_MEM (the frames then stay in `from`).
int AddAnimRecord(ObjectID* id, AnimNode&& from, AnimNode** out);
// Frees an anim's planes, raw frames and file handle (the record stays).
void ReleaseAnimContents(AnimNode* anim);

// Frees the anim (the `SelectAnim` target: ERR_MODIFYAANIM; locked:
// ERR_LOCKEDOBJ). A missing one is its lookup error with `reportMissing`,
// else 0. Layers that show it keep it, unlisted, until the last goes.
int FreeAnimObject(VmState* state, ObjectID id, bool reportMissing);
// Inserts `count` blank frames (count > 0) before `position` (1-based, 0:
// at the end) or removes -count frames from `position` (0: the last ones).
// ERR_ANIMDISK, ERR_WRONGUSAGE, ERR_MEM and the images' errors; on an
// error the anim is unchanged. Layers showing a listed anim keep its old
// frames (as for ScaleAnimObject and SetAnimFrameDelay).
int ChangeAnimFrameCount(AnimNode* anim, std::int32_t count, std::int32_t position);
// New delivered size (in memory every frame is scaled at once).
int ScaleAnimObject(AnimNode* anim, std::int32_t width, std::int32_t height, bool smooth);
// A copy under *target (automatic: the new ID is written back).
int CopyAnimObject(VmState* state, AnimNode* from, ObjectID* target);
// Turns the raw frames kept since the preload phase into bitmaps and closes
// their files. Every frame ends with a bitmap (a blank one when its
// conversion fails); the first error is returned.
int DecodePendingAnimFrames();
// The delay of frame `index` (from 0) set; layers keep the old one.
int SetAnimFrameDelay(AnimNode* anim, std::int32_t index, std::int32_t delay);
// A copy of the anim's frames and settings in `copy` (not listed, no
// script data; a disk-based anim's file opened again). 0 or an error, with
// nothing left in `copy`.
int CopyAnimContents(const AnimNode* from, AnimNode* copy);
// Before a listed anim changes (its frames, size, delays or pixels): the
// layers that show it move to one copy only they hold. 0 (also when no
// layer shows it) or the copy's error.
int CopyAnimForLayers(AnimNode* anim);
// Frees an unlisted anim record and its contents.
void DestroyAnimRecord(VmState* state, AnimNode* anim);
// The anim that an anim layer's record (a layer's object) steps through,
// and the frame (from 0) it shows.
AnimNode* AnimOfLayerRecord(const void* record, std::int32_t* shownFrame);
// Whether the anim is the current display's drawing target (SelectAnim).
bool IsAnimOutput(const AnimNode* anim);
// Whether any display draws into the anim: one that is not current draws
// into it again once it is selected, so the anim must not change or go.
bool AnyDisplayDrawsIntoAnim(const AnimNode* anim);
void FreeAnimObjects(VmState* state);

// ---- loading ----------------------------------------------------------------

struct AnimLoadOptions {
  std::uint32_t transparentColor = kAnimNoKey;
  bool loadAlpha = false;
  bool loadTransparency = false;
  std::int32_t x = 0, y = 0, width = 0, height = 0, perRow = 0, frames = 0;
  bool fromDisk = false;
  bool skipLoopFrames = false;
  int deinterlace = 0;
  std::string loader, adapter;
  // The image cache, read in the preload phase only: the picture taken
  // from the entry `cachedLoad` instead of the file, or put under `cache`
  // (with its alpha channel when `cacheAlpha`, which loadAlpha clears).
  std::string cache, cachedLoad;
  bool cacheAlpha = false;
};
// The option exclusions: ERR_WRONGUSAGE or ERR_MASKNALPHA, else 0.
int CheckAnimLoadOptions(const AnimLoadOptions& options);
// Loads an anim file, or a picture (one frame, or a grid of them), as an
// anim under *id (automatic: written back). 0 or an error; nothing is made
// on failure.
int LoadAnimObject(VmState* state, ObjectID* id, const char* file, const AnimLoadOptions& options);

// Cuts the frames of an anim from a brush.
int CreateAnimFromBrush(VmState* state, ObjectID* id, ObjectID brush, LibraryFrameGrid grid);

struct AnimFrameLoadOptions {
  std::uint32_t transparentColor = kAnimNoKey;
  bool loadAlpha = false;
  bool loadTransparency = false;
  int deinterlace = 0;
  std::string loader, adapter;
};
// Loads frame `frame` (from 1, -1 the last) of an anim file into a brush.
int LoadAnimFrameBrush(VmState* state, ObjectID* brush, std::int32_t frame, const char* file,
                       const AnimFrameLoadOptions& options);
// Copies frame `frame` (from 1) of an anim into a new brush.
int AnimFrameToBrush(VmState* state, ObjectID* brush, std::int32_t frame, ObjectID anim);

// ---- display ----------------------------------------------------------------

// Shows frame `index` (from 0) at (x, y) with the display options table at
// `optionArg` (0: none): drawn, or with layers on a layer holding its own
// copy of the frame.
int DisplayAnimAt(VmState* state, ObjectID id, std::int32_t x, std::int32_t y, std::int32_t index,
                  int optionArg);
// How layers show anims: the ANIM kind's layer row.
extern const LayerKindOps kAnimLayers;
void InstallAnimAttributes();
void RemoveAnimAttributes();

}  // namespace qz
