/* Preloaded into the player: a server without the keyboard extension's
 * detectable repeat. The request is never sent, so the server goes on
 * reporting each repeat of a held key as a release and a press with one
 * time stamp, and the player has to pair them away itself. */
#include <X11/XKBlib.h>

Bool XkbSetDetectableAutoRepeat(Display* display, Bool detectable, Bool* supported) {
  (void)display;
  (void)detectable;
  if (supported) *supported = False;
  return False;
}
