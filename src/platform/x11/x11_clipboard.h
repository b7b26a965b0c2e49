// The CLIPBOARD selection and Xdnd file drops of one display window. The
// window offers and reads text ("UTF8_STRING", or "text/plain" when
// reading) and PNG images ("image/png"), large data in either direction
// through INCR; drops of "text/uri-list" become one drop event with the
// file names. Script thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz {

enum ClipboardKind : int { kClipNothing = 0, kClipText = 1, kClipImage = 2 };

// One outgoing INCR transfer: the requestor deletes the property, the next
// chunk follows, an empty chunk ends it. The transfer holds the bytes it
// sends, so a new offer or another owner does not cut it off; the
// requestor's event mask on this connection is given back at its end.
struct ClipboardIncrOut {
  Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const std::vector<unsigned char>> data;
  std::size_t offset;
  long savedMask;
};

struct ClipboardAtoms {
  Atom clipboard, targets, utf8, textPlain, png, incr, clipOut, atom;
  Atom xdndAware, xdndEnter, xdndPosition, xdndStatus, xdndLeave, xdndDrop, xdndFinished, xdndTypeList,
      xdndSelection, xdndActionCopy, uriList, primary;
};

struct ClipboardWindow {
  ::Display* dpy = nullptr;
  Window window = 0;
  void* owner = nullptr;  // the display events are posted for (opaque here)
  ClipboardAtoms atoms{};

  // Offer.
  int offerKind = kClipNothing;
  std::shared_ptr<const std::vector<unsigned char>> offer;
  std::vector<ClipboardIncrOut> outgoing;

  // Transfer being read.
  bool active = false;
  bool peek = false;
  Atom target = 0;
  int error = 0;
  bool incremental = false;
  std::vector<unsigned char> incoming;
  std::vector<unsigned char> received;

  // Drop.
  Atom dropType = 0;
  Window dropSource = 0;
  bool dropHandler = false;  // the display has a drop handler
  int xfixesEventBase = -1;  // owner-change notifications, -1 when off
};

// Posts a drop or clipboard-change event for a window's owner: the event
// queue's post, which the layer above installs. 1 when the event was
// queued (the payload then belongs to the queue).
using ClipboardEventPost = int (*)(void* owner, int type, std::uint32_t x, std::uint32_t y,
                                   std::uint32_t argument, std::uintptr_t payload);
void SetClipboardEventPost(ClipboardEventPost post);

// The atoms ClipboardAttach interns; a window's set-up may ask for them in
// its own batch first so that the attach finds them known.
constexpr int kClipboardAtomCount = 20;
extern const char* const kClipboardAtomNames[kClipboardAtomCount];

// Interns the atoms, marks the window XdndAware (version 5) and adds
// property-change events to `eventMask`, the events the window selects
// already (the caller knows them; asking the server is a round trip).
void ClipboardAttach(ClipboardWindow* cw, ::Display* dpy, Window window, void* owner, long eventMask);
// Drops the offer and every outgoing transfer (window closing).
void ClipboardDetach(ClipboardWindow* cw);

// Takes the selection and offers `bytes` of `kind` (text must be UTF-8).
// 0, or ERR_CLIPOPEN when the selection could not be taken.
int SetClipboardOffer(ClipboardWindow* cw, int kind, const void* bytes, std::size_t length);
// Text in the script's encoding (converted to UTF-8 in ISO-8859-1 mode).
int SetClipboardText(ClipboardWindow* cw, const char* text);
// Gives up the offer. 0 or ERR_CLIPOPEN.
int ClearClipboardData(ClipboardWindow* cw);
void DropClipboardOffer(ClipboardWindow* cw);

// Reads the clipboard: *kind 1 text, 2 image, 0 nothing usable; the bytes
// go to *data (text: converted to the script's encoding; "text/plain"
// unchanged; image: the PNG file). With peek nothing is transferred. Waits
// on the connection, never spinning; an owner silent for the time-out
// gives ERR_CLIPREAD.
int ReadClipboard(ClipboardWindow* cw, bool peek, int* kind, std::vector<unsigned char>* data);
// Inactivity time-out of a read in milliseconds (default 5000).
void SetClipboardTimeout(int milliseconds);

// Called for every event of the window's connection; true when it was a
// clipboard, selection or drop event and has been handled.
bool HandleClipboardEvent(ClipboardWindow* cw, XEvent* event);

// Asks XFixes for owner changes of CLIPBOARD (events become
// "ClipboardChange" events); false when XFixes is not bound.
bool WatchClipboardOwner(ClipboardWindow* cw);

// The file names of a text/uri-list: "file://" dropped at line starts,
// %XX decoded, CR dropped, LF ends a name; each name NUL-ended, one more NUL
// ends the list. Names are converted to ISO-8859-1 unless utf8.
std::string DecodeUriList(const unsigned char* bytes, std::size_t length, bool utf8);

// The largest property one request can carry; bigger offers go by INCR.
std::size_t ClipboardChunkLimit(::Display* dpy);

}  // namespace qz
