// Pictures written to image files: the display, its window or the desktop
// (SaveSnapshot), and any bitmap set (brush saving uses the same writer).
#pragma once

#include <cstdint>

namespace qz {

struct Bitmap;
struct Display;
struct VmState;

// What the optional last argument of a save command gives.
struct SaveOptions {
  int32_t quality = 90;   // JPEG
  int32_t colours = 256;  // GIF
  bool dither = false;    // GIF
};
// Reads the argument at `index` when it is the last one: a number is the
// quality, a table gives "quality", "colors" and "dither"; Nil and an absent
// argument leave the defaults. 0, or ERR_WRONGUSAGE for another kind of
// value, a quality outside 0..100 or colours outside 1..256.
int ReadSaveOptions(VmState* state, int index, SaveOptions* options);

// Writes the rectangle (x, y, width, height) of a bitmap set to a file:
// mask and alpha (either may be null) fold into the alpha byte, which only
// a PNG with `alpha` keeps. In a GIF the pixels that are more transparent
// than opaque take `transparentColour` (0xRRGGBB, -1 none), the colour the
// file keeps clear. 0, ERR_MEM or the writer's errors.
struct SaveBitmapRequest {
  int32_t format = 0;  // ImageFileFormat
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  int32_t x = 0, y = 0, width = 0, height = 0;
  const char* fileName = nullptr;
  int64_t transparentColour = -1;
  bool keepAlpha = false;
  SaveOptions options;
};
int SaveBitmapAsImage(const SaveBitmapRequest& request);

enum SnapshotMode : int32_t { SNAP_WINDOW = 0, SNAP_DISPLAY = 1, SNAP_DESKTOP = 2 };

// The display's picture as SaveSnapshot writes it: a new bitmap (*owned set)
// or one of the display's own. The picture of SNAP_DISPLAY is composed with
// its layers and shown sprites, unless double buffering gives the back
// buffer. 0, ERR_WRONGUSAGE, ERR_CLOSEDDISPLAY, ERR_BITMAP, ERR_GRABSCREEN
// or ERR_GETMONITORINFO.
int SnapshotBitmap(VmState* state, Display* display, int32_t mode, Bitmap** bitmap, int32_t* width,
                   int32_t* height, bool* owned);

// The script command.
int CmdSaveSnapshot(VmState* state);

}  // namespace qz
