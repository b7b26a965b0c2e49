/* Display satellites: records that plug-ins attach to a display to mirror
 * what the display shows (a second screen, a stream, a recorder). Every
 * refreshed rectangle, rectangle fill, line, pixel, size change and frame
 * wait of the display is handed to each attached satellite, and a satellite
 * may feed input back into the display, refresh it or ask for a new size.
 *
 * The records, codes and tags are the binary interface shared with plug-ins
 * (the public plug-in header); plug-ins reach the host calls below through
 * their host table T3. No exception crosses it: the host calls are noexcept
 * and report numeric codes. The host calls run on the script thread, except
 * the input feed, which any thread may call.
 */
#ifndef QZ_DISPLAY_DISPLAY_SATELLITES_H
#define QZ_DISPLAY_DISPLAY_SATELLITES_H

#include <stdint.h>

#include "display/display_adapter.h"  // the public plug-in header: the satellite records

#ifdef __cplusplus
#define QZ_SAT_NOEXCEPT noexcept
extern "C" {
#else
#define QZ_SAT_NOEXCEPT
#endif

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
