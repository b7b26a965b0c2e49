/*
 * Title and position go into the display's record first and then to its window, if it has one to
 * update, while hiding and showing ask the back end first and record the new state only on
 * success.
 */
#include "display/display_operations.h"

#include <cstdio>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_backend.h"
#include "display/display_object.h"
#include "display/display_placement.h"

namespace qz {

int SetDisplayTitle(Display* d, const char* title) {
  if (!d) return ERR_WRONGUSAGE;
  // A title longer than the field is cut to fit, and the window gets that cut copy.
  std::snprintf(d->title, sizeof d->title, "%s", title ? title : "");
  if (d->state != DISPSTATE_CLOSED) return Backend().ops.SetDisplayTitle(d->window, d->title);
  return 0;
}

int MoveDisplay(Display* d, std::int32_t x, std::int32_t y) {
  if (!d) return ERR_WRONGUSAGE;
  d->flags &= ~DISPF_MAXIMIZED;
  if (d->fullScreen) {
    // A full-screen window keeps covering its monitor: the position is the
    // one the display takes when it is a window again.
    d->windowedX = x;
    d->windowedY = y;
    return 0;
  }
  d->x = x;
  d->y = y;
  if (d->state != DISPSTATE_CLOSED) {
    // Special positions are resolved only while there is a window; a closed display keeps them as
    // given. The two zeros below leave the window's size alone.
    if (int err = ResolveDisplayPosition(d)) return err;
    return MoveDisplayWindow(d, 0, 0);
  }
  return 0;
}

int HideDisplay(Display* d) {
  if (!d || d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
  int err = Backend().ops.ShowHideDisplay(d->window, 0, 0);
  if (!err) d->state = DISPSTATE_MINIMIZED;
  return err;
}

int ShowDisplay(Display* d) {
  if (!d || d->state != DISPSTATE_MINIMIZED) return ERR_WRONGUSAGE;
  int err = Backend().ops.ShowHideDisplay(d->window, 1, 0);
  if (!err) d->state = DISPSTATE_OPEN;
  return err;
}

int ActivateDisplay(Display* d, bool flag) {
  // A minimised display is refused like a closed one; d must not be null.
  if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
  return Backend().ops.ActivateDisplay(d->window, flag ? 1 : 0);
}

}  // namespace qz
