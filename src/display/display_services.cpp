#include "display/display_services.h"

#include "base/error_codes.h"
#include "display/clipboard_image.h"
#include "display/display_backend.h"
#include "display/display_object.h"
#include "display/display_state.h"
#include "display/x11/x11_window.h"
#include "platform/x11/x11_clipboard.h"

namespace qz {

namespace {

bool BuiltinBackend() { return Backend().ext == &kX11BackendExt; }

// The handle an adapter gets for the display's window: the X window of a
// built-in window, the adapter's own handle otherwise; 0 while closed.
uintptr_t RequesterWindow(const Display* d) {
  if (d == nullptr || d->state == DISPSTATE_CLOSED || d->window == nullptr) return 0;
  if (!BuiltinBackend()) return reinterpret_cast<uintptr_t>(d->window);
  const DisplayWindow* w = WindowOf(d);
  return w->dpy ? static_cast<uintptr_t>(w->window) : 0;
}

bool Listed(const Display* display) {
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d))
    if (d == display) return true;
  return false;
}

// The clipboard of the first open built-in window.
int ClipboardOwner(ClipboardWindow** out) {
  *out = nullptr;
  if (!BuiltinBackend()) return ERR_CLIPOPEN;
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d)) {
    const DisplayWindow* w = d->state != DISPSTATE_CLOSED ? WindowOf(d) : nullptr;
    if (w && w->dpy && w->clipboard) {
      *out = w->clipboard;
      return 0;
    }
  }
  return ERR_CLIPOPEN;
}

}  // namespace

ModalRequester::ModalRequester()
    : display_(CurrentDisplay()), outer_(g_displayLib.modalRequester), window_(RequesterWindow(display_)) {
  g_displayLib.modalRequester = display_;
}

ModalRequester::~ModalRequester() {
  g_displayLib.modalRequester = outer_;
  // Input made on the windows while the dialog was up (a console prompt
  // leaves it all in the X connections; a dialog's last moments may too)
  // goes unseen.
  if (g_displayLib.requesterVm && Backend().ext->discardInput) {
    int error = 0;
    Backend().ext->discardInput(g_displayLib.requesterVm, &error);
  }
  // The dialog may have outlived the display (an adapter's requester can
  // run anything); only a display still listed is touched.
  if (display_ && Listed(display_)) ResetDisplayState(display_, InputReset::kPressesEnd);
}

bool HasModalRequester(const Display* display) {
  return display != nullptr && g_displayLib.modalRequester == display;
}

int OfferClipboardText(const char* text) {
  ClipboardWindow* cw = nullptr;
  if (int err = ClipboardOwner(&cw)) return err;
  return SetClipboardText(cw, text);
}

int OfferClipboardImage(const std::uint32_t* argb, int width, int height, bool withAlpha) {
  ClipboardWindow* cw = nullptr;
  if (int err = ClipboardOwner(&cw)) return err;
  return SetClipboardImage(cw, argb, width, height, withAlpha);
}

int ReadClipboardContents(bool peek, int* kind, std::vector<unsigned char>* data) {
  *kind = kClipNothing;
  ClipboardWindow* cw = nullptr;
  if (int err = ClipboardOwner(&cw)) return err;
  return ReadClipboard(cw, peek, kind, peek ? nullptr : data);
}

int GiveUpClipboard() {
  ClipboardWindow* cw = nullptr;
  if (int err = ClipboardOwner(&cw)) return err;
  return ClearClipboardData(cw);
}

}  // namespace qz
