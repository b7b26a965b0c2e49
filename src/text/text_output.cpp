// TextOut and Print: a record from the text state, rendered by the styled
// renderer, its image turned into bitmap planes and shown on the current
// output, or kept by a layer with a clone of the record when layers are on.
#include "text/text_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/layers.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "raster/pixel_loops.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "text/text_internal.h"
#include "text/text_objects.h"

namespace qz {

namespace {

// The most words a script's word-wrap table may name.
constexpr std::size_t kMaxWrapEntries = 32767;

int TextLayerImage(VmState*, void* record, LibraryImage* out) {
  *out = static_cast<TextLayerRecord*>(record)->image;
  return 0;
}

void FreeTextLayerRecord(VmState*, void* record) {
  auto* r = static_cast<TextLayerRecord*>(record);
  FreeTextPlanes(&r->image);
  delete r;
}

int CopyTextLayerRecord(VmState*, const void* record, void** out) {
  return CopyPlanesRecord<TextLayerRecord>(record, out);
}

std::int32_t Scaled(std::int32_t v, double scale) {
  return static_cast<std::int32_t>(std::clamp(std::nearbyint(v * scale), -1e9, 1e9));
}

// A layer that enlarges or shrinks text in a scalable font shows it
// rendered at the new size, with the line breaks and tab choices of the
// first rendering. Print's first-line indent and tab stops scale with it.
int TextLayerTransformed(VmState* vm, void* p, const double m[4], LibraryImage* out, std::int32_t* offX,
                         std::int32_t* offY) {
  auto* r = static_cast<TextLayerRecord*>(p);
  if (!ScalesOnly(m) || !r->record.style.font->scalable) return 0;
  TextImage image;
  int err = 0;
  try {
    TextRecord scaled = r->record;
    if (r->mode == TEXTMODE_PRINT) {
      const std::int32_t left = scaled.leftMargin;
      scaled.cursorX = left + Scaled(scaled.cursorX - left, m[0]);
      for (std::int32_t i = 0; i < scaled.tabCount; ++i)
        scaled.tabStops[i] = left + Scaled(scaled.tabStops[i] - left, m[0]);
    }
    err = RenderScaledText(vm, &scaled, r->mode, r->tagsOff, m[0], m[3], &image);
  } catch (const std::bad_alloc&) {
    err = ERR_MEM;
  }
  if (err != 0) return err;
  if ((err = MakeTextPlanes(image, out))) return err;
  // The text's origin lies -offset from the shown image's corner, and the
  // matrix scales that distance.
  *offX = image.offsetX - Scaled(r->offsetX, m[0]);
  *offY = image.offsetY - Scaled(r->offsetY, m[3]);
  return 0;
}

// What GetAttribute reads of a TextOut or Print layer: the font it was
// drawn with and its text.
int TextLayerAttribute(VmState* vm, LayerNode* layer, int attribute) {
  const auto* r = static_cast<const TextLayerRecord*>(layer->object);
  if (r == nullptr) return ERR_NOTXTLAYER;
  if (attribute == ATTRTEXT) {
    VmPushLString(vm, r->record.text.data(), r->record.text.size());
    return 1;
  }
  if (r->record.style.font == nullptr) return ERR_UNKNOWNATTR;
  return PushFontAttribute(vm, r->record.style.font, attribute);
}

constexpr LayerKindOps kTextOutputRow{.image = TextLayerImage,
                                      .freeRecord = FreeTextLayerRecord,
                                      .purge = nullptr,
                                      .transformed = TextLayerTransformed,
                                      .readStyle = ReadTextLayerStyle,
                                      .pushStyle = PushTextLayerStyle,
                                      .attribute = TextLayerAttribute,
                                      .copyRecord = CopyTextLayerRecord};

}  // namespace

int MakeTextPlanes(const TextImage& image, LibraryImage* out) {
  *out = {};
  const std::int32_t w = image.width, h = image.height;
  LibraryImage made;
  made.width = w;
  made.height = h;
  // Both planes are written whole below and live no longer than the image
  // shown or the layer: no clearing and no pre-faulting first.
  made.bitmap = BitmapNew(w, h, kBitmapScratch, nullptr);
  if (made.bitmap == nullptr) return ERR_BITMAP;
  {
    ScopedPixelLock lock(made.bitmap, kLockWrite);
    const std::int32_t bpp = lock.ok() ? lock->bytesPerPixel : 0;
    if (bpp != 4 && bpp != 2) {
      lock.Release();
      FreeTextPlanes(&made);
      return ERR_BITMAP;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(lock->rowLength) * static_cast<std::size_t>(bpp);
    const std::size_t used = static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp);
    if (bpp == 4)
      ArgbToFormat32(image.colour.data(), 0, 0, PixelPitch(w), static_cast<std::uint32_t*>(lock->pixels), 0,
                     0, PixelPitch(lock->rowLength), w, h, lock->format);
    else
      ArgbToFormat16(image.colour.data(), 0, 0, PixelPitch(w), static_cast<std::uint16_t*>(lock->pixels), 0,
                     0, PixelPitch(lock->rowLength), w, h, lock->format);
    // The row padding reads as it would in a cleared bitmap.
    if (rowBytes > used) {
      for (std::int32_t y = 0; y < h; ++y)
        std::memset(lock.bytes() + static_cast<std::size_t>(y) * rowBytes + used, 0, rowBytes - used);
    }
  }
  if (image.antiAliased) {
    // The coverage already is the alpha channel, a row at a time.
    made.alpha = AlphaNewScratch(w, h);
    ScopedPixelLock lock(made.alpha, kLockWrite);
    if (!lock.ok()) {
      lock.Release();
      FreeTextPlanes(&made);
      return ERR_ALLOCALPHA;
    }
    const std::size_t pitch = static_cast<std::size_t>(lock->rowLength);
    for (std::int32_t y = 0; y < h; ++y) {
      std::uint8_t* row = lock.bytes() + static_cast<std::ptrdiff_t>(y) * lock->rowLength;
      std::memcpy(row, image.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                  static_cast<std::size_t>(w));
      if (pitch > static_cast<std::size_t>(w)) std::memset(row + w, 0, pitch - static_cast<std::size_t>(w));
    }
  } else {
    made.mask = MaskNew(made.bitmap, w, h, 1, nullptr, BytePitch(0));
    ScopedPixelLock lock(made.mask, kLockWrite);
    if (!lock.ok()) {
      lock.Release();
      FreeTextPlanes(&made);
      return ERR_ALLOCMASK;
    }
    for (std::int32_t y = 0; y < h; ++y) {
      std::uint8_t* row = lock.bytes() + static_cast<std::ptrdiff_t>(y) * lock->rowLength;
      const std::uint8_t* cover =
          image.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      for (std::int32_t x = 0; x < w; ++x)
        if (cover[x] != 0) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    }
  }
  *out = made;
  return 0;
}

int RenderScaledText(VmState* vm, TextRecord* record, int mode, bool tagsOff, double sx, double sy,
                     TextImage* out) {
  Font* font = record->style.font;
  const bool scaled = sx != 1 || sy != 1;
  if (scaled) FontSetScale(font, sx, sy);
  const int err = RenderStyledText(vm, record, mode, tagsOff, out);
  if (scaled) FontSetScale(font, 1.0, 1.0);
  return err;
}

bool ScalesOnly(const double m[4]) { return m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] > 0; }

void FreeTextPlanes(LibraryImage* planes) {
  if (planes->bitmap != nullptr) BitmapFree(planes->bitmap);
  if (planes->mask != nullptr) MaskFree(planes->mask);
  if (planes->alpha != nullptr) AlphaFree(planes->alpha);
  *planes = {};
}

Font* CurrentFont(VmState* vm) {
  TextStyle* state = GetTextState();
  if (state->font == nullptr) {
    Font* font = nullptr;
    if (int code = GetDefaultFont(&font)) VmRaiseError(vm, code);
    state->font = font;
  }
  return state->font;
}

TextRecord TextStateRecord(VmState* vm, std::string text) {
  TextRecord r;
  r.style = *GetTextState();
  r.style.font = CurrentFont(vm);
  r.text = std::move(text);
  r.encoding = TextEncoding();
  return r;
}

int ReadTextTable(VmState* vm, int table, bool wrapTable, TextRecord* r) {
  if (auto v = GetTableFieldInt(vm, table, "align")) r->align = *v;
  if (auto v = GetTableFieldInt(vm, table, "wordwrap")) r->rightMargin = *v;
  if (auto v = GetTableFieldInt(vm, table, "encoding")) r->encoding = *v;
  if (auto v = GetTableFieldDouble(vm, table, "color"))
    r->style.color = static_cast<std::uint32_t>(ScriptInt32(*v));
  if (!wrapTable) return 0;
  VmPushString(vm, "wordwraptable");
  VmGetTable(vm, table);
  const int type = VmType(vm, -1);
  if (type == VM_TNIL) {
    VmSetTop(vm, -2);
    return 0;
  }
  if (type != VM_TTABLE) {
    VmSetTop(vm, -2);
    return ERR_WRONGUSAGE;
  }
  std::vector<std::int32_t> words;
  for (int i = 0;; ++i) {
    VmRawGetI(vm, -1, i);
    const bool number = VmType(vm, -1) == VM_TNUMBER;
    const double value = number ? VmToNumber(vm, -1) : 0;
    VmSetTop(vm, -2);
    if (!number) break;
    if (words.size() == kMaxWrapEntries) {
      VmSetTop(vm, -2);
      return ERR_INTERNAL;
    }
    words.push_back(static_cast<std::int32_t>(value));
  }
  VmSetTop(vm, -2);
  r->hasWordWrap = true;
  r->wordWrap = std::move(words);
  return 0;
}

int CheckTextRecord(const TextRecord& r) {
  if (r.rightMargin < 0 || r.encoding < 0 || r.encoding > 1) return ERR_WRONGUSAGE;
  return 0;
}

int PrintRecord(VmState* vm, std::string text, TextRecord* out) {
  const Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  *out = TextStateRecord(vm, std::move(text));
  out->cursorX = d->textCursorX;
  out->cursorY = d->textCursorY;
  out->leftMargin = d->marginLeft;
  out->rightMargin = d->marginRight;
  out->tabCount = std::min<std::int32_t>(d->tabStopCount, 32);
  for (std::int32_t i = 0; i < out->tabCount; ++i) out->tabStops[i] = d->tabStops[i];
  return 0;
}

int OutputText(VmState* vm, TextRecord* record, int mode, int optionArg, bool tagsOff) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  TextImage image;
  if (int err = RenderStyledText(vm, record, mode, tagsOff, &image)) return err;
  DisplayOptions display;
  EffectOptions effect;
  if (int err = ReadImageDisplayOptions(vm, optionArg, image.width, image.height, &display, &effect))
    return err;
  LibraryImageShow show;
  show.type = static_cast<std::uint32_t>(mode);
  if (mode == TEXTMODE_PRINT) {
    // One line starts at the cursor; a text of several lines at the left
    // margin, its first line indented to the cursor.
    show.x = image.lastY == 0 ? record->cursorX : record->leftMargin;
    show.y = record->cursorY;
  } else {
    show.x = record->x;
    show.y = record->y;
  }
  show.offsetX = image.offsetX;
  show.offsetY = image.offsetY;
  if (int err = MakeTextPlanes(image, &show.image)) return err;
  int err = 0;
  if (DrawsIntoLayers(d)) {
    // The layer renders from a record of its own, word-wrap table and tab
    // record included, so later output cannot change its look.
    TextLayerRecord* kept = nullptr;
    try {
      kept =
          new TextLayerRecord{*record, show.image, mode, tagsOff, image.offsetX, image.offsetY, image.lastY};
    } catch (const std::bad_alloc&) {
      err = ERR_MEM;
    }
    if (kept != nullptr) {
      show.record = kept;
      show.layerOwnsRecord = true;
      err = ShowLibraryImage(vm, show, &display, &effect);
      if (err != 0) delete kept;
    }
    if (err != 0) FreeTextPlanes(&show.image);
  } else {
    err = ShowLibraryImage(vm, show, &display, &effect);
    FreeTextPlanes(&show.image);
  }
  if (err != 0) return err;
  if (mode == TEXTMODE_PRINT) {
    // A cursor placed far out stays at the edge of the coordinate range
    // rather than wrapping round to the other side.
    d->textCursorX = SaturateToInt32(std::int64_t{record->leftMargin} + image.finalX);
    d->textCursorY = SaturateToInt32(std::int64_t{record->cursorY} + image.lastY);
  }
  return 0;
}

const LayerKindOps kTextOutputLayers = kTextOutputRow;

}  // namespace qz
