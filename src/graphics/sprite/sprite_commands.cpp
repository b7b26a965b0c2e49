// The "sprite" library's command handlers, command table and descriptor.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/graphics.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/core/command_args.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/core/picture_load.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// Frame arrays under construction: freed unless handed to a sprite.
struct FrameBuilder {
  SpriteFrames frames;
  // Frames below this index belong to the builder and are freed by its destructor; setting it to 0
  // gives them up.
  int32_t made = 0;
  ~FrameBuilder() {
    // The loop stops at `made`, so slots that were not filled are not touched. The mask and alpha
    // arrays are tested because after ReplaceFrames the builder holds a sprite's old arrays, and a
    // sprite may have none.
    for (int32_t i = 0; i < made; ++i) {
      if (frames.bitmaps[i] != nullptr) BitmapFree(frames.bitmaps[i]);
      if (frames.masks != nullptr && frames.masks[i] != nullptr) MaskFree(frames.masks[i]);
      if (frames.alphas != nullptr && frames.alphas[i] != nullptr) AlphaFree(frames.alphas[i]);
    }
    MemFree(frames.bitmaps);
    MemFree(frames.masks);
    MemFree(frames.alphas);
  }
  // Makes room for `count` frames but owns none yet; each Put then fills the next slot. When one
  // of the three arrays can't be had, the others stay in `frames` for the destructor to release.
  int Begin(int32_t width, int32_t height, int32_t count) {
    frames.width = width;
    frames.height = height;
    const size_t n = sizeof(Bitmap*) * static_cast<size_t>(count);
    frames.bitmaps = static_cast<Bitmap**>(MemAlloc(n, true));
    frames.masks = static_cast<Bitmap**>(MemAlloc(n, true));
    frames.alphas = static_cast<Bitmap**>(MemAlloc(n, true));
    frames.count = count;
    return frames.bitmaps != nullptr && frames.masks != nullptr && frames.alphas != nullptr ? 0 : ERR_MEM;
  }
  // Takes over the three images of the next frame; mask and alpha may be null. There is no bounds
  // check, so call it at most `count` times after a successful Begin.
  void Put(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha) {
    frames.bitmaps[made] = bitmap;
    frames.masks[made] = mask;
    frames.alphas[made] = alpha;
    ++made;
  }
  // Hands the frames to a new sprite.
  int Finish(ObjectID* id) {
    // On failure `made` keeps its value and the destructor frees the frames; on success they
    // belong to the sprite, so the count is cleared to keep the destructor off them.
    if (int err = AddSpriteNode(id, frames, nullptr)) return err;
    made = 0;
    return 0;
  }
};

// How frames are cut from a picture: a grid of `count` frames of
// width x height, `perRow` a row, the first at (x, y); count 0 takes the
// whole picture as one frame.
using FrameGrid = LibraryFrameGrid;

// Copies each cell of the grid into `out`, leaving the source images to the caller. When a copy
// fails halfway, the frames made so far stay in `out` and go with it.
int CutFrames(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t sourceWidth, int32_t sourceHeight,
              FrameGrid grid, FrameBuilder* out) {
  // All three must be 0 for the whole-picture form: a 320 x 200 source then gives one 320 x 200
  // frame, and any perRow, x or y given is dropped. A count of 0 with a width or height set goes
  // on to the check as it is.
  if (grid.count == 0 && grid.width == 0 && grid.height == 0)
    grid = FrameGrid{sourceWidth, sourceHeight, 1, 1, 0, 0};
  // The check gets the grid by address and may adjust it, so the frame size and count are read for
  // Begin after it.
  if (int err = CheckFrameGrid(&grid, sourceWidth, sourceHeight)) return err;
  if (int err = out->Begin(grid.width, grid.height, grid.count)) return err;
  for (int32_t i = 0; i < grid.count; ++i) {
    int32_t fx = 0, fy = 0;
    FrameGridCell(grid, i, &fx, &fy);
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    if (int err = BitmapSetCopy(bitmap, mask, alpha, fx, fy, grid.width, grid.height, 0, 0, 0, &b, &m, &a))
      return err;
    out->Put(b, m, a);
  }
  return 0;
}

// With three arguments the grid keeps its defaults and the brush becomes a single frame; with
// more, the script describes the grid itself.
int CreateFromBrush(VmState* state, ObjectID* id, ObjectID brushId) {
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, brushId, &b, FB_RASTER_ONLY)) return err;
  FrameGrid grid;
  if (VmGetTop(state) > 3) {
    // Once a fourth argument is there, width, height, count and frames per row are all required
    // (arguments 4 to 7), while the start position (8 and 9) may be left out.
    CheckArgCount(state, 7, 9, 0, 0);
    grid.width = VmCheckSignedInt(state, 4);
    grid.height = VmCheckSignedInt(state, 5);
    grid.count = VmCheckSignedInt(state, 6);
    grid.perRow = VmCheckSignedInt(state, 7);
    if (VmGetTop(state) >= 8) grid.x = VmCheckSignedInt(state, 8);
    if (VmGetTop(state) >= 9) grid.y = VmCheckSignedInt(state, 9);
    // The whole-picture form is asked for by giving no numbers at all.
    if (grid.count == 0) return ERR_WRONGUSAGE;
  }
  FrameBuilder frames;
  if (int err = CutFrames(b->bitmap, b->mask, b->alpha, b->width, b->height, grid, &frames)) return err;
  return frames.Finish(id);
}

// A copy of every frame of an anim, at the size it delivers them.
int CreateFromAnim(VmState* state, ObjectID* id, ObjectID animId) {
  // CreateSprite sets no upper limit on the arguments, since the sprite form takes a list, so the
  // forms with one source refuse extra ones themselves.
  if (VmGetTop(state) > 3) return ERR_TOOMANYARGS;
  ObjectHeader* anim = nullptr;
  const LibraryObjectFrames* animFrames = nullptr;
  if (int err = FindFramesObject(OBJ_ANIM, animId, ERR_FINDANIM, &anim, &animFrames)) return err;
  int32_t count = 0, width = 0, height = 0;
  animFrames->size(anim, &count, &width, &height);
  FrameBuilder frames;
  if (int err = frames.Begin(width, height, count)) return err;
  for (int32_t i = 0; i < count; ++i) {
    LibraryImage image;
    bool owned = false;
    if (int err = animFrames->image(anim, i, true, &image, &owned)) return err;
    // The image goes straight into the builder, so if a later frame fails this one is freed with
    // the rest.
    frames.Put(image.bitmap, image.mask, image.alpha);
  }
  return frames.Finish(id);
}

// One frame: a copy of the text object's image.
int CreateFromTextObject(VmState* state, ObjectID* id, ObjectID textId) {
  if (VmGetTop(state) > 3) return ERR_TOOMANYARGS;
  LibraryObject text;
  if (int err = FindLibraryObject(state, OBJ_TEXTOBJECT, textId, ERR_FINDTEXTOBJECT, &text)) return err;
  const LibraryImage& i = text.image;
  FrameBuilder frames;
  // An empty grid asks CutFrames for the whole image: a text of 120 x 30 pixels becomes one frame
  // of that size.
  if (int err = CutFrames(i.bitmap, i.mask, i.alpha, i.width, i.height, FrameGrid{}, &frames)) return err;
  return frames.Finish(id);
}

// Each argument from the third on names a member, in the order their frames are to be shown. No
// frame is copied: the new sprite refers to its members, which is why freeing a member takes the
// linked sprite along.
int CreateFromSprites(VmState* state, ObjectID* id) {
  std::vector<SpriteNode*> members;
  for (int i = 3; i <= VmGetTop(state); ++i) {
    SpriteNode* s = nullptr;
    if (int err = FindSprite(IdArg(state, i), &s, 0)) return err;
    // Links are one level deep: a linked sprite is made of ordinary ones.
    if (s->links != nullptr) return ERR_SPRITELINK;
    members.push_back(s);
  }
  return AddLinkedSprite(id, members.data(), static_cast<int32_t>(members.size()), nullptr);
}

// The source type picks the helper. Each helper gets the ID by address, so an automatic one is
// already filled in when CreatedResult hands it to the script.
int CmdCreateSprite(VmState* state) {
  CheckArgCount(state, 3, 0, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const int32_t type = VmCheckSignedInt(state, 2);
  // The old sprite with this ID goes before the source is looked up. A sprite therefore can't be
  // linked from the one it replaces, and a source that turns out to be missing doesn't bring the
  // old one back.
  if (!IsAutomatic(id)) {
    if (int err = FreeSpriteChecked(state, id, false)) return err;
  }
  int err = 0;
  switch (type) {
    case OBJ_BRUSH: err = CreateFromBrush(state, &id, IdArg(state, 3)); break;
    case OBJ_SPRITE: err = CreateFromSprites(state, &id); break;
    case OBJ_ANIM: err = CreateFromAnim(state, &id, IdArg(state, 3)); break;
    case OBJ_TEXTOBJECT: err = CreateFromTextObject(state, &id, IdArg(state, 3)); break;
    default: return ERR_WRONGUSAGE;
  }
  if (err != 0) return err;
  return CreatedResult(state, 1, id);
}

// The frames of an anim file; *opened false when no anim reader takes it
// (or the program has no anim library).
int FramesFromAnimFile(const char* file, const PictureLoadOptions& o, FrameBuilder* out, bool* opened) {
  *opened = false;
  // Without the service this returns 0 with *opened still false, which sends the caller on to load
  // the file as a picture.
  const AnimFileService* files = FindService<AnimFileService>();
  if (files == nullptr) return 0;
  AnimFileHandle* handle = nullptr;
  int32_t w = 0, h = 0, count = 0;
  bool hasAlpha = false;
  const int openErr = files->open(file, o.loader.c_str(), o.adapter.c_str(), o.loadTransparency, &handle, &w,
                                  &h, &count, &hasAlpha);
  // This one code means that no reader takes the file, so it is not an error here: the caller
  // tries a picture next. Any other code ends the load.
  if (openErr == ERR_OPENANIM2) return 0;
  if (openErr != 0) return openErr;
  *opened = true;
  // Closes the file on every way out from here on. It is set up after a successful open, so a
  // failed one is not closed.
  struct Closer {
    const AnimFileService* files;
    AnimFileHandle* h;
    ~Closer() { files->close(h); }
  } closer{files, handle};
  if (o.loadAlpha && !hasAlpha) return ERR_NOALPHA;
  if (int err = out->Begin(w, h, count)) return err;
  for (int32_t i = 0; i < count; ++i) {
    bool transparency = false;
    uint32_t* pixels = files->loadFrame(handle, i, o.loadAlpha, &transparency);
    if (pixels == nullptr) return ERR_LOADFRAME;
    if (o.loadTransparency && !transparency) {
      // The closer looks after the file handle, not the pixels, so they are released by hand
      // before this return.
      files->releaseFrame(handle, pixels);
      SetErrorDetail(file);
      return ERR_NOTRANSPARENCY;
    }
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    const int err = BitmapFromARGB(pixels, o.transparentColor, w, h, PixelPitch(w), 0,
                                   o.loadAlpha || transparency ? 2 : 0, &b, &m, &a);
    // The error is tested after the release, so the pixels are given back whether or not the
    // conversion worked.
    files->releaseFrame(handle, pixels);
    if (err != 0) return err;
    out->Put(b, m, a);
  }
  return 0;
}

// Tries the file as an anim first and as a picture second. A frame count in the options means a
// picture to be cut up, so the anim attempt is then skipped: `frames` = 8 goes straight to
// LoadPictureFile.
int CmdLoadSprite(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const std::string file = GetFileNameArg(state, 2, 0, nullptr);
  PictureLoadOptions options;
  FrameGrid grid;
  if (VmGetTop(state) >= 3) {
    if (int err = ReadPictureLoadArg(state, 3, &options)) return err;
    // The third argument need not be a table; in that case the grid keeps its defaults. Fields
    // missing from a table count as 0.
    if (VmType(state, 3) == VM_TTABLE) {
      grid.x = GetTableFieldInt(state, 3, "x").value_or(0);
      grid.y = GetTableFieldInt(state, 3, "y").value_or(0);
      grid.width = GetTableFieldInt(state, 3, "width").value_or(0);
      grid.height = GetTableFieldInt(state, 3, "height").value_or(0);
      grid.perRow = GetTableFieldInt(state, 3, "fpr").value_or(0);
      grid.count = GetTableFieldInt(state, 3, "frames").value_or(0);
    }
  }
  // Done after all arguments are read, so a bad argument leaves the old sprite in place; a file
  // that fails to load after this point does not.
  if (!IsAutomatic(id)) {
    if (int err = FreeSpriteChecked(state, id, false)) return err;
  }
  FrameBuilder frames;
  bool opened = false;
  if (grid.count == 0) {
    if (int err = FramesFromAnimFile(file.c_str(), options, &frames, &opened)) return err;
  }
  if (!opened) {
    LoadedPicture picture;
    const int err = LoadPictureFile(state, file.c_str(), options, &picture);
    // A file that can't be opened as a picture either is reported with the code for an anim that
    // can't be opened, so scripts get one code whichever way was tried last.
    if (err != 0) return err == ERR_LOADPICTURE2 ? ERR_OPENANIM2 : err;
    // Without both sides the picture is one frame, however many are asked for.
    if (grid.width <= 0 || grid.height <= 0) grid = FrameGrid{};
    // The result is kept instead of returned at once, so that the loaded picture is freed in both
    // cases; the frames are copies and don't need it any more.
    const int cut =
        CutFrames(picture.bitmap, picture.mask, picture.alpha, picture.width, picture.height, grid, &frames);
    FreeLoadedPicture(&picture);
    if (cut != 0) return cut;
  }
  if (int err = frames.Finish(&id)) return err;
  return CreatedResult(state, 1, id);
}

int CmdDisplaySprite(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t x = VmCheckSignedInt(state, 2), y = VmCheckSignedInt(state, 3);
  // A missing frame number is passed as 0, which ShowSpriteAt takes as the next frame, or the
  // first if the sprite is not shown yet.
  const int32_t frame = VmGetTop(state) >= 4 ? VmCheckSignedInt(state, 4) : 0;
  const Display* d = CurrentDisplay();
  if (int err = RefuseOutput(d, kDrawingOutputRules)) return err;
  if (int err = RefuseLayersForSprites(d)) return err;
  return ShowSpriteAt(state, id, x, y, frame);
}

// The refusals of the commands that change what is shown.
int ShownListReady(Display* d) {
  // Tested first because the callers use d->bgpic without a check of their own once this returns
  // 0.
  if (d == nullptr || d->bgpic == nullptr) return ERR_WRONGUSAGE;
  if (int err = RefuseOutput(d, kDrawingOutputRules)) return err;
  return RefuseLayersForSprites(d);
}

int CmdRemoveSprite(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const ObjectID id = IdArg(state, 1);
  Display* d = CurrentDisplay();
  if (int err = ShownListReady(d)) return err;
  SpriteNode* s = nullptr;
  // TakeOffSprite leaves all refusals to its caller, so the lock is tested here. The node itself
  // is not needed further; the entry found next is what goes, and the sprite stays loaded.
  if (int err = FindSprite(id, &s, FS_REFUSE_LOCKED)) return err;
  ShownSprite* e = nullptr;
  if (int err = FindShownSprite(d->bgpic, id, &e, nullptr)) return err;
  TakeOffSprite(state, d, e);
  return 0;
}

int CmdFreeSprite(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // A missing sprite is an error here, unlike in the commands that free an old sprite merely to
  // reuse its ID and pass false.
  return FreeSpriteChecked(state, IdArg(state, 1), true);
}

// Without an argument, or with 0, the sprites vanish from the picture; with another number they
// are left visible as part of it.
int CmdRemoveSprites(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  const bool whole = VmGetTop(state) >= 1 && VmCheckSignedInt(state, 1) != 0;
  Display* d = CurrentDisplay();
  if (int err = ShownListReady(d)) return err;
  BGPicNode* picture = d->bgpic;
  // The whole list is checked before anything is taken off, so one locked sprite refuses the
  // command with nothing changed. Entries without a sprite are passed over.
  for (auto* e = static_cast<ShownSprite*>(picture->sprites); e != nullptr; e = e->next)
    if (e->sprite != nullptr && e->sprite->locked > 0) return ERR_LOCKEDOBJ;
  if (!whole) {
    TakeOffAllSprites(state, d);
    return 0;
  }
  // What the sprites show now becomes part of the picture.
  Bitmap* work = CompositionBitmap(d);
  if (work == nullptr) return ERR_BITMAP;
  // The order matters: the picture is recomposed while the sprites are still in its list, the
  // result is copied into the picture's own bitmap, and then the list goes. With the list freed
  // first, the copy would lack the sprites.
  RefreshLayersRect(state, d, 0, 0, picture->width, picture->height);
  BlitBitmap(work, 0, 0, picture->current.bitmap, 0, 0, picture->width, picture->height);
  FreeShownSpriteList(picture);
  return 0;
}

// Looks through every picture, not just the current one, as a sprite may be shown on a picture
// that is not on the display now.
bool ShownAnywhere(const SpriteNode* s) {
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next)
    for (auto* e = static_cast<ShownSprite*>(reinterpret_cast<BGPicNode*>(h)->sprites); e != nullptr;
         e = e->next)
      if (e->sprite == s) return true;
  return false;
}

// True for both ends of a link: if sprite 3 links 1 and 2, it holds for all three. The linked
// sprite has no frames of its own to change, and changing a member's size would break the rule
// that all members share one.
bool LinkedAnywhere(const SpriteNode* s) {
  if (s->links != nullptr) return true;
  for (ObjectHeader* h = *SpriteListHead(); h != nullptr; h = h->next)
    for (SpriteNode* const* l = reinterpret_cast<SpriteNode*>(h)->links; l != nullptr && *l != nullptr; ++l)
      if (*l == s) return true;
  return false;
}

// A sprite whose frames may be changed in place: not shown, not linked,
// not locked.
int ModifiableSprite(ObjectID id, SpriteNode** out) {
  // After a return of 0 the sprite is an ordinary one, so ReplaceFrames can rely on its having
  // frame arrays of its own.
  if (int err = FindSprite(id, out, FS_REFUSE_LOCKED)) return err;
  if (ShownAnywhere(*out)) return ERR_MODIFYSPRITE;
  if (LinkedAnywhere(*out)) return ERR_MODIFYSPRITE2;
  return 0;
}

// Every frame made anew by `make` before any is replaced, so a failure
// leaves the sprite as it was.
template <typename Make>
int ReplaceFrames(SpriteNode* s, int32_t width, int32_t height, Make make) {
  FrameBuilder made;
  if (int err = made.Begin(width, height, s->frameCount)) return err;
  for (int32_t i = 0; i < s->frameCount; ++i) {
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    if (int err = make(i, &b, &m, &a)) return err;
    made.Put(b, m, a);
  }
  // After the swaps the builder holds the old arrays, and its `made` equals the sprite's frame
  // count, so its destructor frees exactly the old frames. The size is set afterwards because the
  // `make` functions read the old width and height from the sprite while they run.
  std::swap(s->bitmaps, made.frames.bitmaps);
  std::swap(s->masks, made.frames.masks);
  std::swap(s->alphas, made.frames.alphas);
  s->width = width;
  s->height = height;
  return 0;  // the builder frees the old frames
}

int CmdScaleSprite(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const bool smooth = OptionalTruth(state, 4, false);
  SpriteNode* s = nullptr;
  if (int err = ModifiableSprite(id, &s)) return err;
  int32_t w = SizeArg(state, 2, s->width), h = SizeArg(state, 3, s->height);
  // May change w and h, so the comparison with the present size has to follow it.
  if (int err = ScaleKeepAspect(s->width, s->height, &w, &h)) return err;
  // Nothing to do at the same size, so the frames are not rebuilt.
  if (w == s->width && h == s->height) return 0;
  return ReplaceFrames(s, w, h, [&](int32_t i, Bitmap** b, Bitmap** m, Bitmap** a) {
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    GetSpriteFrame(s, i, &bitmap, &mask, &alpha);
    return BitmapSetScale(bitmap, mask, alpha, 0, 0, nullptr, s->width, s->height, w, h, smooth, 0, b, m, a);
  });
}

int CmdFlipSprite(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t mode = VmCheckSignedInt(state, 2);
  SpriteNode* s = nullptr;
  if (int err = ModifiableSprite(id, &s)) return err;
  return ReplaceFrames(s, s->width, s->height, [&](int32_t i, Bitmap** b, Bitmap** m, Bitmap** a) {
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    GetSpriteFrame(s, i, &bitmap, &mask, &alpha);
    // BitmapFlip works in place, so it is given a fresh copy and the sprite's own frame stays as
    // it was until all are done. The mode is not checked here but left to BitmapFlip.
    if (int err = BitmapSetCopy(bitmap, mask, alpha, 0, 0, s->width, s->height, 0, 0, 0, b, m, a)) return err;
    return BitmapFlip(*b, *m, *a, s->width, s->height, mode);
  });
}

int CmdCopySprite(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID sourceId = IdArg(state, 1);
  ObjectID id = NewIdArg(state, 2);
  // Freeing the destination below would otherwise free the source itself.
  if (id == sourceId) return ERR_WRONGUSAGE;
  SpriteNode* source = nullptr;
  if (int err = FindSprite(sourceId, &source, 0)) return err;
  if (!IsAutomatic(id)) {
    if (int err = FreeSpriteChecked(state, id, false)) return err;
    // Freeing the destination may have taken the source with it (a link).
    if (int err = FindSprite(sourceId, &source, 0)) return err;
  }
  SpriteNode* copy = nullptr;
  if (source->links != nullptr) {
    // Copying a linked sprite makes another link to the same members, without copying frames; the
    // count runs up to the null that ends the array.
    int32_t n = 0;
    while (source->links[n] != nullptr) ++n;
    if (int err = AddLinkedSprite(&id, source->links, n, &copy)) return err;
  } else {
    FrameBuilder frames;
    if (int err = frames.Begin(source->width, source->height, source->frameCount)) return err;
    for (int32_t i = 0; i < source->frameCount; ++i) {
      Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
      if (int err = BitmapSetCopy(source->bitmaps[i], source->masks != nullptr ? source->masks[i] : nullptr,
                                  source->alphas != nullptr ? source->alphas[i] : nullptr, 0, 0,
                                  source->width, source->height, 0, 0, 0, &b, &m, &a))
        return err;
      frames.Put(b, m, a);
    }
    // Finish isn't used because it doesn't return the new node, which is needed below. As there,
    // clearing `made` on success leaves the frames to the sprite.
    if (int err = AddSpriteNode(&id, frames.frames, &copy)) return err;
    frames.made = 0;
  }
  copy->format = source->format;
  // If the script's data can't be copied, the new sprite is freed again, so no copy without its
  // data remains.
  if (int err = CopyObjectData(state, source->head.data, &copy->head.data, true)) {
    FreeSpriteChecked(state, id, false);
    return err;
  }
  return CreatedResult(state, 2, id);
}

// Positions count from 1 at the bottom; 0 or anything past the end means on top. The list order is
// the drawing order, so moving the entry in the list is all it takes.
int CmdSetSpriteZPos(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t position = VmCheckSignedInt(state, 2);
  Display* d = CurrentDisplay();
  if (int err = ShownListReady(d)) return err;
  ShownSprite* e = nullptr;
  int32_t index = 0;
  if (int err = FindShownSprite(d->bgpic, id, &e, &index)) return err;
  std::vector<ShownSprite*> list;
  for (auto* p = static_cast<ShownSprite*>(d->bgpic->sprites); p != nullptr; p = p->next) list.push_back(p);
  const auto count = static_cast<int32_t>(list.size());
  if (position < 0 || position == index + 1) return ERR_WRONGUSAGE;
  // Turns the position into an index from 0. With four entries, positions 0, 4 and 9 all give 3,
  // and position 2 gives 1.
  const int32_t target = position == 0 || position > count ? count - 1 : position - 1;
  if (target == index) return ERR_WRONGUSAGE;  // already last
  // With A, B, C, D, moving B to position 3 leaves A, C, D and inserts at 2, giving A, C, B, D;
  // moving D to position 2 leaves A, B, C and inserts at 1, giving A, D, B, C.
  list.erase(list.begin() + index);
  // Towards the head it goes before the entry at the target, towards the
  // end after it: in the shortened list both are index `target`.
  list.insert(list.begin() + target, e);
  // Every link is rewritten from the vector, which has `count` entries again; the last one must
  // end in null.
  for (int32_t i = 0; i < count; ++i) list[i]->next = i + 1 < count ? list[i + 1] : nullptr;
  d->bgpic->sprites = list.front();
  // The other entries keep their order among themselves, so the picture can change only inside the
  // moved sprite's rectangle.
  RefreshLayersRect(state, d, e->x, e->y, e->width, e->height);
  return 0;
}

// GetAttribute's row for sprites; the position, frame and stacking
// answers are those of the entry on the current picture.
int SpriteRow(VmState* vm, ObjectID id, int attribute, int) {
  SpriteNode* s = nullptr;
  if (int err = FindSprite(id, &s, 0)) return err;
  const Display* d = CurrentDisplay();
  const BGPicNode* picture = d != nullptr ? d->bgpic : nullptr;
  ShownSprite* e = nullptr;
  int32_t index = 0;
  // Searched only for the attributes that need it. ATTRONSCREEN turns a failed search into 0,
  // while the position attributes pass its error on, so a script should ask for the former first.
  auto shown = [&] { return FindShownSprite(picture, id, &e, &index); };
  Bitmap *mask = nullptr, *alpha = nullptr;
  double value = 0;
  switch (attribute) {
    case ATTRWIDTH: value = s->width; break;
    case ATTRHEIGHT: value = s->height; break;
    case ATTRTRANSPARENTCOLOR: value = -1; break;
    case ATTRNUMFRAMES: value = s->frameCount; break;
    case ATTRHASMASK:
    case ATTRHASALPHA:
      // The first frame answers for the whole sprite. Going through GetSpriteFrame makes this work
      // for a linked sprite too, whose own arrays are null.
      GetSpriteFrame(s, 0, nullptr, &mask, &alpha);
      value = (attribute == ATTRHASMASK ? mask : alpha) != nullptr;
      break;
    case ATTRONSCREEN: value = shown() == 0; break;
    case ATTRXPOS:
    case ATTRYPOS:
    case ATTRCURFRAME:
    case ATTRZPOS:
      if (int err = shown()) return err;
      // The stacking answer is index + 1, so it counts from 1 as SetSpriteZPos does: the lowest
      // sprite gives 1.
      value = attribute == ATTRXPOS       ? e->x
              : attribute == ATTRYPOS     ? e->y
              : attribute == ATTRCURFRAME ? e->frame
                                          : index + 1;
      break;
    default: return ERR_UNKNOWNATTR;
  }
  VmPushNumber(vm, value);
  return 1;
}

const VmCommandEntry kSpriteCommands[] = {
    {"CreateSprite", CmdCreateSprite},
    {"DisplaySprite", CmdDisplaySprite},
    {"RemoveSprite", CmdRemoveSprite},
    {"FreeSprite", CmdFreeSprite},
    {"LoadSprite", CmdLoadSprite},
    {"ScaleSprite", CmdScaleSprite},
    {"CopySprite", CmdCopySprite},
    {"FlipSprite", CmdFlipSprite},
    {"RemoveSprites", CmdRemoveSprites},
    {"SetSpriteZPos", CmdSetSpriteZPos},
    {nullptr, nullptr},
};

// Sprites whose free waits for their last user are gone for scripts.
ObjectHeader* FindLiveSprite(ObjectID id) {
  SpriteNode* sprite = nullptr;
  // Flags of 0 leave pending sprites out but still find locked ones. The cast relies on the header
  // being the first member of SpriteNode.
  return FindSprite(id, &sprite, 0) == 0 ? reinterpret_cast<ObjectHeader*>(sprite) : nullptr;
}
constexpr ObjectKind kSpriteKind{.type = OBJ_SPRITE,
                                 .name = "SPRITE",
                                 .notFound = ERR_FINDSPRITE,
                                 .listHead = SpriteListHead,
                                 .find = FindLiveSprite};
const ObjectKind* const kSpriteObjectKinds[] = {&kSpriteKind};

int OpenSpriteLibrary(VmState*) {
  // The compositor draws the sprites and keeps them on top of drawing.
  InstallCompositor();
  SetAttributeRow(OBJ_SPRITE, SpriteRow);
  return 0;
}
// Undoes what the open function set up: the sprites go first, then the attribute row is taken out.
void FreeSpriteLibrary(VmState* state) {
  FreeAllSprites(state);
  SetAttributeRow(OBJ_SPRITE, nullptr);
}
const LibraryFreeFunction kSpriteFree[] = {FreeSpriteLibrary};
// The compositor that draws the sprites takes part in the display's refreshes.
const LibraryService kSpriteServices[] = {{ServiceName::kLayerRefresh, &kLayerRefreshService}};

}  // namespace

const LibraryModule kSpriteLibrary = {
    .name = LibraryName::kSprite,
    .open = OpenSpriteLibrary,
    .freeAll = kSpriteFree,
    .commands = kSpriteCommands,
    .constants = nullptr,
    .kinds = kSpriteObjectKinds,
    .eventSources = {},
    .services = kSpriteServices,
};

}  // namespace qz
