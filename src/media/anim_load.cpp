// Building anims: from an anim file (in memory or disk-based), from a
// picture (one frame or a grid of them), from a brush; and single frames of
// anim files or anims made into brushes.
#include <utility>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "media/anim.h"
#include "platform/linux/catalog.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"
#include "runtime/vfs_reports.h"

namespace qz {

namespace {

// Builds complete anims on the stack and only then hands them to the anim list, so a failed load
// leaves no half-filled record behind. LoadAnimObject first tries the file as an anim and falls
// back to reading it as a picture; either way SizeFrames sets the dimensions and frame slots
// before a fill function stores planes or raw words in them. AddAnimRecord then takes the contents
// over, and on an error ReleaseAnimContents frees whatever was filled so far. The two brush
// functions go the other way: they fetch one frame's planes and give them to a new brush.
constexpr std::uint32_t kTextLoadingAnimation = 98;

bool InPreload(VmState* state) {
  std::uint32_t preload = 0;
  GetRuntimeAttrs(state, {{kAttrPreload, &preload}});
  return preload != 0;
}

// Copes with an image that FillFromPicture has already emptied, so the loader can call it whether
// the planes were taken over or merely copied from.
void FreeImage(LibraryImage* image) {
  if (image->bitmap != nullptr) BitmapFree(image->bitmap);
  if (image->mask != nullptr) MaskFree(image->mask);
  if (image->alpha != nullptr) AlphaFree(image->alpha);
  *image = LibraryImage{};
}

// The frames of an open anim file into `anim` (sized already): in the
// preload phase as raw words, else as planes; disk-based anims keep none.
int FillFromFile(VmState* state, AnimNode* anim, const char* file) {
  const bool preload = InPreload(state);
  const std::int32_t w = anim->sourceWidth, h = anim->sourceHeight;
  for (std::int32_t i = 0; i < anim->frameCount; ++i) {
    AnimFrame& f = anim->frames[static_cast<std::size_t>(i)];
    // A disk-based frame keeps its default delay here; GetAnimFrameDelay asks the handle when no
    // delay is stored.
    if (anim->fromDisk) continue;
    f.delay = AnimHandleFrameDelay(anim->handle, i);
    bool transparency = false;
    std::uint32_t* pixels = AnimHandleLoadFrame(anim->handle, i, anim->loadAlpha, &transparency);
    if (pixels == nullptr) return ERR_LOADFRAME;
    // The caller asked for the file's own transparency, so a single frame without it refuses the
    // whole anim. The pixels go back to the handle first, because no frame owns them yet.
    if (anim->loadTransparency && !transparency) {
      AnimHandleReleaseFrame(anim->handle, pixels);
      SetErrorDetail(file);
      return ERR_NOTRANSPARENCY;
    }
    if (anim->loadAlpha || transparency) {
      // The alpha plane is made in both phases, even when the colour stays raw. That is why the
      // later conversions ask for no alpha and GetAnimFrameBitmaps clones this one.
      f.alpha = AlphaFromARGB(pixels, w, h, PixelPitch(w));
      if (f.alpha == nullptr) {
        AnimHandleReleaseFrame(anim->handle, pixels);
        return ERR_ALLOCALPHA;
      }
    }
    if (preload) {
      // The frame now owns the pixels, so they are not released here. They belong to the handle's
      // loader, which means the handle has to stay open until they are given back.
      f.raw = pixels;
      continue;
    }
    const int err = BitmapFromARGB(pixels, anim->transparentColor, w, h, PixelPitch(w), 0, 0, &f.bitmap,
                                   &f.mask, nullptr);
    AnimHandleReleaseFrame(anim->handle, pixels);
    // Planes already stored in this and earlier frames are left for the caller, which runs
    // ReleaseAnimContents on any error.
    if (err != 0) return err;
  }
  return 0;
}

// The frames of a picture: the whole picture as one frame (taken over), or
// a grid of copies.
int FillFromPicture(AnimNode* anim, LibraryImage* picture, const LibraryFrameGrid* grid) {
  // Without a grid the planes change owner: the picture is emptied afterwards so that freeing it
  // cannot destroy the frame's bitmaps. With a grid the picture is only read, which lets
  // CreateAnimFromBrush pass planes that still belong to a brush.
  if (grid == nullptr) {
    AnimFrame& f = anim->frames[0];
    f.bitmap = picture->bitmap;
    f.mask = picture->mask;
    f.alpha = picture->alpha;
    *picture = LibraryImage{};
    return 0;
  }
  for (std::int32_t i = 0; i < grid->count; ++i) {
    std::int32_t x = 0, y = 0;
    FrameGridCell(*grid, i, &x, &y);
    AnimFrame& f = anim->frames[static_cast<std::size_t>(i)];
    if (int err = BitmapSetCopy(picture->bitmap, picture->mask, picture->alpha, x, y, grid->width,
                                grid->height, 0, 0, 0, &f.bitmap, &f.mask, &f.alpha))
      return err;
  }
  return 0;
}

int SizeFrames(AnimNode* anim, std::int32_t width, std::int32_t height, std::int32_t count) {
  // A fresh anim is unscaled, so the shown size and the source size start out equal; they part
  // only when a disk-based anim is scaled.
  anim->width = anim->sourceWidth = width;
  anim->height = anim->sourceHeight = height;
  anim->frameCount = count;
  try {
    anim->frames.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  return 0;
}

// Only c_str() pointers are passed on from the two strings, so keep loader and adapter alive until
// the open call has returned.
AnimOpenRequest OpenRequest(const char* file, const std::string& loader, const std::string& adapter,
                            int deinterlace, bool loadTransparency, bool holdAllFrames) {
  AnimOpenRequest request;
  request.fileName = file;
  request.holdAllFrames = holdAllFrames;
  request.loaderList = loader.c_str();
  request.adapter = adapter.c_str();
  request.deinterlace = deinterlace;
  request.loadTransparency = loadTransparency;
  return request;
}

// A new brush taking over a frame's planes (freed on failure).
int AddFrameBrush(ObjectID* brush, AnimFramePlanes* planes, std::uint32_t key, const void* loaderId) {
  BrushTemplate t;
  t.bitmap = planes->bitmap;
  t.mask = planes->mask;
  t.alpha = planes->alpha;
  t.width = t.rowLength = planes->width;
  t.height = planes->height;
  t.keyColor = key;
  t.loaderId = loaderId;
  const int err = AddBrushNode(brush, t, nullptr);
  // Both callers ask GetAnimFrameBitmaps for planes of their own, so freeing them here never
  // touches an anim's frames.
  if (err != 0) FreeAnimFramePlanes(planes);
  return err;
}

// Frees the anim of a numbered ID before another takes it: only a lock (or
// its being the drawing target) stops.
int ClearAnimId(VmState* state, ObjectID id) {
  // An ID with a pointer, or with number 0, names no numbered slot to clear. A numbered ID with no
  // anim behind it counts as success too, since missing anims are not reported.
  if (id.pointer != nullptr || id.number == 0) return 0;
  return FreeAnimObject(state, id, false);
}

}  // namespace

int CheckAnimLoadOptions(const AnimLoadOptions& o) {
  // Transparency may come from one source at most: the alpha channel, the file's own transparency
  // or a key colour. Each pair of them is refused below.
  const bool key = o.transparentColor != kAnimNoKey;
  if (o.loadAlpha && o.loadTransparency) return ERR_WRONGUSAGE;
  if (o.loadTransparency && key) return ERR_WRONGUSAGE;
  if (o.loadAlpha && key) return ERR_MASKNALPHA;
  // A frame count marks the file as a picture to be cut up, and pictures are held in memory only.
  if (o.frames != 0 && o.fromDisk) return ERR_WRONGUSAGE;
  return 0;
}

int LoadAnimObject(VmState* state, ObjectID* id, const char* file, const AnimLoadOptions& o) {
  // Bad options are refused before the old anim of this ID is freed, so they leave it untouched.
  if (int err = CheckAnimLoadOptions(o)) return err;
  if (int err = ClearAnimId(state, *id)) return err;
  PrintFileMessage(GetCatalogText(kTextLoadingAnimation), file, 0);
  // Once the loading message is out, each failure has to pass through this so that the report is
  // closed; success ends with ReportLoadDone instead.
  auto failed = [](int err) {
    ReportLoadFailed();
    return err;
  };
  AnimNode anim;
  anim.transparentColor = o.transparentColor;
  anim.loadAlpha = o.loadAlpha;
  anim.loadTransparency = o.loadTransparency;
  anim.deinterlace = o.deinterlace;
  bool isAnimFile = false;
  AnimOpenResult info;
  // A picture from the image cache is no anim file.
  const bool preload = InPreload(state);
  const bool fromCache = preload && !o.cachedLoad.empty();
  // A given frame count or a cached picture skips the anim loaders altogether.
  if (o.frames == 0 && !fromCache) {
    const AnimOpenRequest request =
        OpenRequest(file, o.loader, o.adapter, o.deinterlace, o.loadTransparency, !o.fromDisk);
    const int err = OpenAnimHandle(request, &anim.handle, &info);
    // ERR_OPENANIM2 alone leads on to the picture loader; other errors end the load.
    if (err != 0 && err != ERR_OPENANIM2) return failed(err);
    isAnimFile = err == 0;
  }
  if (isAnimFile) {
    std::int32_t count = static_cast<std::int32_t>(info.frameCount);
    if (o.skipLoopFrames && IsIFFAnimHandle(anim.handle)) {
      // Two frames are dropped from the count, and at least one has to remain: 12 frames become
      // 10, 3 become 1, and 2 are refused.
      if (count < 3) {
        ReleaseAnimContents(&anim);
        return failed(ERR_WRONGUSAGE);
      }
      count -= 2;
    }
    if (o.loadAlpha && !info.hasAlpha) {
      ReleaseAnimContents(&anim);
      return failed(ERR_NOALPHA);
    }
    anim.fromDisk = o.fromDisk;
    anim.loaderId = info.loaderId;
    int err = SizeFrames(&anim, static_cast<std::int32_t>(info.width), static_cast<std::int32_t>(info.height),
                         count);
    if (err == 0 && anim.fromDisk) {
      try {
        // CopyAnimContents opens the file again for each copy of a disk-based anim, so its name
        // and adapter must be kept.
        anim.fileName = file;
        anim.adapter = o.adapter;
      } catch (const std::bad_alloc&) {
        err = ERR_MEM;
      }
    }
    if (err == 0) err = FillFromFile(state, &anim, file);
    if (err != 0) {
      ReleaseAnimContents(&anim);
      return failed(err);
    }
    // In-memory frames no longer need the file, unless they are still raw.
    bool raw = false;
    // Raw words are returned through the handle, so closing it while a frame still holds some
    // would leave nothing to release them with. DecodePendingAnimFrames closes it later.
    for (const AnimFrame& f : anim.frames) raw = raw || f.raw != nullptr;
    if (!anim.fromDisk && !raw) {
      CloseAnimHandle(anim.handle);
      anim.handle = nullptr;
    }
  } else {
    // A picture has no file to read frames from later: it is kept in memory.
    LibraryPictureRequest request;
    request.transparentColor = o.transparentColor;
    request.loadAlpha = o.loadAlpha;
    request.loadTransparency = o.loadTransparency;
    request.loader = o.loader.c_str();
    request.adapter = o.adapter.c_str();
    if (preload) {
      request.cachedLoad = o.cachedLoad.c_str();
      request.cache = o.cache.c_str();
      request.cacheAlpha = o.cacheAlpha && !o.loadAlpha;
    }
    LibraryImage picture;
    int err = LoadLibraryPicture(state, file, request, &picture, &anim.loaderId);
    // Neither an anim nor a picture: the caller gets the anim error, since an anim is what it
    // asked for.
    if (err != 0) return failed(err == ERR_LOADPICTURE2 ? ERR_OPENANIM2 : err);
    LibraryFrameGrid grid{o.width, o.height, o.frames, o.perRow, o.x, o.y};
    // Both sizes are needed for a grid. With width 32 and height 0, for example, the whole picture
    // becomes one frame.
    const bool cut = o.width > 0 && o.height > 0;
    if (cut) err = CheckFrameGrid(&grid, picture.width, picture.height);
    if (err == 0)
      err = cut ? SizeFrames(&anim, grid.width, grid.height, grid.count)
                : SizeFrames(&anim, picture.width, picture.height, 1);
    if (err == 0) err = FillFromPicture(&anim, &picture, cut ? &grid : nullptr);
    FreeImage(&picture);
    if (err != 0) {
      ReleaseAnimContents(&anim);
      return failed(err);
    }
  }
  // AddAnimRecord can fail only before it moves anything, so the contents are still in the local
  // anim and have to be released here.
  if (int err = AddAnimRecord(id, std::move(anim), nullptr)) {
    ReleaseAnimContents(&anim);
    return failed(err);
  }
  ReportLoadDone();
  return 0;
}

int CreateAnimFromBrush(VmState* state, ObjectID* id, ObjectID brushId, LibraryFrameGrid grid) {
  if (int err = ClearAnimId(state, *id)) return err;
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, brushId, &b, FB_RASTER_ONLY)) return err;
  if (int err = CheckFrameGrid(&grid, b->width, b->height)) return err;
  AnimNode anim;
  // A borrowed view of the brush's planes: it is never passed to FreeImage, because the brush
  // keeps them.
  LibraryImage source{b->bitmap, b->mask, b->alpha, b->width, b->height};
  int err = SizeFrames(&anim, grid.width, grid.height, grid.count);
  if (err == 0) err = FillFromPicture(&anim, &source, &grid);
  if (err == 0) err = AddAnimRecord(id, std::move(anim), nullptr);
  if (err != 0) ReleaseAnimContents(&anim);
  return err;
}

int LoadAnimFrameBrush(VmState* state, ObjectID* brush, std::int32_t frame, const char* file,
                       const AnimFrameLoadOptions& o) {
  if (o.loadAlpha && o.loadTransparency) return ERR_WRONGUSAGE;
  if (o.loadTransparency && o.transparentColor != kAnimNoKey) return ERR_WRONGUSAGE;
  if (brush->pointer == nullptr && brush->number != 0) {
    if (int err = FreeBrushByID(state, *brush, false)) return err;
  }
  // The file as a disk-based anim of one use: its frame decoded, unscaled.
  AnimNode anim;
  anim.fromDisk = true;
  anim.transparentColor = o.transparentColor;
  anim.loadAlpha = o.loadAlpha;
  anim.loadTransparency = o.loadTransparency;
  try {
    anim.fileName = file;
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  const AnimOpenRequest request =
      OpenRequest(file, o.loader, o.adapter, o.deinterlace, o.loadTransparency, false);
  AnimOpenResult info;
  if (int err = OpenAnimHandle(request, &anim.handle, &info)) return err;
  // Declared once the file is open, so that each return below closes the handle. The frame's
  // planes are separate and outlive it.
  struct Closer {
    AnimNode* a;
    ~Closer() { ReleaseAnimContents(a); }
  } closer{&anim};
  if (o.loadAlpha && !info.hasAlpha) return ERR_NOALPHA;
  // The frames vector stays empty although the count is set. That works because a disk-based fetch
  // decodes through the handle and does not look at stored frames.
  anim.frameCount = static_cast<std::int32_t>(info.frameCount);
  anim.width = anim.sourceWidth = static_cast<std::int32_t>(info.width);
  anim.height = anim.sourceHeight = static_cast<std::int32_t>(info.height);
  // Frames count from 1 here and -1 means the last: in a file of 12 frames, -1 becomes 12 and is
  // fetched as index 11.
  if (frame == -1) frame = anim.frameCount;
  if (frame < 1 || frame > anim.frameCount) return ERR_ANIMFRAME;
  AnimFramePlanes planes;
  if (int err = GetAnimFrameBitmaps(&anim, frame - 1, false, true, &planes)) return err;
  return AddFrameBrush(brush, &planes, o.transparentColor, info.loaderId);
}

int AnimFrameToBrush(VmState* state, ObjectID* brush, std::int32_t frame, ObjectID animId) {
  AnimNode* a = nullptr;
  if (int err = FindAnim(animId, &a, 0)) return err;
  // Checked before the old brush is freed, so a wrong frame number costs the caller nothing.
  if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
  if (brush->pointer == nullptr && brush->number != 0) {
    if (int err = FreeBrushByID(state, *brush, false)) return err;
  }
  AnimFramePlanes planes;
  // A copy is requested because the brush will own the planes. Scaling stays on, so a disk-based
  // anim gives the frame at its current size.
  if (int err = GetAnimFrameBitmaps(a, frame - 1, true, false, &planes)) return err;
  return AddFrameBrush(brush, &planes, a->transparentColor, a->loaderId);
}

}  // namespace qz
