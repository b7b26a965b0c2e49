/* Display satellites: records that plug-ins attach to a display to mirror
 * what the display shows (a second screen, a stream, a recorder). Every
 * refreshed rectangle, rectangle fill, line, pixel, size change and frame
 * wait of the display is handed to each attached satellite, and a satellite
 * may feed input back into the display, refresh it or ask for a new size.
 *
 * The first part is a binary interface shared with plug-ins written in C:
 * plain C types, pointer-sized words wherever a value may carry a pointer,
 * the C calling convention for the callback and every host call. No
 * exception crosses it: the host calls are noexcept and report numeric
 * codes. The host calls run on the script thread, except the input feed,
 * which any thread may call.
 */
#ifndef QZ_DISPLAY_DISPLAY_SATELLITES_H
#define QZ_DISPLAY_DISPLAY_SATELLITES_H

#include <stdint.h>

#include "display/display_adapter.h"

#ifdef __cplusplus
#define QZ_SAT_NOEXCEPT noexcept
extern "C" {
#else
#define QZ_SAT_NOEXCEPT
#endif

/* What a satellite is called for; the message each code carries. */
enum {
  QZ_SATCODE_FRAME = 0, /* QzSatelliteFrame: a refreshed rectangle */
  QZ_SATCODE_FILL = 1,  /* QzSatelliteFill: a rectangle fill */
  QZ_SATCODE_LINE = 2,  /* QzSatelliteLine */
  QZ_SATCODE_PIXEL = 3, /* QzSatellitePixel */
  QZ_SATCODE_SIZE = 4,  /* QzSatelliteSize: the size the satellite now sees */
  QZ_SATCODE_VWAIT = 5  /* no message (null): a frame wait passed */
};

/* Storage kinds of a frame record. */
enum {
  QZ_SATSTORAGE_MEMORY = 1,    /* `storage` points at the pixels */
  QZ_SATSTORAGE_OFFSCREEN = 2, /* an offscreen bitmap not in sync: its handle */
  QZ_SATSTORAGE_ADAPTER = 3    /* a bitmap the display adapter holds: its handle */
};

/* Call kinds of a satellite: a satellite of the foreign kind is never
 * called (as with a display adapter of that kind). */
enum { QZ_SATCALL_NATIVE = 0, QZ_SATCALL_FOREIGN = 2 };

/* Tags of AddDisplayHook: 1 and 2 are answered (the value is written), 3
 * and 4 are stored in the record's tag words. */
enum {
  QZ_SATTAG_END = 0,
  QZ_SATTAG_WIDTH = 1,  /* out: width of the picture the satellite sees */
  QZ_SATTAG_HEIGHT = 2, /* out: its height */
  QZ_SATTAG_WORD1 = 3,
  QZ_SATTAG_WORD2 = 4
};

/* The frame record of code 0. */
typedef struct QzSatelliteFrame {
  void* storage;           /* pixels (kind 1) or the bitmap's storage handle */
  intptr_t storageKind;    /* QZ_SATSTORAGE_* */
  intptr_t width, height;  /* of the source bitmap */
  intptr_t rowLength;      /* pixels per row (kind 1) */
  intptr_t format;         /* PixelFormat id (kind 1) */
  void* alpha;             /* alpha plane pixels when the blit has one, else null */
  intptr_t alphaRowLength; /* bytes per row of the alpha plane */
  intptr_t srcX, srcY;     /* the rectangle within the source */
  intptr_t dstX, dstY;     /* where it lands on the display */
  intptr_t rectWidth, rectHeight;
} QzSatelliteFrame;

typedef struct QzSatelliteFill {
  int32_t x, y, width, height;
  uint32_t color;
} QzSatelliteFill;
typedef struct QzSatelliteLine {
  int32_t x1, y1, x2, y2;
  uint32_t color;
} QzSatelliteLine;
typedef struct QzSatellitePixel {
  int32_t x, y;
  uint32_t color;
} QzSatellitePixel;
typedef struct QzSatelliteSize {
  int32_t width, height;
} QzSatelliteSize;

struct QzDisplaySatellite;

/* The satellite's callback; its result is not read. The message belongs to
 * the host and lives for the call only. A callback may attach or remove
 * satellites (itself included) while it runs. */
typedef int (*QzSatelliteCallback)(struct QzDisplaySatellite* satellite, int32_t code, void* message,
                                   void* userdata);

/* The record AddDisplayHook hands out. The plug-in may clear `enabled`:
 * a disabled satellite is left out of the frame-wait calls, and the display
 * then paces its frames itself. Everything else is the host's. */
typedef struct QzDisplaySatellite {
  struct QzDisplaySatellite* next;
  QzSatelliteCallback callback;
  void* userdata;
  uint32_t callKind;            /* QZ_SATCALL_* */
  uint32_t enabled;             /* 1 at attach */
  uintptr_t tagWord1, tagWord2; /* tags 3 and 4 */
  void* display;                /* the Display it is attached to */
  uint32_t done;                /* host: walks that already called it, one bit per nesting level */
  uint32_t reserved;
} QzDisplaySatellite;

/* Input feed codes (QzSatelliteFeedInput). */
enum {
  QZ_SATINPUT_MOVE = 0,   /* x, y: the pointer moved */
  QZ_SATINPUT_LEFT = 1,   /* x, y, down: left button */
  QZ_SATINPUT_RIGHT = 2,  /* x, y, down: right button */
  QZ_SATINPUT_MIDDLE = 3, /* x, y, down: middle button */
  QZ_SATINPUT_WHEEL = 4,  /* x, y, down (non-zero) or up (zero) */
  QZ_SATINPUT_KEY = 5,    /* key code, down */
  QZ_SATINPUT_CHAR = 6,   /* character */
  QZ_SATINPUT_DROP = 7,   /* x, y: a drop */
  QZ_SATINPUT_RAWKEY = 8  /* raw key code, down */
};

/* Attaches a satellite to a display (a Display pointer). Null when the
 * display is unknown or refuses satellites, the callback is missing, or
 * memory ran out. `tags` may
 * be null; its answered values are written in place. */
QzDisplaySatellite* AddDisplayHook(void* display, QzSatelliteCallback callback, void* userdata,
                                   QzAdapterTag* tags, uint32_t kind) QZ_SAT_NOEXCEPT;
/* Detaches and frees a satellite; an unknown record is left alone. */
void RemoveDisplayHook(QzDisplaySatellite* satellite) QZ_SAT_NOEXCEPT;

/* Refreshes the whole display whose window handle is `handle`: 0, or 1344
 * (could not find display) when no display has it. */
int QzRefreshDisplayByHandle(void* handle) QZ_SAT_NOEXCEPT;
/* Refreshes the whole display the satellite is attached to; the satellite
 * itself is not called for it. 0 or 1344. */
int QzRefreshSatelliteDisplay(QzDisplaySatellite* satellite) QZ_SAT_NOEXCEPT;
/* Resizes the satellite's display, keeping its position, then posts a
 * size-change event for it. 0 or an error code. */
int QzSatelliteResizeDisplay(QzDisplaySatellite* satellite, int32_t width, int32_t height) QZ_SAT_NOEXCEPT;
/* Feeds one input event into `display`, which must carry `satellite`;
 * see QZ_SATINPUT_*. 0, or an error code; ignored (0) while host calls are
 * blocked. */
int QzSatelliteFeedInput(void* display, QzDisplaySatellite* satellite, int32_t code, int32_t value1,
                         int32_t value2, int32_t value3) QZ_SAT_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */

namespace qz {

struct Bitmap;
struct Display;

// The host's view of the record (Display keeps a list of these).
struct DisplaySatellite : QzDisplaySatellite {};

// AddDisplayHook's work: 0 with *out set, ERR_SATELLITE when the display is
// unknown or refuses satellites, ERR_MEM.
int AttachSatellite(Display* display, QzSatelliteCallback callback, void* userdata, QzAdapterTag* tags,
                    uint32_t kind, DisplaySatellite** out);

// The size of the picture a satellite of `display` sees: the scale size
// while scaling is on, else the background picture's size.
void SatelliteViewSize(const Display* display, int32_t* width, int32_t* height);

// The walks. Each calls every satellite of the display once, in list order,
// restarting from the head after each call, and leaves out the satellite
// whose own host call caused it.
void NotifySatellitesFrame(Display* display, Bitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                           int32_t w, int32_t h, Bitmap* alpha);
void NotifySatellitesFill(Display* display, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
void NotifySatellitesLine(Display* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
void NotifySatellitesPixel(Display* display, int32_t x, int32_t y, uint32_t color);
// Code 4 with the size the satellites now see.
void NotifySatellitesSize(Display* display);
// Code 5 after a frame wait, to the enabled satellites only. Returns 1 when
// a disabled satellite was found (the caller then runs its frame-rate
// limiter once more), else 0.
int NotifySatellitesFrameWait(Display* display);

// Frees every satellite of a display (the display is going away).
void FreeDisplaySatellites(Display* display);

// Libraries that know of further states refusing satellites (video
// recording, attached videos, the picture's own states) answer here; null
// means none does.
using SatelliteRefusal = bool (*)(const Display* display);
void SetSatelliteRefusal(SatelliteRefusal refusal);

// The program-wide block: while set, the satellite host calls (input feed,
// refreshes, resize requests) ignore their callers.
void SetSatelliteHostCallsBlocked(bool blocked);
bool SatelliteHostCallsBlocked();

}  // namespace qz
#endif /* __cplusplus */

#endif /* QZ_DISPLAY_DISPLAY_SATELLITES_H */
