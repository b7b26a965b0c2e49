/* The public plug-in interface, everything a ".qzp" plug-in sees:
 *
 * - the entry points a plug-in exports (InitPlugin, ClosePlugin and, with
 *   the extensions bit, GetExtensions) and the info block (QzPluginInfo)
 *   that the host allocates zero-filled and hands to InitPlugin: 202
 *   pointer-sized words whose word numbers are the binary interface. The
 *   plug-in fills its words (capabilities, versions, names, call kind); the
 *   host binds the exported functions of every declared capability into
 *   words 71-201 by name;
 * - the records of the image capability: the 12-word request of LoadImage
 *   and GetImage, the 13-word probe record of IsImage, the transform record
 *   of TransformImage;
 * - the display adapter, the replaceable window-system back end a plug-in
 *   can install. Its 44 operations are words 128-171 of the info block, in
 *   the fixed slot order of QzDisplayAdapterOps; every window, pointer,
 *   window-drawing, sleep, frame-wait, event-loop and (with the matching
 *   flags) bitmap operation then goes to the adapter instead of the
 *   built-in X11 code;
 * - the timer adapter (words 172-173), the requester adapter (174-181), the
 *   file and directory adapters (182-195) and the audio adapter (196-200):
 *   each operation typed as the host calls it. An adapter installs itself
 *   from InitPlugin; its operations are bound by name as it installs, and
 *   an install that misses one is refused (ERR_PLUGINSYMBOL, 1521).
 *
 * Only the main (script) thread calls plug-in functions, and a plug-in calls
 * host functions from that thread unless a slot is marked thread-safe.
 *
 * A 64-bit C binary interface: plain C types, pointer-sized words where a
 * value may carry a pointer, the C calling convention everywhere. The header
 * stands alone (C99 or C++) and includes only the C library.
 */
#ifndef QZ_PLUGINS_QUAZELITE_PLUGIN_H
#define QZ_PLUGINS_QUAZELITE_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags word given at install (AdapterFlags). */
enum {
  QZ_ADAPTER_EXCLUSIVE = 0x1,      /* no later adapter may replace it */
  QZ_ADAPTER_SCALES = 0x8,         /* BltBitMap scales by itself */
  QZ_ADAPTER_VIDEOBITMAPS = 0x10,  /* offscreen bitmaps: AllocVideoBitMap.. */
  QZ_ADAPTER_BITMAPS = 0x20,       /* every bitmap: AllocBitMap, LockBitMap.. */
  QZ_ADAPTER_INVERTEDALPHA = 0x80, /* alpha counted inverted (0 = opaque) */
  QZ_ADAPTER_SLEEP = 0x100,        /* Sleep replaces the built-in wait */
  QZ_ADAPTER_VWAIT = 0x200,        /* VWait replaces the frame limiter */
  QZ_ADAPTER_MONITORINFO = 0x400,  /* GetMonitorInfo, FreeMonitorInfo */
  QZ_ADAPTER_GRABSCREEN = 0x800,   /* GrabScreenPixels, FreeGrabScreenPixels */
  QZ_ADAPTER_BLITCLOSED = 0x1000   /* BltBitMap also for a display not open */
};

/* Drawing-capability word (install tag 2). */
enum {
  QZ_ADAPTERCAP_BLIT = 1,
  QZ_ADAPTERCAP_MASKBLIT = 2,
  QZ_ADAPTERCAP_ALPHABLIT = 4,
  QZ_ADAPTERCAP_FILL = 8,
  QZ_ADAPTERCAP_PIXEL = 16,
  QZ_ADAPTERCAP_LINE = 32
};

/* Tags of the install call. */
enum {
  QZ_ADAPTERTAG_END = 0,
  QZ_ADAPTERTAG_PIXELFORMAT = 1, /* PixelFormat of the adapter's bitmaps */
  QZ_ADAPTERTAG_DRAWCAPS = 2,    /* drawing-capability word */
  QZ_ADAPTERTAG_EXTRA = 3        /* a further adapter word */
};

/* Bits of the further adapter word (install tag 3). */
enum {
  /* BltBitMap takes QZ_BLIT_BLENDED: the host asks QueryDisplayFlags(2) */
  QZ_ADAPTEREXTRA_BLENDEDBLIT = 0x10
};

/* BltBitMap flag: the source goes over what the window shows, mixed per
 * channel at the level in the last argument (0..255):
 * d + ((level * (s - d)) >> 8), the shift arithmetic. */
#define QZ_BLIT_BLENDED 0x40u
/* BltBitMap flag: the blit refreshes the display's picture and leaves the
 * rectangles of the videos drawn straight onto the window as they are (a
 * video's own pictures come without it). */
#define QZ_BLIT_CLIPVIDEOS 0x80u

/* Tags of AllocBitMap's tag list. */
enum {
  QZ_BITMAPTAG_REFERENCE = 1, /* storage handle of a reference bitmap */
  QZ_BITMAPTAG_PIXELS = 2,    /* caller-owned pixels */
  QZ_BITMAPTAG_PITCH = 3      /* their pitch in bytes */
};

/* Kinds of AllocBitMap. */
enum { QZ_BITMAPKIND_COLOR = 0, QZ_BITMAPKIND_ALPHA = 1, QZ_BITMAPKIND_MASK = 2 };

/* Call kind of the adapter's plug-in record: an adapter of the foreign kind
 * is never called; every operation on it yields 0. */
enum { QZ_ADAPTERCALL_NATIVE = 0, QZ_ADAPTERCALL_FOREIGN = 2 };

/* The default pixel format of adapter bitmaps (bytes B, G, R, A). */
#define QZ_ADAPTER_DEFAULT_PIXELFORMAT 10

/* One {tag, value} pair of a tag list, the list ended by tag 0. The value is
 * pointer-sized: several tags carry pointers. */
typedef struct QzAdapterTag {
  uint32_t tag;
  uint32_t reserved;
  uintptr_t value;
} QzAdapterTag;

/* What LockBitMap fills in: pixel pointer, row length (pixels for colour
 * bitmaps, bytes for planes), two words of the adapter's own, width,
 * height. */
typedef struct QzAdapterLockRecord {
  void* pixels;
  intptr_t rowLength;
  intptr_t adapterWord1;
  intptr_t adapterWord2;
  intptr_t width;
  intptr_t height;
} QzAdapterLockRecord;

/* The blit record of BltBitMap. */
typedef struct QzAdapterBlit {
  void* source; /* the source Bitmap */
  int32_t srcX, srcY;
  int32_t dstX, dstY;
  int32_t width, height;
  int32_t scaleWidth, scaleHeight;
  int32_t smooth;
  int32_t reserved;
  void* maskHandle;  /* storage handle of the mask, or null */
  void* alphaHandle; /* storage handle of the alpha plane, or null */
} QzAdapterBlit;

/* GetMonitorInfo entries: kind 0 and kind 1. */
typedef struct QzAdapterMonitorRect {
  int32_t x, y, width, height;
} QzAdapterMonitorRect;
typedef struct QzAdapterMonitorMode {
  int32_t width, height, depth;
} QzAdapterMonitorMode;

/* An adapter that offers its own main loop (it exports AdapterMainLoop and
 * its GetExtensions(QZ_PLUGINCAPS_DISPLAYADAPTER, 0) answers
 * QZ_PLUGINEXT_MAINLOOP) is called once, on the script thread, with the
 * script engine's state and `run` in place of the player running the main
 * chunk. `run(state)` makes the protected call of the main chunk and
 * answers its result: 0, or the error code that ended it (1003 for End
 * and a quit). It runs the chunk once; a further call answers 1055. When
 * the chunk ended with a code, that code is the run's result whatever
 * AdapterMainLoop answers; otherwise AdapterMainLoop's answer is.
 *
 * While an adapter is installed the host's timer thread reads the event
 * loop's wake-ups (timers, posts of other threads) and calls the adapter's
 * ForceEventLoopIteration(0) for each, from that thread: it must be safe to
 * call from any thread, and make a WaitEvents or HandleEvents that blocks
 * return soon. */
typedef int (*QzAdapterMainCallback)(void* state);
typedef int (*QzAdapterMainLoopFunc)(void* state, QzAdapterMainCallback run);

/* The 44 operations in slot order. `handle` is a display's window handle
 * (the value OpenDisplay returned); `target` is a window handle or, for the
 * bitmap drawing paths, a bitmap's storage handle, told apart by `flags`. */
typedef struct QzDisplayAdapterOps {
  /*  1 */ int (*HandleEvents)(void* state, uint32_t flags, intptr_t reserved);
  /*  2 */ int (*WaitEvents)(void* state, uint32_t flags, intptr_t* out);
  /*  3 */ int (*ForceEventLoopIteration)(intptr_t reserved);
  /*  4 */ int (*Sleep)(void* state, int32_t milliseconds);
  /*  5 */ int (*VWait)(void* handle, const QzAdapterTag* tags, intptr_t argument);
  /*  6 */ int (*DetermineBorderSizes)(void* handle, int32_t* left, int32_t* right, int32_t* top,
                                       int32_t* bottom);
  /*  7 */ void* (*OpenDisplay)(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                                uint32_t style, const QzAdapterTag* tags);
  /*  8 */ int (*CloseDisplay)(void* handle);
  /*  9 */ int (*ChangeBufferSize)(void* handle, int32_t width, int32_t height, intptr_t reserved1,
                                   intptr_t reserved2);
  /* 10 */ int (*ShowHideDisplay)(void* handle, int32_t show, intptr_t reserved);
  /* 11 */ int (*SizeMoveDisplay)(void* handle, int32_t x, int32_t y, int32_t width, int32_t height,
                                  intptr_t reserved1, intptr_t reserved2);
  /* 12 */ int (*SetDisplayTitle)(void* handle, const char* title);
  /* 13 */ int (*ActivateDisplay)(void* handle, int32_t flag);
  /* 14 */ int (*SetDisplayAttributes)(void* handle, const QzAdapterTag* tags, void* handle2);
  /* 15 */ void* (*CreatePointer)(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                  int32_t hotY, intptr_t reserved);
  /* 16 */ void (*FreePointer)(void* pointer);
  /* 17 */ int (*SetPointer)(void* handle, int32_t kind, void* pointer);
  /* 18 */ int (*ShowHidePointer)(void* handle, int32_t show);
  /* 19 */ int (*MovePointer)(void* handle, int32_t x, int32_t y);
  /* 20 */ int (*GetMousePos)(void* handle, int32_t* x, int32_t* y);
  /* 21 */ uint32_t (*GetQualifiers)(void* handle, intptr_t reserved);
  /* 22 */ int (*BltBitMap)(void* source, void* handle, const QzAdapterBlit* blit, uint32_t flags,
                            intptr_t reserved); /* flags: 0x1 offscreen source, 0x20 prescaled,
                                                   QZ_BLIT_BLENDED, QZ_BLIT_CLIPVIDEOS */
  /* 23 */ int (*RectFill)(void* target, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                           uint32_t flags);
  /* 24 */ int (*WritePixel)(void* target, int32_t x, int32_t y, uint32_t color, uint32_t flags);
  /* 25 */ int (*Line)(void* target, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                       uint32_t flags);
  /* 26 */ int (*GetMonitorInfo)(int32_t kind, int32_t monitor, void** out, intptr_t reserved);
  /* 27 */ void (*FreeMonitorInfo)(int32_t kind, void* array);
  /* 28 */ void* (*GrabScreenPixels)(void* handle, int32_t x, int32_t y, int32_t width, int32_t height,
                                     intptr_t reserved1, intptr_t reserved2);
  /* 29 */ void (*FreeGrabScreenPixels)(void* pixels);
  /* 30 */ int (*AdapterMainLoop)(void* state, QzAdapterMainCallback run);
  /* 31 */ int (*BeginDoubleBuffer)(void* handle, intptr_t reserved);
  /* 32 */ int (*EndDoubleBuffer)(void* handle, intptr_t reserved);
  /* 33 */ int (*Flip)(void* handle, const QzAdapterTag* tags);
  /* 34 */ int (*Cls)(void* handle, uint32_t color, intptr_t reserved);
  /* 35 */ void* (*AllocVideoBitMap)(int32_t width, int32_t height, uint32_t flags, int32_t* syncWord,
                                     const QzAdapterTag* extra);
  /* 36 */ void (*FreeVideoBitMap)(void* bitmap);
  /* 37 */ void* (*ReadVideoPixels)(void* bitmap, const QzAdapterTag* tags);
  /* 38 */ void (*FreeVideoPixels)(void* pixels);
  /* 39 */ intptr_t (*DoVideoBitMapMethod)(void* bitmap, int32_t method, intptr_t argument);
  /* 40 */ void* (*AllocBitMap)(int32_t kind, int32_t width, int32_t height, int32_t clear,
                                const QzAdapterTag* tags);
  /* 41 */ void (*FreeBitMap)(void* bitmap);
  /* 42 */ intptr_t (*LockBitMap)(void* bitmap, int32_t write, QzAdapterLockRecord* record,
                                  intptr_t reserved);
  /* 43 */ void (*UnLockBitMap)(intptr_t lock);
  /* 44 */ intptr_t (*GetBitMapAttr)(void* bitmap, int32_t attribute, intptr_t reserved);
} QzDisplayAdapterOps;

#define QZ_DISPLAYADAPTER_OPCOUNT 44

/* Attribute of GetBitMapAttr answering the pitch in bytes. */
#define QZ_BITMAPATTR_PITCH 2

/* DoVideoBitMapMethod method that synchronises an offscreen bitmap. */
#define QZ_VIDEOBITMAP_SYNC 1

/* The installed adapter as the host keeps it: the words the install call
 * fills, and the bound operations. */
typedef struct QzDisplayAdapter {
  uint32_t callKind;   /* QZ_ADAPTERCALL_* */
  uint32_t flags;      /* AdapterFlags */
  uint32_t drawCaps;   /* tag 2 */
  uint32_t extraWord;  /* tag 3 */
  int32_t pixelFormat; /* tag 1, default 10 */
  int32_t reserved;
  void* plugin; /* the plug-in's own record */
  QzDisplayAdapterOps ops;
} QzDisplayAdapter;

/* ---- Display satellites ------------------------------------------------
 *
 * Records a plug-in attaches to a display (T3's AddDisplayHook) to mirror
 * what the display shows: every refreshed rectangle, rectangle fill, line,
 * pixel, size change and frame wait is handed to each attached satellite.
 * Script thread only, but for the input feed, which any thread may call. */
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

/* Compile-time checks of the layout, in C99 as in C++. */
#ifdef __cplusplus
#define QZ_PLUGIN_ASSERT(name, cond) static_assert(cond, #name)
#else
#define QZ_PLUGIN_ASSERT(name, cond) typedef char qz_plugin_assert_##name[(cond) ? 1 : -1]
#endif

/* The host API version a plug-in is built against (words 3 and 4). */
#define QZ_PLUGIN_API_VERSION  7
#define QZ_PLUGIN_API_REVISION 1

/* Capability bits of the info block's word 0. */
#define QZ_PLUGINCAPS_CONVERT          1u
#define QZ_PLUGINCAPS_LIBRARY          2u
#define QZ_PLUGINCAPS_IMAGE            4u
#define QZ_PLUGINCAPS_ANIM             8u
#define QZ_PLUGINCAPS_SOUND            16u
#define QZ_PLUGINCAPS_VECTOR           32u
#define QZ_PLUGINCAPS_VIDEO            64u
#define QZ_PLUGINCAPS_SAVEIMAGE        128u
#define QZ_PLUGINCAPS_SAVEANIM         256u
#define QZ_PLUGINCAPS_SAVESAMPLE       512u
#define QZ_PLUGINCAPS_REQUIRE          1024u
#define QZ_PLUGINCAPS_DISPLAYADAPTER   2048u
#define QZ_PLUGINCAPS_TIMERADAPTER     4096u
#define QZ_PLUGINCAPS_REQUESTERADAPTER 8192u
#define QZ_PLUGINCAPS_FILEADAPTER      16384u
#define QZ_PLUGINCAPS_DIRADAPTER       32768u
#define QZ_PLUGINCAPS_AUDIOADAPTER     65536u
/* Not a capability: the plug-in exports GetExtensions. */
#define QZ_PLUGINCAPS_EXTENSIONS 0x20000u

/* Flag 1 of the image, anim, sound and video extension words: the plug-in
 * joins that loader list only where a loader list names it. */
#define QZ_PLUGINEXT_NAMEDONLY 1
/* Library extension flags. */
#define QZ_PLUGINEXT_LIBRARIES     1 /* GetLibraryCount, SetCurrentLibrary */
#define QZ_PLUGINEXT_OPENONREQUIRE 2 /* the library opens only when required */
#define QZ_PLUGINEXT_HELPSTRINGS   4 /* GetHelpStrings */
#define QZ_PLUGINEXT_UPVALUES      8 /* PushUpvalues */
/* Display-adapter extension flag: AdapterMainLoop is offered. */
#define QZ_PLUGINEXT_MAINLOOP 1

/* Loader flags (words 28-33): the plug-in serves only after it was
 * required; for file adapters flag 1 means it also serves files inside the
 * applet and flag 2 is the after-require flag. */
#define QZ_LOADERFLAG_AFTERREQUIRE      1
#define QZ_FILEADAPTERFLAG_LINKED       1
#define QZ_FILEADAPTERFLAG_AFTERREQUIRE 2

/* Call kind (word 14): a plug-in of kind 2 is never called directly; every
 * call the host would make into it yields 0. */
#define QZ_PLUGIN_CALLKIND_FOREIGN 2

/* Any function word the host binds; each capability's own Part gives the
 * real signature, which the caller casts to. */
typedef void (*QzPluginFunc)(void);

/* The host base table: the API version pair, then the sixteen host function
 * tables T0-T15. */
typedef struct QzHostBaseTable {
  intptr_t version;  /* 7 */
  intptr_t revision; /* 1 */
  const void* tables[16];
} QzHostBaseTable;

struct QzPluginInfo;
/* The script engine state as plug-ins see it. */
typedef struct QzState QzState;

/* The entry points every plug-in exports. InitPlugin answers non-zero to
 * accept; `path` is the full path of the plug-in file. */
typedef int (*QzInitPluginFunc)(struct QzPluginInfo* info, const QzHostBaseTable* host, const char* path);
typedef void (*QzClosePluginFunc)(void);
/* With the extensions bit: the extension word of one capability bit. */
typedef intptr_t (*QzGetExtensionsFunc)(uintptr_t capability, intptr_t reserved);

/* One file type a plug-in declares (the list of word 15, host-owned). */
typedef struct QzPluginFileType {
  struct QzPluginFileType* next;
  intptr_t type;
  const char* name;
  const char* mimeType; /* may be null */
  const char* extensions;
  intptr_t formatId; /* only with flag 1, else 0 */
  intptr_t flags;
} QzPluginFileType;

/* The image request of LoadImage and GetImage, zero-filled by the host
 * before LoadImage. */
typedef struct QzImageRequest {
  intptr_t width;       /* 0 out */
  intptr_t height;      /* 1 out */
  intptr_t rowLength;   /* 2 out: pixels per row of the buffer */
  intptr_t hasAlpha;    /* 3 out */
  intptr_t loadAlpha;   /* 4 out: non-zero turns the caller's alpha mode on */
  intptr_t vector;      /* 5 out: 1 for a vector image */
  intptr_t flags;       /* 6 in: QZ_IMAGEREQ_TRANSPARENCY; out: QZ_IMAGEREQ_SIZETAG */
  intptr_t wantWidth;   /* 7 in: requested size, 0 the loaded size */
  intptr_t wantHeight;  /* 8 in */
  intptr_t tagWidth;    /* 9 out: size tag of a vector image */
  intptr_t tagHeight;   /* 10 out */
  intptr_t callerFlags; /* 11 in */
} QzImageRequest;

#define QZ_IMAGEREQ_SIZETAG      1 /* out: tagWidth and tagHeight hold the size tag */
#define QZ_IMAGEREQ_TRANSPARENCY 2 /* in: the caller asked for the transparent colour */

/* The probe record of IsImage, zero-filled by the host. */
typedef struct QzImageProbe {
  intptr_t width;       /* 0 */
  intptr_t height;      /* 1 */
  intptr_t reserved2;   /* 2 */
  intptr_t hasAlpha;    /* 3 */
  intptr_t reserved4;   /* 4 */
  intptr_t vector;      /* 5: 1 for a vector image */
  intptr_t flags;       /* 6: QZ_IMAGEPROBE_SECOND */
  intptr_t reserved[5]; /* 7-11: the plug-in's and the caller's business */
  intptr_t callerFlags; /* 12 in */
} QzImageProbe;

#define QZ_IMAGEPROBE_SECOND 2

/* What TransformImage receives: the 2x2 matrix, then the target size. */
typedef struct QzImageTransform {
  double matrix[4];
  double width;
  double height;
} QzImageTransform;

/* The image capability (words 71-75). LoadImage answers the plug-in's
 * image or null; GetImage fills the request and answers 0xAARRGGBB pixels
 * that stay the plug-in's; TransformImage answers 0 on failure. */
typedef int (*QzIsImageFunc)(const char* file, QzImageProbe* probe);
typedef void* (*QzLoadImageFunc)(const char* file, QzImageRequest* request);
typedef uint32_t* (*QzGetImageFunc)(void* image, QzImageRequest* request);
typedef void (*QzFreeImageFunc)(void* image);
typedef int (*QzTransformImageFunc)(void* image, const QzImageTransform* transform, int32_t width,
                                    int32_t height);

/* The stream request of OpenStream: the host zero-fills it and sets the
 * input fields; the plug-in fills the output fields when it opens the file.
 * A non-null stream ends the search for a loader, as the plug-in describes
 * it: a stream of another bit size than 8 or 16 opens, but LoadSample and
 * OpenMusic refuse it with ERR_8OR16BITONLY (1299); one of other than 1 or
 * 2 channels, or without a rate, is closed again and the open fails with
 * ERR_OPENSOUND2 (1357). */
typedef struct QzSoundRequest {
  intptr_t frames;     /* 0 out: frames of one pass */
  intptr_t channels;   /* 1 out: 1 or 2 */
  intptr_t bits;       /* 2 out: 8 or 16 */
  intptr_t rate;       /* 3 out: frames per second */
  intptr_t flags;      /* 4 out: QZ_SOUNDREQ_* */
  intptr_t subsong;    /* 5 in: subsong index */
  intptr_t subsongs;   /* 6 in 1; out: subsongs of the file */
  const char* adapter; /* 7 in: file adapter name, may be null */
} QzSoundRequest;

#define QZ_SOUNDREQ_BIGENDIAN 1 /* 16-bit samples are big-endian */
#define QZ_SOUNDREQ_SIGNED    2 /* 8-bit samples are signed */
#define QZ_SOUNDREQ_SEEKABLE  4 /* SeekStream reaches any frame */

/* The read request of StreamSamples. */
typedef struct QzStreamRequest {
  void* buffer;     /* 0 in: room for `wanted` interleaved frames */
  intptr_t wanted;  /* 1 in */
  intptr_t written; /* 2 out: frames delivered */
  intptr_t end;     /* 3 out: non-zero once the stream ran out */
} QzStreamRequest;

/* The sound capability (words 81-85). OpenStream answers the plug-in's
 * stream or null; SeekStream answers 0 on success. */
typedef void* (*QzOpenStreamFunc)(const char* file, QzSoundRequest* request);
typedef void (*QzCloseStreamFunc)(void* stream);
typedef int (*QzSeekStreamFunc)(void* stream, intptr_t frame);
typedef int (*QzStreamSamplesFunc)(void* stream, QzStreamRequest* request);
typedef const char* (*QzGetFormatNameFunc)(void* stream);

/* The open request of OpenAnim, zero-filled by the host. */
typedef struct QzAnimOpenRequest {
  intptr_t width;      /* 0 out */
  intptr_t height;     /* 1 out */
  intptr_t reserved2;  /* 2 */
  intptr_t frameCount; /* 3 out */
  intptr_t hasAlpha;   /* 4 out */
  intptr_t reserved5;  /* 5 */
  const char* adapter; /* 6 in: the file adapters' loader list */
  intptr_t flags;      /* 7 in: QZ_ANIMOPEN_TRANSPARENCY */
} QzAnimOpenRequest;

#define QZ_ANIMOPEN_TRANSPARENCY 1 /* in: the caller asked for the file's transparency */

/* The request of LoadFrame, zero-filled by the host. */
typedef struct QzAnimFrameRequest {
  intptr_t reserved[4];  /* 0-3 */
  intptr_t loadAlpha;    /* 4 in */
  intptr_t transparency; /* 5 out: non-zero when the frame's alpha bytes carry transparency */
  intptr_t reserved6;    /* 6 */
  intptr_t handleFlags;  /* 7 in: 1 when the handle's flags word is set */
} QzAnimFrameRequest;

typedef void* (*QzOpenAnimFunc)(const char* file, QzAnimOpenRequest* request);
typedef uint32_t* (*QzLoadFrameFunc)(void* anim, intptr_t index, QzAnimFrameRequest* request);
typedef void (*QzFreeFrameFunc)(uint32_t* frame);
typedef intptr_t (*QzGetFrameDelayFunc)(void* anim, intptr_t index);
typedef void (*QzCloseAnimFunc)(void* anim);

/* The vector capability (words 86-93). A path's items are the encoded item
 * buffer: a 32-bit code, then the arguments (32-bit words and unaligned
 * doubles), each item on a 4-byte boundary, a zero code at the end. A Text
 * item (code 9) holds a 32-bit vector-font index of the host, its pixel
 * size and a NUL-terminated UTF-8 text filled to 4 * ((n + 1) / 4) + 4
 * bytes. Matrices are four doubles (m0, m1, m2, m3): (x, y) becomes
 * (m0 x + m2 y, m1 x + m3 y).
 *
 * An engine with fonts of its own finds the font of a Text item through the
 * `fonts` table of the extents and drawing records: fonts[index] is the
 * handle its CreateVectorFont answered for the font the item names (0 for a
 * font it did not make), for every index below fontCount. */
typedef struct QzVectorStyle {
  int32_t lineJoin;  /* 0 miter, 1 round, 2 bevel */
  int32_t lineCap;   /* 0 butt, 1 round, 2 square */
  int32_t fillRule;  /* 0 non-zero winding, 1 even-odd */
  int32_t antiAlias; /* 0 or 1 */
  double dashOffset;
  const double* dashes; /* the engine must not free them */
  int32_t dashCount;    /* 0: solid */
  double miterLimit;
} QzVectorStyle;

typedef struct QzPathExtentsArgs {
  const uint8_t* items;
  const QzVectorStyle* style;
  int32_t fillOnly;  /* non-zero: the fill outline; 0: the stroke outline */
  int32_t lineWidth; /* pixels */
  double originX, originY;
  double x1, y1, x2, y2; /* out */
  const double* matrix;  /* four doubles */
  const intptr_t* fonts; /* this engine's vector fonts by index */
  intptr_t fontCount;
} QzPathExtentsArgs;

typedef struct QzTranslatePathArgs {
  uint8_t* items;
  double dx, dy;
} QzTranslatePathArgs;

typedef struct QzDrawPathArgs {
  const uint8_t* items;
  const QzVectorStyle* style;
  int32_t fillOnly;
  int32_t lineWidth;
  int32_t reserved;  /* 0 */
  uint8_t* coverage; /* 8 bits a pixel, row 0 the smallest y */
  int32_t bytesPerRow;
  int32_t width, height;
  double x1, y1; /* first position pair */
  double x2, y2; /* second position pair: with extension bit 0 the drawing offset */
  const double* matrix;
  const intptr_t* fonts; /* this engine's vector fonts by index */
  intptr_t fontCount;
} QzDrawPathArgs;

/* Extension word bit of the vector capability: the engine takes the
 * drawing offset in the second position pair of QzDrawPathArgs. */
#define QZ_VECTOREXT_OFFSETSECOND 1

typedef void (*QzGetPathExtentsFunc)(QzPathExtentsArgs* args);
typedef int (*QzDrawPathFunc)(QzDrawPathArgs* args);
typedef void (*QzTranslatePathFunc)(QzTranslatePathArgs* args);
typedef void (*QzGetCurrentPointFunc)(const uint8_t* items, const QzVectorStyle* style, double* x, double* y);
typedef intptr_t (*QzCreateVectorFontFunc)(void* face);
typedef void (*QzFreeVectorFontFunc)(intptr_t font);
typedef void* (*QzOpenVectorFaceFunc)(const void* data, intptr_t size);
typedef void (*QzCloseVectorFaceFunc)(void* face);

/* The frame request of an anim saver's WriteAnimFrame, built by the host
 * per frame. Palette frames (the saver's format entry lacks
 * QZ_ANIMSAVER_TRUECOLOR) carry 8-bit pens and their palette; others
 * 0xAARRGGBB words. */
typedef struct QzAnimSaverFrame {
  const void* pixels;      /* 0: pens or ARGB words, top row first */
  const uint32_t* palette; /* 1: palette frames: 0x00RRGGBB entries */
  intptr_t bytesPerRow;    /* 2: width, or width x 4 */
  intptr_t colors;         /* 3: palette frames: entries used */
  intptr_t transparentPen; /* 4: valid with QZ_ANIMFRAME_TRANSPARENT */
  intptr_t delay;          /* 5: milliseconds */
  intptr_t flags;          /* 6: QZ_ANIMFRAME_* */
  intptr_t format;         /* 7: the format number */
} QzAnimSaverFrame;

/* Flags of an anim saver's format entry (QzSaverRecord.flags). */
#define QZ_ANIMSAVER_TRUECOLOR 1 /* takes ARGB frames */
#define QZ_ANIMSAVER_ALPHA     4 /* can store alpha */
/* Mode bits of BeginAnimStream. */
#define QZ_ANIMSTREAM_PALETTE 1 /* frames come as pens */
#define QZ_ANIMSTREAM_ALPHA   4 /* "usealpha" was asked */
/* Flags of the frame request. */
#define QZ_ANIMFRAME_ALPHA       1 /* the ARGB words carry alpha */
#define QZ_ANIMFRAME_TRANSPARENT 2 /* transparentPen is valid */

struct QzSaverRecord;
/* A stream handle, or null when the file cannot be written. */
typedef void* (*QzBeginAnimStreamFunc)(const char* file, intptr_t width, intptr_t height, intptr_t mode,
                                       intptr_t quality, intptr_t fps);
/* Non-zero on success; `formats` is the plug-in's own format table. */
typedef int (*QzWriteAnimFrameFunc)(void* stream, QzAnimSaverFrame* frame,
                                    const struct QzSaverRecord* formats);
typedef void (*QzFinishAnimStreamFunc)(void* stream);

/* The stream information a video reader's open fills (64 bytes, zeroed by
 * the host; little-endian offsets as commented). */
typedef struct QzVideoInfo {
  int32_t width;           /* 0 */
  int32_t height;          /* 4 */
  uint32_t durationMs;     /* 8 */
  uint32_t sampleRate;     /* 12 */
  uint32_t channels;       /* 16: 0 no sound */
  uint32_t seekByUnits;    /* 20 */
  uint32_t unitsPerSecond; /* 24 */
  uint32_t packedPixels;   /* 28: pictures come as 32-bit A, R, G, B pixels */
  uint32_t flags;          /* 32: QZ_VIDEOINFO_SEEKABLE */
  uint32_t reserved36;     /* 36 */
  double frameDuration;    /* 40: seconds */
  int64_t totalUnits;      /* 48: -1 length not available */
  const char* adapter;     /* 56: the file adapters' loader list, handed in */
} QzVideoInfo;

#define QZ_VIDEOINFO_SEEKABLE 1

/* One packet a video reader reads; the reader frees it. */
typedef struct QzVideoPacket {
  void* data;
  uint32_t audio; /* non-zero for a sound packet */
  uint32_t size;
  uint32_t reserved;
  double pts; /* seconds */
} QzVideoPacket;

/* A picture decode: the reader stores through `planes` and `pitches` (with
 * packed pixels the host presets planes[0] to its buffer). */
typedef struct QzVideoPicture {
  void** planes;
  int32_t* pitches;
  int32_t repeat;     /* out */
  int32_t frameIndex; /* out */
  double firstTime;   /* out: the packet's time */
  double secondTime;  /* out: the duration, -1.0 when unknown */
} QzVideoPicture;

/* A sound decode into 16-bit PCM. */
typedef struct QzVideoSound {
  int16_t* buffer;
  uint32_t capacity; /* in: bytes */
  uint32_t written;  /* out: bytes */
  uint32_t done;     /* in/out: 0 for a new packet, non-zero when it is used up */
} QzVideoSound;

/* What a file adapter's Stat, FStat and NextDirEntry fill. */
typedef struct QzAdapterFileInfo {
  int32_t kind;      /* 0 file, 1 directory */
  int64_t size;      /* -1 unknown */
  uint32_t flags;    /* protection flags of the program */
  uint32_t times[2]; /* modification and access, seconds since 1970 */
  char name[256];
  const void* extra[3];
} QzAdapterFileInfo;

/* The file adapter (words 182-192) and directory adapter (193-195).
 *
 * A plug-in with QZ_PLUGINCAPS_FILEADAPTER (QZ_PLUGINCAPS_DIRADAPTER) serves
 * files (directories) once it joined that loader list through T1 slot
 * QZ_T1_ADDTOLOADERLIST (info, capability bit), usually from InitPlugin;
 * QZ_T1_SETLOADERFLAGS sets its loader flags (words 28, 29). The host calls
 * the operations below exactly as typed, on the script thread:
 * - FOpen (name, mode 1 write, 2 read and write, 4 read, tags) answers the
 *   plug-in's file or null when it does not serve the name. Tags:
 *   QZ_FILETAG_FLAGSOUT (a uint32_t* the adapter may set to
 *   QZ_ADAPTERFILE_NOSEEK), and for a file linked into the applet either
 *   QZ_FILETAG_LINKEDDATA and QZ_FILETAG_LINKEDSIZE (the bytes in memory)
 *   or QZ_FILETAG_CONTAINERPATH, QZ_FILETAG_CONTAINEROFFSET and
 *   QZ_FILETAG_LINKEDSIZE (where they lie in the applet file).
 * - FRead, FWrite, FGetC, FPutC, FEof and FFlush work as the C library's
 *   fread, fwrite, fgetc, fputc, feof and fflush on the one file (FRead and
 *   FWrite count bytes); FSeek (file, offset, 0 from the current position,
 *   1 from the start, 2 from the end) answers the position before the seek,
 *   -1 on failure; FClose answers 0 or an error code.
 * - FStat (file, info, tags) and Stat (name, 0, info, null) fill the record
 *   and answer non-zero, 0 when they cannot (Stat: the name is not theirs).
 * - OpenDir (name, 0, null) answers the plug-in's directory or null;
 *   NextDirEntry (dir, info, null) fills the next entry and answers
 *   non-zero, 0 at the end; CloseDir (dir) answers 0. */
enum {
  QZ_FILETAG_FLAGSOUT = 1,
  QZ_FILETAG_LINKEDDATA = 2,
  QZ_FILETAG_LINKEDSIZE = 3,
  QZ_FILETAG_CONTAINERPATH = 4,
  QZ_FILETAG_CONTAINEROFFSET = 5
};
#define QZ_ADAPTERFILE_NOSEEK 2u
typedef struct QzFileAdapterOps {
  void* (*FOpen)(const char* name, int32_t adapterMode, const QzAdapterTag* tags);
  int (*FClose)(void* file);
  int64_t (*FRead)(void* file, void* buffer, int64_t n);
  int (*FGetC)(void* file);
  int64_t (*FWrite)(void* file, const void* buffer, int64_t n);
  int (*FPutC)(void* file, int byte);
  int64_t (*FSeek)(void* file, int64_t offset, int32_t mode); /* previous position or -1 */
  int (*FFlush)(void* file);
  int (*FEof)(void* file);
  int (*FStat)(void* file, QzAdapterFileInfo* info, const QzAdapterTag* tags);
  int (*Stat)(const char* name, int32_t flags, QzAdapterFileInfo* info, const QzAdapterTag* tags);
  void* (*OpenDir)(const char* name, int32_t flags, const QzAdapterTag* tags);
  int (*CloseDir)(void* dir);
  int (*NextDirEntry)(void* dir, QzAdapterFileInfo* info, const QzAdapterTag* tags);
} QzFileAdapterOps;

/* ---- The timer adapter (info words 172-173) ----------------------------
 *
 * A plug-in with QZ_PLUGINCAPS_TIMERADAPTER that installs itself through
 * T1 slot QZ_T1_SETTIMERADAPTER (info, flags; flag 1: exclusive) during
 * plug-in start-up runs the script's intervals and timeouts on its own
 * clock: RegisterTimer (state, period in milliseconds, 0) answers a handle
 * (0: refused, the script's call fails with ERR_TIMER 1297), and each time
 * the timer fires the adapter calls T1's RunTimerCallback (state, handle)
 * on the script thread; FreeTimer (handle) ends it. */
typedef uintptr_t (*QzRegisterTimerFunc)(QzState* state, uint32_t milliseconds, intptr_t flags);
typedef void (*QzFreeTimerFunc)(uintptr_t handle);

/* ---- The requester adapter (info words 174-181) ------------------------
 *
 * A plug-in with QZ_PLUGINCAPS_REQUESTERADAPTER that installs itself through
 * T5's SetRequesterAdapter (info, flags) during plug-in start-up answers the
 * requester kinds its flags name (QZ_REQADAPTER_*); the others stay the
 * built-in ones. The host calls each operation with exactly the arguments
 * below: no info block comes first (a plug-in keeps the one InitPlugin got).
 * `window` is the window handle of the display that owns the requester (the
 * X window, or the display adapter's handle), 0 for none. Each answers 0 or
 * an error code, which becomes the script command's error.
 *
 * Tag lists ({tag, value}, ended by tag 0) per requester; tag 1 is always
 * first, the others are present only as said:
 * - SystemRequest: 1 the buttons text ("OK|Cancel"), 2 the standard set it
 *   is (0 "OK", 1 "OK|Cancel", 2 "Yes|No", 3 "Yes|No|Cancel"). *choice:
 *   the button chosen, counted 1, 2, ... from the left, the rightmost 0.
 * - FileRequest: mode 0 load, 1 multi-select, 2 save; 1 the hide-icons flag
 *   (0 or 1), 2 the pattern (a text) when one was given other than "" and
 *   "#?", 3 the initial folder, 4 the initial file name. *text: the chosen
 *   full path, or with multi-select a run of NUL-terminated full paths
 *   ended by an empty one (all in one folder); null when cancelled.
 * - PathRequest: save 1 for a save requester; 1 0, 2 the initial path. *text: the chosen path, null when cancelled.
 * - StringRequest: mode 1, 2, 4 or 8 for the input kinds 1-4 (0 others),
 *   plus 16 for numbers only; 1 0, 2 the default text, 3 the maximum
 *   length. *text: the text entered, null when cancelled.
 * - ListRequest: entries NUL-terminated, ended by an empty one; 1 0, 2 the
 *   entry chosen at first. *index: the entry chosen from 0, -1 cancelled.
 * - FontRequest: 1 the flags the script gave, 2 the initial font name, 3
 *   the initial size. *text:
 *   "name|size|further number", null when cancelled; *style: weight bits
 *   0x1-0x400 (thin to extra black), slant 0x800 roman, 0x1000 italic,
 *   0x2000 oblique, 0x4000 bold, 0x8000 italic, 0x10000 underline, 0x20000
 *   strike-out.
 * - ColorRequest: 1 0, 2 the initial colour 0xRRGGBB (absent for -1).
 *   *colour: the colour chosen, 0xFFFFFFFF when cancelled.
 * Every text handed back stays the plug-in's: the host copies it and then
 * gives it back through FreeRequest (kind QZ_REQFREE_*, text). */
enum {
  QZ_REQADAPTER_EXCLUSIVE = 1,
  QZ_REQADAPTER_MESSAGEBOX = 2,
  QZ_REQADAPTER_FILE = 4,
  QZ_REQADAPTER_PATH = 8,
  QZ_REQADAPTER_STRING = 16,
  QZ_REQADAPTER_LIST = 32,
  QZ_REQADAPTER_FONT = 64,
  QZ_REQADAPTER_COLOR = 128
};
enum { QZ_REQFREE_FILE = 0, QZ_REQFREE_PATH = 1, QZ_REQFREE_STRING = 2, QZ_REQFREE_FONT = 3 };
enum { QZ_REQFILE_LOAD = 0, QZ_REQFILE_MULTISELECT = 1, QZ_REQFILE_SAVE = 2 };
enum { QZ_REQTAG_FIRST = 1, QZ_REQTAG_SECOND = 2, QZ_REQTAG_THIRD = 3, QZ_REQTAG_FOURTH = 4 };
typedef int (*QzSystemRequestFunc)(uintptr_t window, const char* title, const char* body,
                                   const QzAdapterTag* tags, int* choice);
typedef int (*QzFileRequestFunc)(uintptr_t window, const char* title, int mode, const QzAdapterTag* tags,
                                 char** text);
typedef int (*QzPathRequestFunc)(uintptr_t window, const char* title, int save, const QzAdapterTag* tags,
                                 char** text);
typedef int (*QzStringRequestFunc)(uintptr_t window, const char* title, const char* body, uint32_t mode,
                                   char** text, const QzAdapterTag* tags);
typedef int (*QzListRequestFunc)(uintptr_t window, const char* title, const char* body, const char* entries,
                                 int* index, const QzAdapterTag* tags);
typedef int (*QzFontRequestFunc)(uintptr_t window, const char* title, uintptr_t reserved, char** text,
                                 uint32_t* style, const QzAdapterTag* tags);
typedef int (*QzColorRequestFunc)(uintptr_t window, const char* title, uintptr_t reserved, uint32_t* colour,
                                  const QzAdapterTag* tags);
typedef void (*QzFreeRequestFunc)(int kind, char* text);

/* ---- The audio adapter (info words 196-200) ---------------------------
 *
 * A plug-in with QZ_PLUGINCAPS_AUDIOADAPTER exports the five operations
 * below by name and installs itself from its InitPlugin through T4's
 * SetAudioAdapter(info, flags, tags), which binds the five as it installs
 * (one missing: ERR_PLUGINSYMBOL). From then on the player's sound goes
 * through the adapter instead of its own output. The host calls the
 * operations on its script thread:
 *
 * OpenAudio(0, 0), once, when the first sound starts: the adapter's handle,
 * which every other operation receives, or null (the sound command fails
 * with ERR_OPENAUDIO).
 *
 * AllocAudioChannel(handle, format, rate, volume, fill, 0, channel, 0), once
 * per channel that starts playing: a sample in its own format at its pitch,
 * a Protracker module as format 5 at 48000 Hz, a stream (a file or a
 * script's custom stream) in its source's format and rate, a video's sound
 * as format 5 (stereo) or 4 (mono) at the video's rate. Format codes: 0
 * unsigned 8-bit mono, 1 unsigned 8-bit stereo, 2 signed 8-bit mono, 3
 * signed 8-bit stereo, 4 signed 16-bit mono, 5 signed 16-bit stereo, 16-bit
 * values in the machine's byte order, channels interleaved. Volume is 0-64.
 * It answers a non-zero channel id, or 0 when it cannot play the channel
 * (the script then gets ERR_ALLOCCHANNEL). From then on the adapter pulls
 * the channel's frames on its own thread through fill(buffer, frames,
 * channel), handing back the `channel` pointer it was given: fill writes up
 * to `frames` frames into `buffer` and answers how many it wrote; fewer
 * than asked means the sound has ended, and later calls answer 0. A
 * sample's or stream's frames are its data as they stand, at full volume:
 * the adapter applies the volume, panning and pitch. Music modules and a
 * video's sound never answer short; a video that has nothing yet gives
 * silence.
 *
 * SetChannelAttributes(handle, id, tags): tags QZ_AUDIOTAG_VOLUME (0-64),
 * QZ_AUDIOTAG_PANNING (0 left, 128 centre, 255 right) and QZ_AUDIOTAG_PITCH
 * (Hz), each present only when it changed, ended by tag 0; answers 1.
 *
 * FreeAudioChannel(handle, id): the channel stopped, or its sound ended at
 * least a second ago (the time the adapter has to play out what it pulled).
 * CloseAudio(handle): the player ends; every channel has been freed before.
 *
 * Contract: FreeAudioChannel returns only when no fill callback for that
 * channel is running or can still start, and CloseAudio does the same for
 * all channels. A fill callback never waits for the script thread, so the
 * adapter may hold its own lock across it and take that lock in
 * FreeAudioChannel. The fill callback may call only the thread-safe host
 * slots. */
typedef intptr_t (*QzAudioFillFunc)(void* buffer, intptr_t frames, void* channel);
typedef void* (*QzOpenAudioFunc)(intptr_t reserved1, intptr_t reserved2);
typedef void (*QzCloseAudioFunc)(void* handle);
typedef intptr_t (*QzAllocAudioChannelFunc)(void* handle, intptr_t format, intptr_t rate, intptr_t volume,
                                            QzAudioFillFunc fill, intptr_t reserved1, void* channel,
                                            intptr_t reserved2);
typedef void (*QzFreeAudioChannelFunc)(void* handle, intptr_t id);
typedef int (*QzSetChannelAttributesFunc)(void* handle, intptr_t id, const QzAdapterTag* tags);
enum { QZ_AUDIOTAG_VOLUME = 1, QZ_AUDIOTAG_PANNING = 2, QZ_AUDIOTAG_PITCH = 3 };
/* SetAudioAdapter (answers 0 or an error code): flags bit 0 keeps every
 * later adapter out, bit 1 lets the installed adapter change its buffer
 * size alone, at any time; tags QZ_AUDIOADAPTERTAG_BUFFERFRAMES (the
 * adapter's buffer in frames, default 2048) and QZ_AUDIOADAPTERTAG_CHANNELS
 * (how many channels may play at once; without the tag the player's own
 * count, 8 unless the NUMCHANNELS option sets another; 0 is refused with
 * ERR_SETADAPTER), ended by tag 0. Only during plug-in start-up, from an
 * applet of version 6.0 or later. */
enum { QZ_AUDIOADAPTER_EXCLUSIVE = 1, QZ_AUDIOADAPTER_UPDATE = 2 };
enum { QZ_AUDIOADAPTERTAG_BUFFERFRAMES = 1, QZ_AUDIOADAPTERTAG_CHANNELS = 2 };

/* The info block. Words the plug-in writes are marked (p); every other word
 * belongs to the host. Word numbers are fixed: a word is word n because it
 * lies at byte n * sizeof(void*). */
typedef struct QzPluginInfo {
  intptr_t capabilities;          /* 0 (p): QZ_PLUGINCAPS_* bits */
  intptr_t version;               /* 1 (p): the plug-in's own version */
  intptr_t revision;              /* 2 (p) */
  intptr_t requiredVersion;       /* 3: the host writes 7, the plug-in the version it requires */
  intptr_t requiredRevision;      /* 4: the host writes 1 */
  const char* name;               /* 5 (p): display name */
  const char* moduleName;         /* 6 (p): must match the file name */
  const char* author;             /* 7 (p) */
  const char* description;        /* 8 (p) */
  const char* copyright;          /* 9 (p) */
  const char* url;                /* 10 (p), may be null */
  const char* date;               /* 11 (p), may be null */
  const char* settings;           /* 12 (p), may be null */
  const char* helpFile;           /* 13 (p), may be null */
  intptr_t callKind;              /* 14 (p): QZ_PLUGIN_CALLKIND_FOREIGN or a direct call */
  QzPluginFileType* fileTypes;    /* 15 */
  intptr_t adapterDrawCaps;       /* 16: display adapter's second flags word (QZ_ADAPTERCAP_*) */
  intptr_t adapterExtraWord;      /* 17: display adapter's further word */
  intptr_t disabled;              /* 18: takes part in no loader or adapter choice */
  intptr_t userWord;              /* 19 */
  intptr_t adapterPixelFormat;    /* 20: pixel format of the display adapter's bitmaps */
  intptr_t reserved21[3];         /* 21-23 */
  intptr_t displayAdapterFlags;   /* 24: QZ_ADAPTER_* given at install */
  intptr_t requesterAdapterFlags; /* 25 */
  intptr_t timerAdapterFlags;     /* 26 */
  intptr_t audioAdapterFlags;     /* 27 */
  intptr_t fileAdapterFlags;      /* 28: QZ_FILEADAPTERFLAG_* */
  intptr_t dirAdapterFlags;       /* 29: QZ_LOADERFLAG_AFTERREQUIRE */
  intptr_t imageLoaderFlags;      /* 30 */
  intptr_t animLoaderFlags;       /* 31 */
  intptr_t soundLoaderFlags;      /* 32 */
  intptr_t videoLoaderFlags;      /* 33 */
  intptr_t extensions[32];        /* 34 + n: extension word of capability bit n */
  intptr_t addedByLoaderList;     /* 66 */
  intptr_t libraryInitialised;    /* 67 */
  intptr_t required;              /* 68 */
  QzInitPluginFunc InitPlugin;    /* 69 */
  QzClosePluginFunc ClosePlugin;  /* 70 */
  /* 71-75 image */
  QzIsImageFunc IsImage;
  QzLoadImageFunc LoadImage;
  QzGetImageFunc GetImage;
  QzFreeImageFunc FreeImage;
  QzTransformImageFunc TransformImage;
  /* 76-80 anim */
  QzPluginFunc OpenAnim, LoadFrame, FreeFrame, GetFrameDelay, CloseAnim;
  /* 81-85 sound */
  QzPluginFunc OpenStream, CloseStream, SeekStream, StreamSamples, GetFormatName;
  /* 86-93 vector */
  QzPluginFunc GetPathExtents, DrawPath, TranslatePath, GetCurrentPoint, CreateVectorFont, FreeVectorFont,
      OpenFont, CloseFont;
  /* 94-104 video */
  QzPluginFunc OpenVideo, CloseVideo, NextPacket, FreePacket, DecodeVideoFrame, DecodeAudioFrame, SeekVideo,
      FlushAudio, FlushVideo, GetVideoFrames, GetVideoFormat;
  /* 105-113 library */
  QzPluginFunc GetBaseTable, GetCommands, GetConstants, InitLibrary, FreeLibrary, GetLibraryCount,
      SetCurrentLibrary, GetHelpStrings, PushUpvalues;
  /* 114-115 convert */
  QzPluginFunc GetScript, FreeScript;
  /* 116-118 save image */
  QzPluginFunc RegisterImageSaver, SaveImage;
  void* imageSaverFormats; /* 118 */
  /* 119-123 save anim */
  QzPluginFunc RegisterAnimSaver, BeginAnimStream, WriteAnimFrame, FinishAnimStream;
  void* animSaverFormats; /* 123 */
  /* 124-126 save sample */
  QzPluginFunc RegisterSampleSaver, SaveSample;
  void* sampleSaverFormats;           /* 126 */
  QzPluginFunc RequirePlugin;         /* 127 */
  QzDisplayAdapterOps displayAdapter; /* 128-171 */
  /* 172-173 timer adapter */
  QzRegisterTimerFunc RegisterTimer;
  QzFreeTimerFunc FreeTimer;
  /* 174-181 requester adapter */
  QzSystemRequestFunc SystemRequest;
  QzFileRequestFunc FileRequest;
  QzPathRequestFunc PathRequest;
  QzStringRequestFunc StringRequest;
  QzListRequestFunc ListRequest;
  QzFontRequestFunc FontRequest;
  QzColorRequestFunc ColorRequest;
  QzFreeRequestFunc FreeRequest;
  QzFileAdapterOps fileAdapter; /* 182-195: file adapter 182-192, directory adapter 193-195 */
  /* 196-200 audio adapter */
  QzOpenAudioFunc OpenAudio;
  QzCloseAudioFunc CloseAudio;
  QzAllocAudioChannelFunc AllocAudioChannel;
  QzFreeAudioChannelFunc FreeAudioChannel;
  QzSetChannelAttributesFunc SetChannelAttributes;
  QzGetExtensionsFunc GetExtensions; /* 201 */
} QzPluginInfo;

#define QZ_PLUGININFO_WORDS    202
#define QZ_PLUGIN_WORD(member) (offsetof(QzPluginInfo, member) / sizeof(void*))

QZ_PLUGIN_ASSERT(words_are_pointer_sized,
                 sizeof(intptr_t) == sizeof(void*) && sizeof(QzPluginFunc) == sizeof(void*));
QZ_PLUGIN_ASSERT(info_is_202_words, sizeof(QzPluginInfo) == QZ_PLUGININFO_WORDS * sizeof(void*));
QZ_PLUGIN_ASSERT(call_kind_is_14, QZ_PLUGIN_WORD(callKind) == 14);
QZ_PLUGIN_ASSERT(draw_caps_is_16, QZ_PLUGIN_WORD(adapterDrawCaps) == 16);
QZ_PLUGIN_ASSERT(disabled_is_18, QZ_PLUGIN_WORD(disabled) == 18);
QZ_PLUGIN_ASSERT(pixel_format_is_20, QZ_PLUGIN_WORD(adapterPixelFormat) == 20);
QZ_PLUGIN_ASSERT(display_flags_is_24, QZ_PLUGIN_WORD(displayAdapterFlags) == 24);
QZ_PLUGIN_ASSERT(file_flags_is_28, QZ_PLUGIN_WORD(fileAdapterFlags) == 28);
QZ_PLUGIN_ASSERT(video_flags_is_33, QZ_PLUGIN_WORD(videoLoaderFlags) == 33);
QZ_PLUGIN_ASSERT(extensions_is_34, QZ_PLUGIN_WORD(extensions) == 34);
QZ_PLUGIN_ASSERT(loader_list_is_66, QZ_PLUGIN_WORD(addedByLoaderList) == 66);
QZ_PLUGIN_ASSERT(required_is_68, QZ_PLUGIN_WORD(required) == 68);
QZ_PLUGIN_ASSERT(init_is_69, QZ_PLUGIN_WORD(InitPlugin) == 69);
QZ_PLUGIN_ASSERT(is_image_is_71, QZ_PLUGIN_WORD(IsImage) == 71);
QZ_PLUGIN_ASSERT(transform_is_75, QZ_PLUGIN_WORD(TransformImage) == 75);
QZ_PLUGIN_ASSERT(open_anim_is_76, QZ_PLUGIN_WORD(OpenAnim) == 76);
QZ_PLUGIN_ASSERT(anim_open_request_is_8_words, sizeof(QzAnimOpenRequest) == 8 * sizeof(void*));
QZ_PLUGIN_ASSERT(anim_open_adapter_is_6, offsetof(QzAnimOpenRequest, adapter) == 6 * sizeof(void*));
QZ_PLUGIN_ASSERT(anim_saver_frame_is_8_words, sizeof(QzAnimSaverFrame) == 8 * sizeof(void*));
QZ_PLUGIN_ASSERT(anim_saver_delay_is_5, offsetof(QzAnimSaverFrame, delay) == 5 * sizeof(void*));
QZ_PLUGIN_ASSERT(anim_saver_format_is_7, offsetof(QzAnimSaverFrame, format) == 7 * sizeof(void*));
QZ_PLUGIN_ASSERT(anim_frame_request_is_8_words, sizeof(QzAnimFrameRequest) == 8 * sizeof(void*));
QZ_PLUGIN_ASSERT(anim_frame_transparency_is_5,
                 offsetof(QzAnimFrameRequest, transparency) == 5 * sizeof(void*));
QZ_PLUGIN_ASSERT(video_info_is_64_bytes, sizeof(QzVideoInfo) == 64);
QZ_PLUGIN_ASSERT(video_info_flags_is_32, offsetof(QzVideoInfo, flags) == 32);
QZ_PLUGIN_ASSERT(video_info_frame_duration_is_40, offsetof(QzVideoInfo, frameDuration) == 40);
QZ_PLUGIN_ASSERT(video_info_adapter_is_56, offsetof(QzVideoInfo, adapter) == 56);
QZ_PLUGIN_ASSERT(extents_fonts_after_matrix,
                 offsetof(QzPathExtentsArgs, fonts) == offsetof(QzPathExtentsArgs, matrix) + sizeof(void*));
QZ_PLUGIN_ASSERT(draw_fonts_after_matrix,
                 offsetof(QzDrawPathArgs, fonts) == offsetof(QzDrawPathArgs, matrix) + sizeof(void*));
QZ_PLUGIN_ASSERT(vector_style_pointer_aligned, offsetof(QzVectorStyle, dashes) % sizeof(void*) == 0);
QZ_PLUGIN_ASSERT(get_path_extents_is_86, QZ_PLUGIN_WORD(GetPathExtents) == 86);
QZ_PLUGIN_ASSERT(close_font_is_93, QZ_PLUGIN_WORD(CloseFont) == 93);
QZ_PLUGIN_ASSERT(open_stream_is_81, QZ_PLUGIN_WORD(OpenStream) == 81);
QZ_PLUGIN_ASSERT(path_extents_is_86, QZ_PLUGIN_WORD(GetPathExtents) == 86);
QZ_PLUGIN_ASSERT(open_video_is_94, QZ_PLUGIN_WORD(OpenVideo) == 94);
QZ_PLUGIN_ASSERT(base_table_is_105, QZ_PLUGIN_WORD(GetBaseTable) == 105);
QZ_PLUGIN_ASSERT(get_script_is_114, QZ_PLUGIN_WORD(GetScript) == 114);
QZ_PLUGIN_ASSERT(image_formats_is_118, QZ_PLUGIN_WORD(imageSaverFormats) == 118);
QZ_PLUGIN_ASSERT(anim_formats_is_123, QZ_PLUGIN_WORD(animSaverFormats) == 123);
QZ_PLUGIN_ASSERT(sample_formats_is_126, QZ_PLUGIN_WORD(sampleSaverFormats) == 126);
QZ_PLUGIN_ASSERT(require_is_127, QZ_PLUGIN_WORD(RequirePlugin) == 127);
QZ_PLUGIN_ASSERT(display_adapter_is_128, QZ_PLUGIN_WORD(displayAdapter) == 128);
QZ_PLUGIN_ASSERT(adapter_sleep_is_131, QZ_PLUGIN_WORD(displayAdapter.Sleep) == 131);
QZ_PLUGIN_ASSERT(adapter_main_loop_is_157, QZ_PLUGIN_WORD(displayAdapter.AdapterMainLoop) == 157);
QZ_PLUGIN_ASSERT(bitmap_attr_is_171, QZ_PLUGIN_WORD(displayAdapter.GetBitMapAttr) == 171);
QZ_PLUGIN_ASSERT(register_timer_is_172, QZ_PLUGIN_WORD(RegisterTimer) == 172);
QZ_PLUGIN_ASSERT(free_timer_is_173, QZ_PLUGIN_WORD(FreeTimer) == 173);
QZ_PLUGIN_ASSERT(system_request_is_174, QZ_PLUGIN_WORD(SystemRequest) == 174);
QZ_PLUGIN_ASSERT(free_request_is_181, QZ_PLUGIN_WORD(FreeRequest) == 181);
QZ_PLUGIN_ASSERT(fopen_is_182, QZ_PLUGIN_WORD(fileAdapter.FOpen) == 182);
QZ_PLUGIN_ASSERT(stat_is_192, QZ_PLUGIN_WORD(fileAdapter.Stat) == 192);
QZ_PLUGIN_ASSERT(open_dir_is_193, QZ_PLUGIN_WORD(fileAdapter.OpenDir) == 193);
QZ_PLUGIN_ASSERT(open_audio_is_196, QZ_PLUGIN_WORD(OpenAudio) == 196);
QZ_PLUGIN_ASSERT(extensions_func_is_201, QZ_PLUGIN_WORD(GetExtensions) == 201);
QZ_PLUGIN_ASSERT(request_is_12_words, sizeof(QzImageRequest) == 12 * sizeof(void*));
QZ_PLUGIN_ASSERT(request_caller_flags_is_11, offsetof(QzImageRequest, callerFlags) == 11 * sizeof(void*));
QZ_PLUGIN_ASSERT(probe_is_13_words, sizeof(QzImageProbe) == 13 * sizeof(void*));
QZ_PLUGIN_ASSERT(probe_caller_flags_is_12, offsetof(QzImageProbe, callerFlags) == 12 * sizeof(void*));
QZ_PLUGIN_ASSERT(transform_is_6_doubles, sizeof(QzImageTransform) == 6 * sizeof(double));
QZ_PLUGIN_ASSERT(base_table_is_18_words, sizeof(QzHostBaseTable) == 18 * sizeof(void*));
QZ_PLUGIN_ASSERT(tag_is_16_bytes, sizeof(QzAdapterTag) == 16);
QZ_PLUGIN_ASSERT(sound_request_is_8_words, sizeof(QzSoundRequest) == 8 * sizeof(void*));
QZ_PLUGIN_ASSERT(stream_request_is_4_words, sizeof(QzStreamRequest) == 4 * sizeof(void*));

/* ---- The host function tables ------------------------------------------
 *
 * QzHostBaseTable.tables[t] points at table t. Every table is an array of
 * pointer-sized slots that only grows at its end; a plug-in built against
 * API 7.1 calls slot n of table t by position. The typed structs below give
 * the tables whose slots a plug-in calls by name.
 *
 * Threads: only the slots marked "thread-safe" may be called from a
 * plug-in's own threads (the T0 allocation, string and time functions; T1
 * slots 5-10, 11, 12, 15, 27, 30-33 and 42). Every other slot, T8 above
 * all, is for the script thread only.
 *
 * Errors: no engine error unwinds through plug-in code. A T8 slot that hits
 * an error returns a neutral value (0, NULL or nothing) instead; the plug-in
 * must then return at once. While a command hook runs and has an error
 * function, that function gets the error; otherwise the host raises it in
 * the script as soon as the plug-in's command or hook returns. */

/* The slot counts of T0-T15 (T9 counts words). */
enum {
  QZ_T0_SLOTS = 58,
  QZ_T1_SLOTS = 54,
  QZ_T2_SLOTS = 36,
  QZ_T3_SLOTS = 32,
  QZ_T4_SLOTS = 3,
  QZ_T5_SLOTS = 4,
  QZ_T6_SLOTS = 1,
  QZ_T7_SLOTS = 38,
  QZ_T8_SLOTS = 78,
  QZ_T9_WORDS = 6,
  QZ_T10_SLOTS = 13,
  QZ_T11_SLOTS = 25,
  QZ_T12_SLOTS = 5,
  QZ_T13_SLOTS = 4,
  QZ_T14_SLOTS = 21,
  QZ_T15_SLOTS = 3
};

/* A native command: answers the number of values it pushed, or an error
 * code from 1000 up. */
typedef int (*QzCFunction)(QzState* state);

/* Stack pseudo-indices of the engine. */
#define QZ_REGISTRYINDEX   (-10000)
#define QZ_GLOBALSINDEX    (-10001)
#define QZ_UPVALUEINDEX(n) (QZ_GLOBALSINDEX - (n))
/* Value types of VmType. */
enum {
  QZ_TNONE = -1,
  QZ_TNIL = 0,
  QZ_TBOOLEAN = 1,
  QZ_TLIGHTUSERDATA = 2,
  QZ_TNUMBER = 3,
  QZ_TSTRING = 4,
  QZ_TTABLE = 5,
  QZ_TFUNCTION = 6,
  QZ_TUSERDATA = 7,
  QZ_TTHREAD = 8
};

/* The string buffer of the engine's buffer slots (the plug-in owns it,
 * usually on its stack). */
#define QZ_BUFFERSIZE 1024
typedef struct QzStringBuffer {
  char* p;
  int level;
  QzState* state;
  char buffer[QZ_BUFFERSIZE];
} QzStringBuffer;

/* Two-word results of T8's GetObjectIDArg and GetNumberOrNilArg. */
typedef struct QzObjectIDArg {
  intptr_t number; /* the number given, 0 for a pointer */
  void* pointer;   /* a light userdata given, else null */
} QzObjectIDArg;
typedef struct QzNumberOrNilArg {
  intptr_t value;
  intptr_t isNil;
} QzNumberOrNilArg;

/* T8, the script engine, in slot order. Script thread only. */
typedef struct QzEngineTable {
  /*  0 */ int (*GetTop)(QzState* s);
  /*  1 */ void (*SetTop)(QzState* s, int index);
  /*  2 */ void (*PushValue)(QzState* s, int index);
  /*  3 */ void (*Remove)(QzState* s, int index);
  /*  4 */ void (*Insert)(QzState* s, int index);
  /*  5 */ void (*Replace)(QzState* s, int index);
  /*  6 */ int (*IsCFunction)(QzState* s, int index);
  /*  7 */ int (*IsNumber)(QzState* s, int index);
  /*  8 */ int (*IsString)(QzState* s, int index);
  /*  9 */ int (*IsUserdata)(QzState* s, int index);
  /* 10 */ int (*Type)(QzState* s, int index);
  /* 11 */ int (*Equal)(QzState* s, int index1, int index2);
  /* 12 */ int (*RawEqual)(QzState* s, int index1, int index2);
  /* 13 */ int (*LessThan)(QzState* s, int index1, int index2, int collate);
  /* 14 */ double (*ToNumber)(QzState* s, int index);
  /* 15 */ const char* (*ToString)(QzState* s, int index);
  /* 16 */ size_t (*StrLen)(QzState* s, int index);
  /* 17 */ QzCFunction (*ToCFunction)(QzState* s, int index);
  /* 18 */ void* (*ToUserdata)(QzState* s, int index);
  /* 19 */ const void* (*ToPointer)(QzState* s, int index);
  /* 20 */ void (*PushNil)(QzState* s);
  /* 21 */ void (*PushNumber)(QzState* s, double n);
  /* 22 */ void (*PushLString)(QzState* s, const char* bytes, size_t length);
  /* 23 */ void (*PushString)(QzState* s, const char* text);
  /* 24 */ void (*PushLightUserdata)(QzState* s, void* pointer);
  /* 25 */ void (*PushCClosure)(QzState* s, QzCFunction f, int upvalues);
  /* 26 */ void (*GetTable)(QzState* s, int index);
  /* 27 */ void (*RawGet)(QzState* s, int index);
  /* 28 */ void (*RawGetI)(QzState* s, int index, int n);
  /* 29 */ void (*NewTable)(QzState* s);
  /* 30 */ void (*GetFenv)(QzState* s, int index);
  /* 31 */ void (*SetTable)(QzState* s, int index);
  /* 32 */ void (*RawSet)(QzState* s, int index);
  /* 33 */ void (*RawSetI)(QzState* s, int index, int n);
  /* 34 */ int (*SetFenv)(QzState* s, int index);
  /* 35 */ int (*PCall)(QzState* s, int nargs, int nresults, int errFunc);
  /* 36 */ int (*Next)(QzState* s, int index);
  /* 37 */ void (*Concat)(QzState* s, int n);
  /* 38 */ int (*PushUpvalues)(QzState* s);
  /* 39 */ const char* (*GetUpvalue)(QzState* s, int funcIndex, int n);
  /* 40 */ const char* (*SetUpvalue)(QzState* s, int funcIndex, int n);
  /* 41 */ void* (*NewUserdata)(QzState* s, size_t size);
  /* 42 */ int (*SetMetatable)(QzState* s, int index);
  /* 43 */ int (*GetMetatable)(QzState* s, int index);
  /* 44 */ void (*RaiseError)(QzState* s, int code); /* returns: the plug-in must return at once */
  /* 45 */ const char* (*CheckString)(QzState* s, int arg, size_t* length);
  /* 46 */ const char* (*OptString)(QzState* s, int arg, const char* def, size_t* length);
  /* 47 */ double (*CheckNumber)(QzState* s, int arg);
  /* 48 */ double (*OptNumber)(QzState* s, int arg, double def);
  /* 49 */ int (*CheckInt)(QzState* s, int arg);
  /* 50 */ int (*OptInt)(QzState* s, int arg, int def);
  /* 51 */ void (*CheckTable)(QzState* s, int arg);
  /* 52 */ void (*CheckFunction)(QzState* s, int arg);
  /* 53 */ void (*CheckType)(QzState* s, int arg, int type);
  /* 54 */ int (*Ref)(QzState* s, int tableIndex);
  /* 55 */ void (*Unref)(QzState* s, int tableIndex, int ref);
  /* 56 */ void (*GetObjectIDArg)(QzState* s, int arg, QzObjectIDArg* out);
  /* 57 */ int (*NewMetatable)(QzState* s, const char* typeName);
  /* 58 */ void (*GetNamedMetatable)(QzState* s, const char* typeName);
  /* 59 */ void* (*TestUserdata)(QzState* s, int index, const char* typeName);
  /* 60 */ void (*BufferInit)(QzState* s, QzStringBuffer* b);
  /* 61 */ char* (*BufferPrepare)(QzStringBuffer* b);
  /* 62 */ void (*BufferAddLString)(QzStringBuffer* b, const char* bytes, size_t n);
  /* 63 */ void (*BufferAddString)(QzStringBuffer* b, const char* text);
  /* 64 */ void (*BufferAddValue)(QzStringBuffer* b);
  /* 65 */ void (*BufferPushResult)(QzStringBuffer* b);
  /* 66 */ int (*FindStringInList)(const char* text, const char* const* list);
  /* 67 */ int (*CheckStack)(QzState* s, int n);
  /* 68 */ const char* (*GetFileNameArg)(QzState* s, int arg);
  /* 69 */ void (*GetNumberOrNilArg)(QzState* s, int arg, QzNumberOrNilArg* out);
  /* 70 */ void (*PushBoolean)(QzState* s, int value);
  /* 71 */ int (*ToBoolean)(QzState* s, int index);
  /* 72 */ void (*NewTableSized)(QzState* s, int arraySize, int log2HashSize);
  /* 73 */ const char* (*TypeName)(QzState* s, int type);
  /* 74 */ int (*Call)(QzState* s, int nargs, int nresults);
  /* 75 */ int (*GetGcThreshold)(QzState* s);
  /* 76 */ int (*GetGcCount)(QzState* s);
  /* 77 */ void (*SetGcThreshold)(QzState* s, int kb);
} QzEngineTable;

/* A command row of GetCommands (16 bytes; a null name ends the table, a
 * null function is skipped). */
typedef struct QzCommandRow {
  const char* name;
  QzCFunction function;
} QzCommandRow;
/* A constant row of GetConstants (24 bytes; a null name ends the table). */
typedef struct QzConstantRow {
  const char* name;
  intptr_t reserved; /* 0 */
  double value;
} QzConstantRow;

/* The library entry points (words 105-113). */
typedef const char* (*QzGetBaseTableFunc)(void);
typedef const QzCommandRow* (*QzGetCommandsFunc)(void);
typedef const QzConstantRow* (*QzGetConstantsFunc)(void);
typedef int (*QzInitLibraryFunc)(QzState* state);
typedef void (*QzFreeLibraryFunc)(QzState* state);
typedef int (*QzGetLibraryCountFunc)(void);
typedef void (*QzSetCurrentLibraryFunc)(int index);
typedef const char* const* (*QzGetHelpStringsFunc)(void);
typedef int (*QzPushUpvaluesFunc)(QzState* state);

/* The saver registration record RegisterImageSaver, RegisterAnimSaver and
 * RegisterSampleSaver fill, one format per call; the host zero-fills it
 * before each call. The more-follows bit of `flags`: */
typedef struct QzSaverRecord {
  intptr_t flags;
  intptr_t formatId;
  const char* name;
} QzSaverRecord;
#define QZ_IMAGESAVER_MORE  8
#define QZ_ANIMSAVER_MORE   16
#define QZ_SAMPLESAVER_MORE 1
typedef int (*QzRegisterSaverFunc)(QzSaverRecord* record);

/* SaveImage (word 117): writing one picture in a format the plug-in
 * registered (format numbers 5 and up; 0-4 are the host's own writers). The
 * host picks the first loaded image saver, in load order, whose format
 * table lists the number. The record has the shape of the anim savers'
 * frame request (QzAnimSaverFrame, words 0-4, 6 and 7 alike) with the size
 * in words 5 and 8:
 * - a format entry with QZ_IMAGESAVER_TRUECOLOR gets the ARGB words
 *   (0xAARRGGBB, bytesPerRow = width x 4, palette null); any other gets the
 *   picture quantised to at most 256 colours: 8-bit pens (bytesPerRow =
 *   width) and `colors` palette entries;
 * - flags QZ_ANIMFRAME_ALPHA when the caller asked for alpha (true-colour
 *   savers: the alpha byte is meaningful), QZ_ANIMFRAME_TRANSPARENT when a
 *   colour is to be kept transparent: `transparentColor` is that colour
 *   (0x00RRGGBB) and, for a palette picture, `transparentPen` its pen;
 * - `quality` (1-100) and `colors` wanted come from the save command's
 *   options.
 * The record and the pixels are the host's and valid only during the call.
 * SaveImage answers non-zero when the file was written and 0 when it was
 * not: the command then fails with ERR_SAVEIMAGE (1487). A number no loaded
 * plug-in lists fails with ERR_UNKNOWNIMGOUT (1486) without a call. */
#define QZ_IMAGESAVER_TRUECOLOR 1 /* flags of the format entry: takes ARGB pixels */
typedef struct QzImageSaveRequest {
  const void* pixels;        /* 0: pens or ARGB words, top row first */
  const uint32_t* palette;   /* 1: palette pictures: 0x00RRGGBB entries */
  intptr_t bytesPerRow;      /* 2: width, or width x 4 */
  intptr_t colors;           /* 3: palette pictures: entries used; true colour: the colours asked for */
  intptr_t transparentPen;   /* 4: palette pictures with QZ_ANIMFRAME_TRANSPARENT */
  intptr_t width;            /* 5 */
  intptr_t flags;            /* 6: QZ_ANIMFRAME_ALPHA, QZ_ANIMFRAME_TRANSPARENT */
  intptr_t format;           /* 7: the format number */
  intptr_t height;           /* 8 */
  intptr_t quality;          /* 9 */
  intptr_t transparentColor; /* 10: 0x00RRGGBB, -1 none */
} QzImageSaveRequest;
/* `formats` is the plug-in's own format table (the entries its
 * RegisterImageSaver handed out, in order, ended by a zero entry). */
typedef int (*QzSaveImageFunc)(const char* file, QzImageSaveRequest* request,
                               const struct QzSaverRecord* formats);

/* SaveSample (word 125): the sample as the saver receives it, with the
 * file name and the sample itself (the host's object, for host slots that
 * take one). `flags`: bit 0 16-bit data big-endian, bit 1 data signed.
 * A result of 0 fails the save. */
typedef struct QzSampleSaveRequest {
  const void* data;
  intptr_t size; /* bytes */
  intptr_t frames;
  intptr_t channels;
  intptr_t bits;
  intptr_t rate;
  intptr_t flags;
  intptr_t formatId;
} QzSampleSaveRequest;
typedef int (*QzSaveSampleFunc)(const char* file, QzSampleSaveRequest* request, void* sample);

/* RequirePlugin (word 127): called once per plug-in, the first time a
 * caller requires it (unless the caller skips it), after a library kept
 * back until require (QZ_PLUGINEXT_OPENONREQUIRE) has been opened. The
 * callers: the REQUIREPLUGINS option and the applet's plug-in declarations
 * at start-up, and the LoadPlugin command (unless its option "skiprequire"
 * is set). It receives the least version and revision the caller asked for
 * (the host already refused an older plug-in with ERR_REQUIREPLUGIN, 1494)
 * and a tag list ended by tag 0:
 * - QZ_REQUIRETAG_RESULT (1): a pointer to an intptr_t result word the
 *   plug-in may set; flag 1 of it reaches the caller;
 * - QZ_REQUIRETAG_OPTIONS (2): the caller's extra options as a list of
 *   QzRequireOption nodes in the order given, present when there is at
 *   least one: the "name[key=value, ...]" group of REQUIRETAGS that names
 *   the plug-in, the tags of its applet declaration, or the string keys of
 *   LoadPlugin's option table other than "version", "revision" and
 *   "skiprequire".
 * The tag list and the nodes are the host's and valid only during the call.
 * Answers 0 or an error code, which fails the require. */
enum { QZ_REQUIRETAG_RESULT = 1, QZ_REQUIRETAG_OPTIONS = 2 };
/* One extra require option. A number value has `text` null; a text value
 * has `text` set and `number` the number its leading characters give (0
 * when none). REQUIRETAGS turns the values true and false into the numbers
 * 1 and 0. */
typedef struct QzRequireOption {
  const struct QzRequireOption* next;
  const char* key;
  const char* text;
  double number;
} QzRequireOption;
typedef int (*QzRequirePluginFunc)(QzState* state, intptr_t version, intptr_t revision, intptr_t reserved,
                                   const QzAdapterTag* tags);

/* Command hooks (T1 slots 21-26). A hooked native function is offered to
 * the first enabled record that lists it: its call function answers what
 * the native function would (a result count, or an error code). Errors
 * raised while the call function runs go to the error function when there
 * is one. */
struct QzCommandHook;
typedef int (*QzHookCallFunc)(struct QzCommandHook* hook, QzState* state, QzCFunction native,
                              intptr_t userData);
typedef void (*QzHookErrorFunc)(struct QzCommandHook* hook, QzState* state, int code, intptr_t userData);
typedef struct QzHookNode {
  struct QzHookNode* next;
  QzCFunction function;
} QzHookNode;
typedef struct QzCommandHook {
  struct QzCommandHook* next;
  QzHookCallFunc call;
  QzHookErrorFunc error; /* may be null */
  QzHookNode* functions;
  intptr_t disabled;
  intptr_t userData;
} QzCommandHook;

/* T1, system services: the slots given by name here. */
enum {
  QZ_T1_ADDCOMMANDHOOK = 21,    /* (reserved, reserved, call, error, user data) -> hook or null */
  QZ_T1_REMOVECOMMANDHOOK = 22, /* (hook) */
  QZ_T1_HOOKCOMMAND = 23,       /* (hook, native) -> 1, or 0 without memory */
  QZ_T1_SETHOOKERROR = 24,      /* (hook, error function) */
  QZ_T1_GETHOOKERROR = 25,      /* (hook) -> error function */
  QZ_T1_DISABLEHOOK = 26        /* (hook, flag) */
};
typedef QzCommandHook* (*QzAddCommandHookFunc)(intptr_t reserved1, intptr_t reserved2, QzHookCallFunc call,
                                               QzHookErrorFunc error, intptr_t userData);
typedef void (*QzRemoveCommandHookFunc)(QzCommandHook* hook);
typedef int (*QzHookCommandFunc)(QzCommandHook* hook, QzCFunction native);
typedef void (*QzSetHookErrorFunc)(QzCommandHook* hook, QzHookErrorFunc error);
typedef QzHookErrorFunc (*QzGetHookErrorFunc)(QzCommandHook* hook);
typedef void (*QzDisableHookFunc)(QzCommandHook* hook, intptr_t flag);

/* T1, events and the rest of the system services given by name. Event
 * types a plug-in registers get numbers from 30 up; a script sets their
 * callbacks by name. */
enum {
  QZ_T1_REGISTEREVENTTYPELIST = 14, /* (const QzEventTypeEntry*) -> type, 0 refused */
  QZ_T1_POSTEVENT = 15,             /* (request, data): thread-safe; nothing while shutting down */
  QZ_T1_FREECALLBACKLIST = 18,      /* (list head) */
  QZ_T1_ADDFILETYPE = 19, /* (info, type, name, mime or null, extensions, format id, flags) -> 1 or 0 */
  QZ_T1_POSTEVENTWITHSTATE = 27, /* (state, request, data) -> 0 or an error code */
  QZ_T1_EVENTLOOPSTEP = 28,      /* (state) -> 0 or the error that ends the wait */
  QZ_T1_WAITEVENTS = 29,         /* (state, flags) */
  QZ_T1_DISABLEHOOKNODE = 34,    /* (node, flag) */
  QZ_T1_REMOVEHOOKNODE = 35,     /* (node) */
  QZ_T1_REGISTEREVENTTYPE = 36,  /* (name, kind, data, free function) -> type, 0 refused */
  QZ_T1_DELIVEREVENT = 46,       /* (state, type, payload) -> 0 or an error code */
  QZ_T1_SCRIPTPOSITION = 47,     /* (state, &command, &file) -> line (-1 unknown) */
  QZ_T1_EVENTTYPEBYNAME = 48,    /* (name, tags) -> type, -1 when none */
  QZ_T1_ERRORHANDLER = 50        /* (state, code) -> the handler's answer, or the code */
};
/* Tag of EventTypeByName: a pointer to a word that receives the type's
 * first data word. */
enum { QZ_EVENTTYPETAG_EXTRA = 1 };
/* A plug-in event type: kind 0 one data word, kind 1 three words and
 * payloads freed through freePayload once delivered. */
typedef struct QzEventTypeEntry {
  const char* name;
  intptr_t kind;
  const uintptr_t* data;
  void (*freePayload)(uintptr_t payload);
} QzEventTypeEntry;
typedef int (*QzRegisterEventTypeListFunc)(const QzEventTypeEntry* entry);
/* The requests of the post-event functions (T1 POSTEVENT and
 * POSTEVENTWITHSTATE) and the data each takes; every display record starts
 * with the display the request is for. A request above
 * QZ_POSTEVENT_LASTBUILTIN posts an event of that registered plug-in type
 * with `data` as its payload; other numbers do nothing. */
enum {
  QZ_POSTEVENT_QUIT = 0,       /* none: the quit request */
  QZ_POSTEVENT_CALL = 1,       /* {function(state, argument), argument}: run on the script thread */
  QZ_POSTEVENT_WAKE = 2,       /* none: wakes the event loop only */
  QZ_POSTEVENT_POINTER = 3,    /* {display, x, y, button 1-3 or 0 for a move, pressed} */
  QZ_POSTEVENT_KEY = 4,        /* {display, key code, pressed, qualifiers}; Alt+Return toggles full screen */
  QZ_POSTEVENT_CLOSE = 5,      /* {display} */
  QZ_POSTEVENT_SIZE = 6,       /* {display, width, height}: resizes the display */
  QZ_POSTEVENT_MOVE = 7,       /* {display, x, y} */
  QZ_POSTEVENT_VISIBILITY = 8, /* {display, shown}: shown again, it is redrawn */
  QZ_POSTEVENT_ACTIVE = 9,     /* {display, active} */
  QZ_POSTEVENT_CHARACTER = 10, /* {display, character} */
  QZ_POSTEVENT_DROP = 11,      /* {display, x, y, file list} */
  QZ_POSTEVENT_RAWKEY = 12,    /* {display, key code, pressed} */
  QZ_POSTEVENT_LASTBUILTIN = 29
};
typedef void (*QzPostEventFunc)(intptr_t request, void* data);
typedef int (*QzPostEventWithStateFunc)(QzState* state, intptr_t request, void* data);
typedef int (*QzEventLoopStepFunc)(QzState* state);
typedef int (*QzRegisterEventTypeFunc)(const char* name, intptr_t kind, const uintptr_t* data,
                                       void (*freePayload)(uintptr_t payload));
typedef int (*QzDeliverEventFunc)(QzState* state, intptr_t type, uintptr_t payload);
typedef intptr_t (*QzScriptPositionFunc)(QzState* state, const char** command, const char** file);
typedef intptr_t (*QzEventTypeByNameFunc)(const char* name, const QzAdapterTag* tags);
typedef int (*QzErrorHandlerFunc)(QzState* state, int code);

/* T1, the remaining system services. */
enum {
  QZ_T1_HOSTATTRIBUTES = 0,    /* (tags) -> tags served; QZ_HOSTATTR_* */
  QZ_T1_ERRORINFO = 13,        /* (state, code, buffer, size, &file, &line) -> buffer */
  QZ_T1_WAKEEVENTLOOP = 16,    /* () -> 0: thread-safe */
  QZ_T1_POLL = 20,             /* (state, QZ_POLL_*) -> 0 or the error of a refresh or pass */
  QZ_T1_RUNTIMERCALLBACK = 38, /* (state, handle) -> 0 or the callback's error */
  QZ_T1_SETTIMERADAPTER = 39,  /* (info, flags) -> 0 or an error code */
  /* (info, capability bit) -> 0; 1055 for a bit that has no loader list,
     1566 in an applet that declares a version before 6.0, 1000 */
  QZ_T1_ADDTOLOADERLIST = 43,
  QZ_T1_REMOVEFROMLOADERLIST = 44, /* (info, capability bit) */
  QZ_T1_SETLOADERFLAGS = 45        /* (info, capability bit, flags) -> 0 */
};
/* Tags of the host attribute query. Every value is the address of the word
 * that receives the answer, except for QZ_HOSTATTR_SETRUNTIME, whose value
 * is the address of one {tag, value} pair handed to the runtime attributes,
 * QZ_HOSTATTR_SUSPENDEVENTS, whose value is the flag itself, and the host
 * words, whose value is the address of a QzHostWordRequest;
 * QZ_HOSTATTR_GETRUNTIME's value is the address of one {tag, address} pair
 * read from them. Tags not served (a NULL address among them) keep their
 * word and are not counted. */
enum {
  QZ_HOSTATTR_NONE = 25,  /* stores NULL */
  QZ_HOSTATTR_TITLE = 26, /* const char*: the applet's texts (UTF-8) */
  QZ_HOSTATTR_VERSION = 27,
  QZ_HOSTATTR_COPYRIGHT = 28,
  QZ_HOSTATTR_AUTHOR = 29,
  QZ_HOSTATTR_DESCRIPTION = 30,
  QZ_HOSTATTR_SETRUNTIME = 31,
  QZ_HOSTATTR_WORD32 = 32, /* plain host words: kept for plug-ins, */
  QZ_HOSTATTR_WORD33 = 33, /* nothing in the player reads them */
  QZ_HOSTATTR_WORD35 = 35,
  QZ_HOSTATTR_IDENTIFIER = 37,
  QZ_HOSTATTR_WORD38 = 38,
  QZ_HOSTATTR_SUSPENDEVENTS = 39,  /* non-zero: under a display adapter,
                                     CheckEvent and WaitEvent return at once */
  QZ_HOSTATTR_NOERRORHANDLER = 40, /* host word; non-zero: command errors are
                                      not handed to the script's error
                                      handler (RaiseOnError), they raise as
                                      without one; setting it also clears the
                                      recorded error context (the failing
                                      command's name and line) */
  QZ_HOSTATTR_WORD43 = 43,
  QZ_HOSTATTR_GETRUNTIME = 44,
  QZ_HOSTATTR_STATE = 45 /* QzState*: the script engine's state */
};
/* Run-time attribute tags a plug-in hands to QZ_HOSTATTR_SETRUNTIME and
 * QZ_HOSTATTR_GETRUNTIME. */
enum {
  QZ_RUNTIMEATTR_PROGRAMWATCH = 33 /* -1: programs started by Run are not
                                      watched: no record, no RunFinished
                                      callback, nothing left behind when they
                                      end; any other value (0 at start):
                                      watched by a program thread */
};
/* A host word read or set: with `set` non-zero the word takes `value`;
 * either way `value` receives what the word held before the call. The
 * words are process-wide, start at 0 and return to 0 when the plug-ins
 * unload. */
typedef struct QzHostWordRequest {
  intptr_t set;
  intptr_t value;
} QzHostWordRequest;
/* Modes of Poll: 2 runs the pending display refreshes first; then sound
 * channels and joysticks are polled; 1 then dispatches waiting events until
 * one script callback ran or none is left. */
enum { QZ_POLL_DISPATCH = 1, QZ_POLL_REFRESH = 2 };
typedef intptr_t (*QzHostAttributesFunc)(const QzAdapterTag* tags);
typedef char* (*QzErrorInfoFunc)(QzState* state, int code, char* buffer, size_t size, const char** file,
                                 int* line);
typedef int (*QzWakeEventLoopFunc)(void);
typedef int (*QzPollFunc)(QzState* state, intptr_t mode);
typedef int (*QzRunTimerCallbackFunc)(QzState* state, uintptr_t handle);
typedef int (*QzSetTimerAdapterFunc)(struct QzPluginInfo* info, uint32_t flags);
/* The timer adapter's operations are QzRegisterTimerFunc and
 * QzFreeTimerFunc (info words 172 and 173, above). */

/* The time record of T0's time slots: 12 words, word 0 its size (96), then
 * the broken-down time. localtime and gmtime each return a record of their
 * own, overwritten by the next call. */
typedef struct QzTimeRecord {
  intptr_t size; /* 96 */
  intptr_t seconds, minutes, hours, dayOfMonth, month, yearSince1900, dayOfWeek, dayOfYear, daylight;
  intptr_t utcOffset; /* seconds east of UTC */
  const char* zone;
} QzTimeRecord;

/* T2, the virtual file layer: the slots with records of their own. Files
 * and path locks are the host's handles (void* here). */
enum {
  QZ_T2_EXAMINELOCK = 12,      /* (lock, QzExamineRecord*) -> 1, 0 on failure */
  QZ_T2_NEXTENTRY = 15,        /* (lock, QzExamineRecord*) -> 1 while entries remain */
  QZ_T2_ATTRIBUTES = 24,       /* (name, QzFileAttributesRecord*, mode) -> 1, 0 when none */
  QZ_T2_EXAMINEFILE = 27,      /* (file, QzOpenFileRecord*, mode) -> 1, 0 on failure */
  QZ_T2_WRITEFILE = 28,        /* (name, bytes, length) -> 1 when all was written */
  QZ_T2_OPENLINKED = 29,       /* (linked name, QzLinkedFileRecord*) -> 1, 0 */
  QZ_T2_OPENWITHTAGS = 32,     /* (name, mode as slot 0, tags) -> file or null */
  QZ_T2_APPENDGLOBALTEXT = 33, /* (text) -> 1 with a copy kept until shutdown, 0 */
  QZ_T2_MAKELINKEDNAME = 34    /* (stored name, offset, size, container, buffer, size) -> 1, 0 */
};
/* Examining a path lock, or one entry of its directory scan. The name stays
 * valid until the next call on the lock. */
typedef struct QzExamineRecord {
  const char* name;
  intptr_t size;
  intptr_t directory;  /* 1 for a directory */
  intptr_t protection; /* bits: 1 user read, 2 user write, 8 user execute, ... */
  intptr_t modified;   /* seconds since 1970 */
} QzExamineRecord;
/* The attributes of a path. Mode bit 0x08 keeps the file adapters out. */
typedef struct QzFileAttributesRecord {
  intptr_t directory;
  intptr_t size;
  intptr_t protection;
  /* access, modification and status change: seconds, minutes, hours, day
   * of month, month 0-11, full year */
  intptr_t dates[3][6];
  char name[1024];
  char comment[80];
} QzFileAttributesRecord;
/* Examining an open file: with mode bit 1 the texts are allocated copies
 * (free each with T1 slot 12), else they are host buffers valid until the next
 * call. `path` is empty when the file has none (memory, adapters). */
typedef struct QzOpenFileRecord {
  intptr_t directory;
  intptr_t size;
  intptr_t protection;
  intptr_t modified;
  char* name;
  char* path;
} QzOpenFileRecord;
/* A file linked into the applet, opened for reading at its first byte. */
typedef struct QzLinkedFileRecord {
  void* file; /* close with slot 1 */
  intptr_t size;
  char storedName[256];
} QzLinkedFileRecord;
/* Tag of slot 32: the loader list (names separated by "|") of file adapters
 * that may serve the file. */
enum { QZ_OPENTAG_LOADERS = 1 };

/* T12, the plug-in list. GetPluginInfoList answers entries linked through
 * `next` in list order (null when none is loaded), freed by slot 1. */
typedef struct QzPluginListEntry {
  struct QzPluginListEntry* next;
  struct QzPluginInfo* info;
} QzPluginListEntry;
typedef struct QzPluginListTable {
  /* 0 */ QzPluginListEntry* (*GetPluginInfoList)(void);
  /* 1 */ void (*FreePluginInfoList)(QzPluginListEntry* list);
  /* 2 */ void (*SetPluginDisabled)(struct QzPluginInfo* info, intptr_t flag);
  /* 3 */ void (*SetPluginUserData)(struct QzPluginInfo* info, intptr_t word);
  /* 4 */ intptr_t (*GetPluginUserData)(struct QzPluginInfo* info);
} QzPluginListTable;

/* T13, encoders and digests. */
typedef struct QzCodecTable {
  /* 0 */ char* (*Base64Encode)(const void* bytes, intptr_t length);             /* free with T0 free */
  /* 1 */ int (*Base64Decode)(const char* text, void** bytes, intptr_t* length); /* 1 on success */
  /* 2 */ uint32_t (*Crc32)(const void* bytes, intptr_t length); /* 0xFFFFFFFF for length < 1 */
  /* 3 */ void (*MD5HexString)(const void* bytes, intptr_t length, char* out33);
} QzCodecTable;

/* T14, UTF-8 and Unicode characters. */
typedef struct QzTextTable {
  /*  0 */ intptr_t (*Utf8Check)(const char* text, intptr_t length); /* -1 invalid, else characters */
  /*  1 */ int (*StrCollateCompare)(const char* a, const char* b);
  /*  2 */ int (*StrCollateCompareN)(const char* a, const char* b, intptr_t n);
  /*  3 */ uint32_t (*UcToLower)(uint32_t c);
  /*  4 */ uint32_t (*UcToUpper)(uint32_t c);
  /*  5 */ int (*UcIsAlnum)(uint32_t c);
  /*  6 */ int (*UcIsAlpha)(uint32_t c);
  /*  7 */ int (*UcIsControl)(uint32_t c);
  /*  8 */ int (*UcIsDigit)(uint32_t c);
  /*  9 */ int (*UcIsGraph)(uint32_t c);
  /* 10 */ int (*UcIsLower)(uint32_t c);
  /* 11 */ int (*UcIsPrint)(uint32_t c);
  /* 12 */ int (*UcIsPunct)(uint32_t c);
  /* 13 */ int (*UcIsSpace)(uint32_t c);
  /* 14 */ int (*UcIsXDigit)(uint32_t c);
  /* 15 */ int (*UcIsUpper)(uint32_t c);
  /* 16 */ int (*Utf8Validate)(const char* text);
  /* 17 */ intptr_t (*Utf8CharOffset)(const char* text, intptr_t n);
  /* 18 */ intptr_t (*Utf8CharCount)(const char* text, intptr_t bytes);
  /* 19 */ uint32_t (*Utf8NextChar)(const char* text, intptr_t* index);
  /* 20 */ int (*Utf8EncodeChar)(char* buffer, uint32_t c);
} QzTextTable;

/* T15, locale. */
typedef struct QzLocaleTable {
  /* 0 */ int (*LanguageFromEnv)(void);
  /* 1 */ int (*CountryFromEnv)(void);
  /* 2 */ int (*GetUTCOffset)(int* daylight); /* minutes */
} QzLocaleTable;

/* T3, bitmaps, brushes, displays and drawing. Script thread only.
 *
 * Images (slots 0-3): ImageSize answers 1 with the size of an image file;
 * LoadImage decodes one with the built-in loaders into width x height
 * words, top row first. Tag QZ_IMAGETAG_RAW non-zero keeps the words as
 * decoded (0xAARRGGBB); otherwise red and blue are swapped in every word
 * (the bytes in memory read R, G, B, A) and an image without alpha gets
 * 255 in its top byte. A null answer is a failure.
 *
 * Brushes (slots 4-7, 12, 29, 30) are named by the record T8's
 * GetObjectIDArg fills. LockBrush holds the brush (the script cannot free
 * or change it) until UnlockBrush; it answers null for a missing, vector or
 * (with QZ_BRUSHLOCK_WRITE) locked brush. ReadBrushARGB answers the brush
 * as 0xAARRGGBB words (alpha from its alpha plane, else 255 where its mask
 * is set and 0 where clear, else 255); free them with slot 7.
 * CreateBrushFromARGB replaces a brush of that number (an automatic ID,
 * both halves 0, is written back) and answers 0 or an error code; with
 * `useAlpha` the top bytes become its alpha plane; a loader handle (from
 * NewLoaderHandle) is taken over by the brush on success.
 *
 * Bitmaps (slots 16, 17, 25-28): a bitmap is the `bitmap` word of a brush
 * lock. LockBitmap answers a lock (0: refused); tag QZ_LOCKTAG_WRITE
 * non-zero locks for writing. ReadBitmapARGB answers width x height words
 * (parts outside the bitmap read 0), freed with slot 7.
 *
 * Drawing into a pixel buffer (slots 21-24, 31): the target is named by the
 * tag list: QZ_DRAWTAG_TARGET the buffer (nothing is drawn without it),
 * QZ_DRAWTAG_FORMAT its PixelFormat (default 10), QZ_DRAWTAG_WIDTH and
 * QZ_DRAWTAG_HEIGHT its size (drawing is clipped to it; nothing is drawn
 * without both), QZ_DRAWTAG_ROWLENGTH its row length in pixels (default the
 * width). Colours are 0xRRGGBB. The slots answer 1 when they drew, else 0.
 * FillPolygon takes `count` (x, y) pairs and fills the polygon they close.
 * RawBlit copies a rectangle between two buffers of one pixel size (2, 3
 * or 4 bytes), row lengths in pixels, the rectangle already inside both.
 *
 * Displays (slots 8-11, 18-20): DisplayOf answers the display (the host's
 * record, for AddDisplayHook, FeedInput and GetDisplayAttributes) of an ID
 * with its size and native window handle, null for an unknown display.
 * AddDisplayHook attaches a satellite (see "Display satellites" above),
 * RemoveDisplayHook detaches it, RefreshSatelliteDisplay refreshes the
 * display the satellite is attached to, FeedInput feeds it input
 * (QZ_SATINPUT_*), RefreshDisplayByHandle refreshes the display with that
 * native window handle.
 * GetDisplayAttributes answers the tags it served ({tag, out value}: 1
 * width, 2 height, 3 and 4 the picture's width and height, 5 the window
 * style word, 6 and 7 the scale size, 8 the smooth-scale flag, 9 a screen
 * mode is active), -1 for an unknown display. Slots 14 and 15 are not
 * served (they answer 0). */
typedef struct QzLoadedImage QzLoadedImage;
enum { QZ_IMAGETAG_RAW = 1 };
enum { QZ_BRUSHLOCK_WRITE = 1 };
enum { QZ_LOCKTAG_WRITE = 1 };
enum {
  QZ_DRAWTAG_FORMAT = 1,
  QZ_DRAWTAG_TARGET = 2,
  QZ_DRAWTAG_ROWLENGTH = 3,
  QZ_DRAWTAG_WIDTH = 4,
  QZ_DRAWTAG_HEIGHT = 5
};
/* What LockBrush fills in (ten words). */
typedef struct QzBrushLockRecord {
  void* bitmap; /* the colour bitmap, for the bitmap slots */
  void* pixels;
  intptr_t rowLength; /* pixels */
  intptr_t format;    /* PixelFormat */
  intptr_t width, height;
  void* mask;          /* 1-bit rows, or null */
  intptr_t maskPitch;  /* bytes */
  void* alpha;         /* 8-bit rows, or null */
  intptr_t alphaPitch; /* bytes */
} QzBrushLockRecord;
/* What LockBitmap fills in (six words). */
typedef struct QzBitmapLockRecord {
  void* pixels;
  intptr_t rowLength; /* pixels */
  intptr_t format;    /* PixelFormat */
  intptr_t bytesPerPixel;
  intptr_t width, height;
} QzBitmapLockRecord;
typedef struct QzDrawingTable {
  /*  0 */ int (*ImageSize)(const char* file, intptr_t* width, intptr_t* height, intptr_t* hasAlpha);
  /*  1 */ QzLoadedImage* (*LoadImage)(const char* file, const QzAdapterTag* tags, intptr_t* width,
                                       intptr_t* height, intptr_t* hasAlpha);
  /*  2 */ uint32_t* (*ImagePixels)(QzLoadedImage* image);
  /*  3 */ void (*FreeImage)(QzLoadedImage* image);
  /*  4 */ void* (*LockBrush)(const QzObjectIDArg* brush, intptr_t flags, QzBrushLockRecord* out);
  /*  5 */ void (*UnlockBrush)(void* lock);
  /*  6 */ uint32_t* (*ReadBrushARGB)(const QzObjectIDArg* brush, intptr_t* width, intptr_t* height);
  /*  7 */ void (*FreePixels)(void* pixels);
  /*  8 */ QzDisplaySatellite* (*AddDisplayHook)(void* display, QzSatelliteCallback callback, void* userdata,
                                                 QzAdapterTag* tags, uint32_t kind);
  /*  9 */ void (*RemoveDisplayHook)(QzDisplaySatellite* satellite);
  /* 10 */ int (*RefreshSatelliteDisplay)(QzDisplaySatellite* satellite);
  /* 11 */ int (*FeedInput)(void* display, QzDisplaySatellite* satellite, int32_t code, int32_t value1,
                            int32_t value2, int32_t value3);
  /* 12 */ int (*CreateBrushFromARGB)(QzObjectIDArg* brush, const uint32_t* argb, intptr_t width,
                                      intptr_t height, intptr_t useAlpha, void* loaderHandle);
  /* 13 */ int (*SetDisplayAdapter)(struct QzPluginInfo* plugin, uint32_t flags, const QzAdapterTag* tags);
  /* 14 */ QzPluginFunc unserved14;
  /* 15 */ QzPluginFunc unserved15;
  /* 16 */ intptr_t (*LockBitmap)(void* bitmap, const QzAdapterTag* tags, QzBitmapLockRecord* out);
  /* 17 */ void (*UnlockBitmap)(intptr_t lock);
  /* 18 */ int (*GetDisplayAttributes)(void* display, QzAdapterTag* tags);
  /* 19 */ int (*RefreshDisplayByHandle)(void* handle); /* 0, or 1344 when no display has it */
  /* 20 */ void* (*DisplayOf)(const QzObjectIDArg* display, intptr_t* width, intptr_t* height, void** handle);
  /* 21 */ void (*RawBlit)(const void* src, intptr_t sx, intptr_t sy, intptr_t srcRowLength, void* dst,
                           intptr_t dx, intptr_t dy, intptr_t dstRowLength, intptr_t width, intptr_t height,
                           intptr_t bytesPerPixel);
  /* 22 */ int (*FillRect)(intptr_t x, intptr_t y, intptr_t width, intptr_t height, uint32_t color,
                           const QzAdapterTag* tags);
  /* 23 */ int (*WritePixel)(intptr_t x, intptr_t y, uint32_t color, const QzAdapterTag* tags);
  /* 24 */ int (*DrawLine)(intptr_t x1, intptr_t y1, intptr_t x2, intptr_t y2, uint32_t color,
                           const QzAdapterTag* tags);
  /* 25 */ uint32_t* (*ReadBitmapARGB)(void* bitmap, intptr_t x, intptr_t y, intptr_t width, intptr_t height);
  /* 26 */ int (*GetBitmapDimension)(void* bitmap, intptr_t* width, intptr_t* height); /* 1, or 0 */
  /* 27 */ uint32_t (*ColorToPixel)(uint32_t color, int32_t format, int keepAlpha);
  /* 28 */ uint32_t (*PixelToColor)(uint32_t pixel, int32_t format, int keepAlpha);
  /* 29 */ int (*FreeBrush)(const QzObjectIDArg* brush);           /* 0 or an error code */
  /* 30 */ int (*BrushOfBitmap)(void* bitmap, QzObjectIDArg* out); /* 1 found, 0 none */
  /* 31 */ int (*FillPolygon)(const int32_t* points, intptr_t count, uint32_t color,
                              const QzAdapterTag* tags);
} QzDrawingTable;
QZ_PLUGIN_ASSERT(drawing_table_is_32_slots, sizeof(QzDrawingTable) == QZ_T3_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(brush_lock_record_is_10_words, sizeof(QzBrushLockRecord) == 10 * sizeof(void*));
QZ_PLUGIN_ASSERT(bitmap_lock_record_is_6_words, sizeof(QzBitmapLockRecord) == 6 * sizeof(void*));

/* T4, sound. OpenSamplePCM lends a sample's PCM data to the plug-in: with
 * noCopy the sample's own bytes (read them only), else a copy that
 * CloseSamplePCM hands back to the sample as its new data. It answers null
 * for a missing or playing sample or without memory. The sample is named by
 * the record T8's GetObjectIDArg fills. */
typedef struct QzSamplePCMRecord {
  void* data;
  intptr_t size; /* bytes */
  intptr_t frames;
  intptr_t channels; /* 1 or 2 */
  intptr_t bits;     /* 8 or 16 */
  intptr_t rate;
  intptr_t flags; /* bit 0: 16-bit big-endian, bit 1: signed */
} QzSamplePCMRecord;
typedef struct QzSoundTable {
  /* 0 */ void* (*OpenSamplePCM)(const QzObjectIDArg* sample, intptr_t noCopy, QzSamplePCMRecord* out);
  /* 1 */ void (*CloseSamplePCM)(void* request);
  /* 2 */ int (*SetAudioAdapter)(struct QzPluginInfo* plugin, uint32_t flags, const QzAdapterTag* tags);
} QzSoundTable;

/* T5, requesters. Buttons are separated by '|' ("OK|Cancel"); MessageBox
 * answers the button chosen, counted 1, 2, ... from the left with the
 * rightmost 0. FileRequest (mode 0 load, 2 save; a null pattern means "#?")
 * and PathRequest write the chosen path into `buffer` and answer 1, or 0
 * when cancelled or when it does not fit. SetRequesterAdapter installs the
 * plug-in's requester operations (info words 174-181): 0 or an error code. */
typedef struct QzRequesterTable {
  /* 0 */ int (*MessageBox)(const char* title, const char* body, const char* buttons);
  /* 1 */ int (*FileRequest)(const char* title, const char* pattern, intptr_t mode, char* buffer,
                             intptr_t size);
  /* 2 */ int (*PathRequest)(const char* title, char* buffer, intptr_t size);
  /* 3 */ int (*SetRequesterAdapter)(struct QzPluginInfo* plugin, uint32_t flags);
} QzRequesterTable;

/* T6, the installed fonts: one block (free it with T1 slot 12) of nodes
 * linked through `next`, null when none is found. */
typedef struct QzFontListNode {
  struct QzFontListNode* next;
  const char* name; /* "Family Style", or the family alone */
  const char* family;
  const char* path;
  intptr_t bitmap; /* 1 for a bitmap font */
} QzFontListNode;
typedef struct QzFontListTable {
  /* 0 */ QzFontListNode* (*GetFontList)(void);
} QzFontListTable;

/* T7, the font engine (FreeType 2), by slot: 0 FT_Init_FreeType,
 * 1 FT_Done_FreeType, 2 FT_New_Memory_Face, 3 FT_Open_Face, 4 FT_Done_Face,
 * 5 FT_Set_Char_Size, 6 FT_Set_Pixel_Sizes, 7 FT_Set_Transform,
 * 8 FT_Select_Charmap, 9 FT_Get_Char_Index, 10 FT_Load_Glyph,
 * 11 FT_Load_Char, 12 FT_Render_Glyph, 13 FT_Get_Kerning, 14 FT_Get_Glyph,
 * 15 FT_Glyph_Copy, 16 FT_Done_Glyph, 17 FT_Glyph_To_Bitmap,
 * 18 FT_Glyph_Get_CBox, 19 FT_Outline_Embolden, 20 FT_Bitmap_Embolden,
 * 21 the host's own FreeType library handle (void* (void), started on first
 * use; null when FreeType cannot start), 22 FT_Outline_New,
 * 23 FT_Outline_Done, 24 FT_Outline_Transform, 25 FT_Outline_Translate,
 * 26 FT_Outline_Get_BBox, 27 FT_Outline_Get_CBox, 28 FT_Outline_Render,
 * 29 FT_Outline_Get_Bitmap, 30 FT_Stroker_New, 31 FT_Stroker_Set,
 * 32 FT_Stroker_Done, 33 FT_Stroker_ParseOutline, 34 FT_Stroker_GetCounts,
 * 35 FT_Stroker_Export, 36 FT_Glyph_Stroke, 37 FT_MulFix. */
enum { QZ_T7_HOST_LIBRARY = 21 };

/* T11, libjpeg (the installed library's own structs and version), by slot:
 * 0 jpeg_std_error, 1 jpeg_CreateDecompress, 2 jpeg_destroy_decompress,
 * 3 jpeg_stdio_src, 4 jpeg_mem_src, 5 jpeg_read_header,
 * 6 jpeg_start_decompress, 7 jpeg_read_scanlines, 8 jpeg_finish_decompress,
 * 9 jpeg_abort_decompress, 10 jpeg_CreateCompress, 11 jpeg_destroy_compress,
 * 12 jpeg_stdio_dest, 13 jpeg_mem_dest, 14 jpeg_set_defaults,
 * 15 jpeg_set_quality, 16 jpeg_set_colorspace, 17 jpeg_start_compress,
 * 18 jpeg_write_scanlines, 19 jpeg_finish_compress, 20 jpeg_abort_compress,
 * 21 the host's decoder: int (const void* data, intptr_t size, int32_t*
 * width, int32_t* height, uint32_t** argb) decodes a JPEG in memory into
 * 0xAARRGGBB pixels (free with T1 slot 12) and answers 0 or an error code,
 * 22 jpeg_resync_to_restart, 23 jpeg_save_markers, 24 jpeg_write_marker. */
enum { QZ_T11_HOST_DECODE = 21 };

/* T9, the built-in TrueType faces: pointer and size, three times. */
typedef struct QzFontDataTable {
  const unsigned char* sans;
  intptr_t sansSize;
  const unsigned char* mono;
  intptr_t monoSize;
  const unsigned char* serif;
  intptr_t serifSize;
} QzFontDataTable;

QZ_PLUGIN_ASSERT(engine_table_is_78_slots, sizeof(QzEngineTable) == QZ_T8_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(sound_table_is_3_slots, sizeof(QzSoundTable) == QZ_T4_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(requester_table_is_4_slots, sizeof(QzRequesterTable) == QZ_T5_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(font_list_table_is_1_slot, sizeof(QzFontListTable) == QZ_T6_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(sample_pcm_record_is_7_words, sizeof(QzSamplePCMRecord) == 7 * sizeof(void*));
QZ_PLUGIN_ASSERT(font_list_node_is_5_words, sizeof(QzFontListNode) == 5 * sizeof(void*));
QZ_PLUGIN_ASSERT(list_table_is_5_slots, sizeof(QzPluginListTable) == QZ_T12_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(codec_table_is_4_slots, sizeof(QzCodecTable) == QZ_T13_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(text_table_is_21_slots, sizeof(QzTextTable) == QZ_T14_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(locale_table_is_3_slots, sizeof(QzLocaleTable) == QZ_T15_SLOTS * sizeof(void*));
QZ_PLUGIN_ASSERT(font_data_is_6_words, sizeof(QzFontDataTable) == QZ_T9_WORDS * sizeof(void*));
QZ_PLUGIN_ASSERT(command_row_is_16_bytes, sizeof(QzCommandRow) == 16);
QZ_PLUGIN_ASSERT(constant_row_is_24_bytes, sizeof(QzConstantRow) == 24);
QZ_PLUGIN_ASSERT(list_entry_is_16_bytes, sizeof(QzPluginListEntry) == 16);
QZ_PLUGIN_ASSERT(saver_record_is_3_words, sizeof(QzSaverRecord) == 3 * sizeof(void*));
QZ_PLUGIN_ASSERT(sample_save_request_is_8_words, sizeof(QzSampleSaveRequest) == 8 * sizeof(void*));
QZ_PLUGIN_ASSERT(image_save_request_is_11_words, sizeof(QzImageSaveRequest) == 11 * sizeof(void*));
QZ_PLUGIN_ASSERT(image_save_format_is_7, offsetof(QzImageSaveRequest, format) == 7 * sizeof(void*));
QZ_PLUGIN_ASSERT(time_record_is_12_words, sizeof(QzTimeRecord) == 12 * sizeof(void*));
QZ_PLUGIN_ASSERT(examine_record_is_5_words, sizeof(QzExamineRecord) == 5 * sizeof(void*));
QZ_PLUGIN_ASSERT(examine_directory_is_word_2, offsetof(QzExamineRecord, directory) == 2 * sizeof(void*));
QZ_PLUGIN_ASSERT(open_file_record_is_6_words, sizeof(QzOpenFileRecord) == 6 * sizeof(void*));
QZ_PLUGIN_ASSERT(hook_record_is_6_words, sizeof(QzCommandHook) == 6 * sizeof(void*));
QZ_PLUGIN_ASSERT(raise_is_slot_44, offsetof(QzEngineTable, RaiseError) == 44 * sizeof(void*));
QZ_PLUGIN_ASSERT(object_id_is_slot_56, offsetof(QzEngineTable, GetObjectIDArg) == 56 * sizeof(void*));

typedef struct QzPluginRecord {
  struct QzPluginRecord* next; /* the host's list of loaded plug-ins */
  const char* name;            /* the plug-in's own name */
  uint32_t capabilities;       /* QZ_PLUGINCAPS_* bits */
  uint32_t callKind;           /* QZ_ADAPTERCALL_* */
  uint32_t disabled;
  uint32_t flags;
  /* Bound display-adapter operations and the words SetDisplayAdapter fills
   * (flags, drawing capabilities, extra word, pixel format). */
  QzDisplayAdapter displayAdapter;
  /* A loaded ".qzp" file: its info block and the dynamic loader's handle
   * (both null for a plug-in installed in-process). */
  QzPluginInfo* info;
  void* library;
} QzPluginRecord;

/* Installs `plugin` as the display adapter: 0, ERR_OLDAPPLET (1566),
 * ERR_WRONGUSAGE (1055) or ERR_SETADAPTER (1518). `tags` may be null. */
typedef int (*QzSetDisplayAdapterFunc)(QzPluginRecord* plugin, uint32_t flags, const QzAdapterTag* tags);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_PLUGINS_QUAZELITE_PLUGIN_H */
