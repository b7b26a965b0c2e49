// Xlib's private header is kept to this file: it defines macros (min, max)
// that break the standard headers included after it.
#include "display/x11/x_property32.h"

#include <X11/Xlibint.h>
#include <X11/Xproto.h>

namespace qz {

void ChangeProperty32(::Display* dpy, Window window, Atom property, Atom type, int mode,
                      const uint32_t* words, std::size_t count) {
  // The request as XChangeProperty builds it, with the data written as it
  // stands: a format-32 request carries 32-bit words in the client's byte
  // order.
  xChangePropertyReq* req;
  LockDisplay(dpy);
  GetReq(ChangeProperty, req);
  req->window = static_cast<CARD32>(window);
  req->property = static_cast<CARD32>(property);
  req->type = static_cast<CARD32>(type);
  req->mode = static_cast<CARD8>(mode);
  req->format = 32;
  req->nUnits = static_cast<CARD32>(count);
  long units = static_cast<long>(count);
  SetReqLen(req, units, units);
  Data(dpy, reinterpret_cast<const char*>(words), units << 2);
  UnlockDisplay(dpy);
  SyncHandle();
}

}  // namespace qz
