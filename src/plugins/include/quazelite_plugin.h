/* The public plug-in interface: the record the host keeps for each loaded
 * plug-in (QzPluginRecord) with its capability word and call kind, and the
 * display adapter, the replaceable window-system back end a plug-in can
 * install. The host binds the 44 adapter operations by name when the plug-in
 * loads and keeps them in QzDisplayAdapterOps, in this fixed slot order;
 * every window, pointer, window-drawing, sleep, frame-wait, event-loop and
 * (with the matching flags) bitmap operation then goes to the adapter
 * instead of the built-in X11 code.
 *
 * A 64-bit C binary interface: plain C types, pointer-sized words where a
 * value may carry a pointer, the C calling convention everywhere. The header
 * stands alone (C99 or C++) and includes only the C library.
 */
#ifndef QZ_PLUGINS_QUAZELITE_PLUGIN_H
#define QZ_PLUGINS_QUAZELITE_PLUGIN_H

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

/* The callback AdapterMainLoop runs: performs the protected call of the
 * main chunk and answers its result. */
typedef int (*QzAdapterMainCallback)(void* state);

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
                            intptr_t reserved);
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

/* Capability bits of QzPluginRecord.capabilities. */
#define QZ_PLUGINCAPS_DISPLAYADAPTER   2048u
#define QZ_PLUGINCAPS_REQUESTERADAPTER 8192u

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
} QzPluginRecord;

/* Installs `plugin` as the display adapter: 0, ERR_OLDAPPLET (1566),
 * ERR_WRONGUSAGE (1055) or ERR_SETADAPTER (1518). `tags` may be null. */
typedef int (*QzSetDisplayAdapterFunc)(QzPluginRecord* plugin, uint32_t flags, const QzAdapterTag* tags);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_PLUGINS_QUAZELITE_PLUGIN_H */
