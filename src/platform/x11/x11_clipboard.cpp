/*
 * Offers, serves and reads the X CLIPBOARD selection for a window and takes files dropped on it,
 * with the state of all this kept in the ClipboardWindow handed to each call. ClipboardAttach
 * comes first, since the rest compares against the atoms it interns. An offer takes the
 * selection's ownership and keeps its bytes in a shared buffer, from which HandleClipboardEvent
 * answers requests in one property or in INCR parts. ReadClipboard asks for the target list, then
 * for the data, and runs its own loop over the same HandleClipboardEvent, so a window can even
 * read its own offer. A drop travels through Xdnd client messages and ends as a posted event.
 */
#include "platform/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/error_codes.h"
#include "base/event_types.h"
#include "base/memory.h"
#include "platform/linux/text_encoding.h"
#include "platform/optlibs/optional_libraries.h"

namespace qz {

namespace {

ClipboardEventPost g_post = nullptr;

// Returns 0 while no hook is installed. FinishDrop takes only 1 as "payload handed over", so
// without a hook it keeps its buffer and frees it.
int Post(void* owner, int type, std::uint32_t x, std::uint32_t y, std::uint32_t argument,
         std::uintptr_t payload) {
  return g_post != nullptr ? g_post(owner, type, x, y, argument, payload) : 0;
}

// The longest silence ReadClipboard accepts, in milliseconds. It is counted from the last matching
// event, not from the start of the read.
int g_timeoutMs = 5000;

// Each byte from 0x80 up becomes two: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. Reading stops
// at the first NUL.
std::string Latin1ToUtf8(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x80) {
      out += static_cast<char>(*p);
    } else {
      out += static_cast<char>(0xC0 | (*p >> 6));
      out += static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

// Characters beyond ISO-8859-1 become "?".
std::string Utf8ToLatin1(const unsigned char* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte tells how many continuation bytes follow. A stray continuation byte
    // (0x80-0xBF) counts as 0 here and comes out as "?" through the `extra > 0` test below.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
    // bytes. C3 A9 starts with 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = c & (0x3F >> extra);
    std::size_t j = 1;
    for (; j <= static_cast<std::size_t>(extra) && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j)
      cp = (cp << 6) | (p[i + j] & 0x3F);
    out += cp <= 0xFF && extra > 0 ? static_cast<char>(cp) : '?';
    // j is at least 1, so the loop always advances. A whole sequence is stepped over at once: E2
    // 82 AC (0x20AC) leaves a single "?".
    i += j;
  }
  return out;
}

Atom OfferType(const ClipboardWindow* cw) {
  if (cw->offerKind == kClipText) return cw->atoms.utf8;
  if (cw->offerKind == kClipImage) return cw->atoms.png;
  return None;
}

// Reads a property whole. *incr is set for an "INCR" type when checkIncr.
// False when there is no data.
bool ReadProperty(ClipboardWindow* cw, Window window, Atom property, bool checkIncr, bool* incr,
                  std::vector<unsigned char>* out) {
  // Two requests: one of length zero that only learns the type and the size in bytes, then one for
  // the whole value. The property is left in place, because its deletion is a signal in the INCR
  // protocol and the caller has to choose the moment.
  Atom type;
  int format;
  unsigned long items, remaining;
  unsigned char* data = nullptr;
  if (incr) *incr = false;
  out->clear();
  if (XGetWindowProperty(cw->dpy, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                         &remaining, &data) != Success)
    return false;
  if (data) XFree(data);
  data = nullptr;
  if (checkIncr && type == cw->atoms.incr) {
    *incr = true;
    return true;
  }
  // A property that exists but holds no bytes also counts as no data; ContinueClipboardTransfer
  // recognizes the empty part that ends an INCR transfer by this.
  if (type == None || remaining == 0) return false;
  // The length is given in 32-bit units, rounded up: 10 bytes ask for (10 + 3) / 4 = 3 units.
  if (XGetWindowProperty(cw->dpy, window, property, 0, static_cast<long>((remaining + 3) / 4), False,
                         AnyPropertyType, &type, &format, &items, &remaining, &data) != Success ||
      !data)
    return false;
  // Xlib hands out format 32 items as longs, whatever their size on the wire. With 8-byte longs, 3
  // atoms occupy 24 bytes, which is why the target list is later divided by sizeof(long).
  std::size_t bytes = items * static_cast<std::size_t>(format == 32 ? sizeof(long) : format / 8);
  out->assign(data, data + bytes);
  XFree(data);
  return true;
}

// Clearing `active` is what ends ReadClipboard's loop. `data` may be cw->incoming itself, so it is
// moved out before incoming is cleared.
void FinishTransfer(ClipboardWindow* cw, std::vector<unsigned char>&& data) {
  cw->received = std::move(data);
  cw->incoming.clear();
  cw->incremental = false;
  cw->active = false;
}

// One step of a read, chosen by its state: with no target yet the answer is the target list; with
// `incremental` set it is one more part; otherwise it is the data itself or the INCR announcement.
void ContinueClipboardTransfer(ClipboardWindow* cw) {
  const ClipboardAtoms& a = cw->atoms;
  std::vector<unsigned char> data;
  if (cw->target == 0) {
    // An owner whose target list cannot be read ends the read without an error; ReadClipboard then
    // reports kClipNothing.
    if (!ReadProperty(cw, cw->window, a.clipOut, false, nullptr, &data)) {
      cw->active = false;
      return;
    }
    XDeleteProperty(cw->dpy, cw->window, a.clipOut);
    std::size_t n = data.size() / sizeof(long);
    const long* atoms = reinterpret_cast<const long*>(data.data());
    auto offered = [&](Atom t) {
      for (std::size_t i = 0; i < n; ++i)
        if (static_cast<Atom>(atoms[i]) == t) return true;
      return false;
    };
    // Text wins over an image when both are offered, and UTF8_STRING over text/plain, whose bytes
    // ReadClipboard passes on unconverted.
    Atom chosen = offered(a.utf8)        ? a.utf8
                  : offered(a.textPlain) ? a.textPlain
                  : offered(a.png)       ? a.png
                                         : None;
    if (chosen == None) {
      cw->active = false;
      return;
    }
    cw->target = chosen;
    // A peek needs only the type: ReadClipboard derives the kind from `target`, and no data is
    // requested.
    if (cw->peek) {
      cw->active = false;
      return;
    }
    // The data comes back in the same property as the target list, which is why that was deleted
    // above.
    XConvertSelection(cw->dpy, a.clipboard, chosen, a.clipOut, cw->window, CurrentTime);
    XFlush(cw->dpy);
    return;
  }
  if (cw->incremental) {
    bool got = ReadProperty(cw, cw->window, a.clipOut, false, nullptr, &data);
    // The deletion asks the owner for the next part, so it must follow the reading of this one.
    // The flush matters: the owner waits for it before sending more.
    XDeleteProperty(cw->dpy, cw->window, a.clipOut);
    XFlush(cw->dpy);
    if (got && !data.empty()) {
      cw->incoming.insert(cw->incoming.end(), data.begin(), data.end());
      return;
    }
    FinishTransfer(cw, std::move(cw->incoming));
    return;
  }
  bool incr = false;
  if (!ReadProperty(cw, cw->window, a.clipOut, true, &incr, &data)) {
    cw->error = ERR_CLIPREAD;
    cw->active = false;
    return;
  }
  if (incr) {
    cw->incremental = true;
    cw->incoming.clear();
    // Deleting the announcement starts the flow. From here the parts are reported by
    // PropertyNotify events, no longer by SelectionNotify.
    XDeleteProperty(cw->dpy, cw->window, a.clipOut);
    XFlush(cw->dpy);
    return;
  }
  XDeleteProperty(cw->dpy, cw->window, a.clipOut);
  FinishTransfer(cw, std::move(data));
}

// Ends the outgoing transfers to `requestor` (all of them, or the one on
// `property` when it is not None); the requestor's event mask goes back to
// what it was when its last transfer ends, unless the window is gone.
void EndOutgoing(ClipboardWindow* cw, Window requestor, Atom property, bool restoreMask) {
  long mask = NoEventMask;
  bool ended = false;
  // Runs backwards so that erasing an entry does not shift those still to be visited. `t` is dead
  // after the erase, hence the mask copied first.
  for (std::size_t i = cw->outgoing.size(); i-- > 0;) {
    const ClipboardIncrOut& t = cw->outgoing[i];
    if (t.requestor != requestor || (property != None && t.property != property)) continue;
    mask = t.savedMask;
    ended = true;
    cw->outgoing.erase(cw->outgoing.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (!ended || !restoreMask) return;
  // Another transfer to the same window still needs its property events, so the mask stays until
  // the last one ends.
  for (const ClipboardIncrOut& t : cw->outgoing)
    if (t.requestor == requestor) return;
  XSelectInput(cw->dpy, requestor, mask);
}

// Starts an INCR transfer of the offer to the requestor: its property
// deletions come to this connection from here on (on top of whatever it
// selected on that window already, which may be one of its own), and the
// property announces the size.
void StartOutgoing(ClipboardWindow* cw, Window requestor, Atom property, Atom type) {
  // The mask to restore later is the one from before the first transfer. For a requestor already
  // being served it is copied from the existing entry, since the window's present mask already
  // contains the bits added here.
  long mask = NoEventMask;
  bool known = false;
  for (const ClipboardIncrOut& t : cw->outgoing) {
    if (t.requestor == requestor) {
      mask = t.savedMask;
      known = true;
      break;
    }
  }
  if (!known) {
    XWindowAttributes a;
    if (XGetWindowAttributes(cw->dpy, requestor, &a)) mask = a.your_event_mask;
    // The destruction of the requestor's window ends its transfers.
    XSelectInput(cw->dpy, requestor, mask | PropertyChangeMask | StructureNotifyMask);
  }
  long size = static_cast<long>(cw->offer->size());
  // Written only after the events have been selected; the other way round, a quick requestor could
  // delete the property unreported and the transfer would never move on.
  XChangeProperty(cw->dpy, requestor, property, cw->atoms.incr, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&size), 1);
  // A second request for the same property starts that property again.
  EndOutgoing(cw, requestor, property, false);
  // The entry shares ownership of the bytes, so a new offer made during the transfer does not
  // change what this requestor receives.
  cw->outgoing.push_back(ClipboardIncrOut{requestor, property, type, cw->offer, 0, mask});
}

void ServeRequest(ClipboardWindow* cw, XSelectionRequestEvent* req) {
  const ClipboardAtoms& a = cw->atoms;
  Atom property = req->property != None ? req->property : req->target;  // obsolete clients
  Atom type = OfferType(cw);
  if (req->target == a.targets) {
    // Format 32 data is passed to Xlib as an array of long, so the atoms are widened even where
    // the wire carries 4 bytes each.
    long atoms[2] = {static_cast<long>(a.targets), static_cast<long>(type)};
    XChangeProperty(cw->dpy, req->requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), 2);
  } else if (type != None) {
    const std::size_t size = cw->offer ? cw->offer->size() : 0;
    if (size > ClipboardChunkLimit(cw->dpy)) {
      // Too big for one request: INCR, the parts following the requestor's
      // deletions of the property.
      StartOutgoing(cw, req->requestor, property, type);
    } else {
      XChangeProperty(cw->dpy, req->requestor, property, type, 8, PropModeReplace,
                      size ? cw->offer->data() : nullptr, static_cast<int>(size));
    }
  }
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = cw->dpy;
  reply.xselection.requestor = req->requestor;
  reply.xselection.selection = req->selection;
  reply.xselection.target = req->target;
  reply.xselection.property = req->property;
  reply.xselection.time = req->time;
  // Sent after the property is written, because the requestor reads the property as soon as this
  // event arrives.
  XSendEvent(cw->dpy, req->requestor, False, NoEventMask, &reply);
  XFlush(cw->dpy);
}

// The requestor deleted the property of an outgoing INCR transfer: the
// next chunk, or the empty one that ends it.
bool ContinueOutgoing(ClipboardWindow* cw, XPropertyEvent* ev) {
  for (ClipboardIncrOut& t : cw->outgoing) {
    if (t.requestor != ev->window || t.property != ev->atom) continue;
    const std::vector<unsigned char>& data = *t.data;
    // With a limit of 262040, an offer of 600000 bytes goes out as 262040, 262040 and 75920 bytes,
    // then as an empty part once the offset has reached the size.
    const std::size_t n = std::min(data.size() - t.offset, ClipboardChunkLimit(cw->dpy));
    XChangeProperty(cw->dpy, t.requestor, t.property, t.type, 8, PropModeReplace, data.data() + t.offset,
                    static_cast<int>(n));
    t.offset += n;
    // The entry outlives the last data part: the requestor's deletion of that part is what calls
    // for the empty one. EndOutgoing erases `t`, so nothing may use it afterwards.
    if (n == 0) EndOutgoing(cw, ev->window, ev->atom, true);
    XFlush(cw->dpy);
    return true;
  }
  return false;
}

void SendClientMessage(ClipboardWindow* cw, Window to, Atom type, long w0, long w1, long w2, long w3,
                       long w4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = cw->dpy;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = w0;
  e.xclient.data.l[1] = w1;
  e.xclient.data.l[2] = w2;
  e.xclient.data.l[3] = w3;
  e.xclient.data.l[4] = w4;
  XSendEvent(cw->dpy, to, False, NoEventMask, &e);
  XFlush(cw->dpy);
}

void FinishDrop(ClipboardWindow* cw) {
  std::vector<unsigned char> data;
  // The result is not checked: a failed read leaves `data` empty, and the event then carries an
  // empty list.
  ReadProperty(cw, cw->window, cw->atoms.primary, false, nullptr, &data);
  std::string names = DecodeUriList(data.data(), data.size(), TextMode.load() == kTextUtf8);
  // The event takes the names over once posted.
  if (auto payload = MemAllocPtr<char[]>(names.size() + 2, 1)) {
    std::memcpy(payload.get(), names.data(), names.size());
    Window child;
    int rootX, rootY, winX = 0, winY = 0;
    unsigned mask;
    Window root;
    XQueryPointer(cw->dpy, cw->window, &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    // The position is the pointer's at this moment, relative to the window, not one taken from the
    // Xdnd messages. Unless the post returns 1, `payload` still owns the names and frees them.
    if (Post(cw->owner, EVT_DROPFILE, static_cast<std::uint32_t>(winX), static_cast<std::uint32_t>(winY), 0,
             reinterpret_cast<std::uintptr_t>(payload.get())) == 1)
      payload.release();
  }
  SendClientMessage(cw, cw->dropSource, cw->atoms.xdndFinished, static_cast<long>(cw->window), 1,
                    static_cast<long>(cw->atoms.xdndActionCopy), 0, 0);
  // With no drop pending, HandleClipboardEvent takes later SelectionNotify events for clipboard
  // answers again.
  cw->dropType = 0;
}

bool HandleXdnd(ClipboardWindow* cw, XClientMessageEvent* m) {
  const ClipboardAtoms& a = cw->atoms;
  if (m->message_type == a.xdndEnter) {
    cw->dropType = 0;
    Window source = static_cast<Window>(m->data.l[0]);
    // Bit 0 set means the source offers more than three types and lists them in a property on its
    // own window; otherwise up to three stand in the message itself, in l[2] to l[4].
    if (m->data.l[1] & 1) {
      Atom type;
      int format;
      unsigned long items, remaining;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(cw->dpy, source, a.xdndTypeList, 0, 0x8000000L, False, XA_ATOM, &type, &format,
                             &items, &remaining, &data) == Success &&
          data) {
        if (type == XA_ATOM && format == 32)
          for (unsigned long i = 0; i < items; ++i)
            if (reinterpret_cast<const long*>(data)[i] == static_cast<long>(a.uriList))
              cw->dropType = a.uriList;
        XFree(data);
      }
    } else {
      for (int i = 2; i <= 4; ++i)
        if (static_cast<Atom>(m->data.l[i]) == a.uriList) cw->dropType = a.uriList;
    }
    return true;
  }
  if (m->message_type == a.xdndPosition) {
    // Accepting takes both a handler and a text/uri-list type seen in the last XdndEnter. A
    // refusal is answered as well, with zeros, since the source waits for a status.
    bool accept = cw->dropHandler && cw->dropType != 0;
    SendClientMessage(cw, static_cast<Window>(m->data.l[0]), a.xdndStatus,
                      accept ? static_cast<long>(cw->window) : 0, accept ? 1 : 0, 0, 0,
                      accept ? static_cast<long>(a.xdndActionCopy) : 0);
    return true;
  }
  if (m->message_type == a.xdndLeave) return true;
  if (m->message_type == a.xdndDrop) {
    // Remembered because the files arrive later, in a SelectionNotify, and FinishDrop must then
    // report back to this window.
    cw->dropSource = static_cast<Window>(m->data.l[0]);
    // The files go into the PRIMARY property instead of clipOut, so a drop and a clipboard read do
    // not overwrite each other's data.
    XConvertSelection(cw->dpy, a.xdndSelection, cw->dropType, a.primary, cw->window,
                      static_cast<Time>(m->data.l[2]));
    XFlush(cw->dpy);
    return true;
  }
  return false;
}

// Events a clipboard read waits for; every other event stays queued for
// the event pump.
struct MatchArg {
  ClipboardWindow* cw;
};
// Xlib calls this while it searches its queue, so it may only compare fields and must not call
// Xlib. Requests and outgoing transfers are matched too: without them, a window reading its own
// offer would wait for itself until the timeout.
Bool MatchClipboardEvent(::Display*, XEvent* e, XPointer arg) {
  ClipboardWindow* cw = reinterpret_cast<MatchArg*>(arg)->cw;
  switch (e->type) {
    case SelectionNotify: return e->xselection.requestor == cw->window;
    case SelectionRequest: return e->xselectionrequest.owner == cw->window;
    case SelectionClear: return e->xselectionclear.window == cw->window;
    case PropertyNotify:
      if (e->xproperty.window == cw->window) return e->xproperty.atom == cw->atoms.clipOut;
      for (const ClipboardIncrOut& t : cw->outgoing)
        if (t.requestor == e->xproperty.window) return True;
      return False;
    case DestroyNotify:
      for (const ClipboardIncrOut& t : cw->outgoing)
        if (t.requestor == e->xdestroywindow.window) return True;
      return False;
    default: return False;
  }
}

}  // namespace

void SetClipboardTimeout(int milliseconds) { g_timeoutMs = milliseconds; }

std::size_t ClipboardChunkLimit(::Display* dpy) {
  // The core limit, not the BIG-REQUESTS one: every peer can take it.
  long units = XMaxRequestSize(dpy);
  // The limit counts 4-byte units: 65535 units are 262140 bytes, and 262040 remain after the 100
  // bytes left for the request's header.
  std::size_t bytes = static_cast<std::size_t>(units) * 4;
  return bytes > 1024 ? bytes - 100 : bytes;
}

void SetClipboardEventPost(ClipboardEventPost post) { g_post = post; }

// The order is tied to the `fields` array in ClipboardAttach, which pairs names and members by
// index; change both together.
const char* const kClipboardAtomNames[kClipboardAtomCount] = {
    "CLIPBOARD",    "TARGETS",       "UTF8_STRING",    "text/plain",    "image/png",
    "INCR",         "XCLIP_OUT",     "ATOM",           "XdndAware",     "XdndEnter",
    "XdndPosition", "XdndStatus",    "XdndLeave",      "XdndDrop",      "XdndFinished",
    "XdndTypeList", "XdndSelection", "XdndActionCopy", "text/uri-list", "PRIMARY"};

void ClipboardAttach(ClipboardWindow* cw, ::Display* dpy, Window window, void* owner, long eventMask) {
  cw->dpy = dpy;
  cw->window = window;
  cw->owner = owner;
  Atom atoms[kClipboardAtomCount];
  // One call interns all the names in a single exchange with the server; False creates those that
  // do not exist yet.
  XInternAtoms(dpy, const_cast<char**>(kClipboardAtomNames), kClipboardAtomCount, False, atoms);
  ClipboardAtoms& a = cw->atoms;
  Atom* fields[] = {&a.clipboard,    &a.targets,       &a.utf8,           &a.textPlain, &a.png,
                    &a.incr,         &a.clipOut,       &a.atom,           &a.xdndAware, &a.xdndEnter,
                    &a.xdndPosition, &a.xdndStatus,    &a.xdndLeave,      &a.xdndDrop,  &a.xdndFinished,
                    &a.xdndTypeList, &a.xdndSelection, &a.xdndActionCopy, &a.uriList,   &a.primary};
  for (int i = 0; i < kClipboardAtomCount; ++i) *fields[i] = atoms[i];
  // The Xdnd protocol version. Sources look for this property before they offer a drop to the
  // window.
  long version = 5;
  XChangeProperty(dpy, window, a.xdndAware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&version), 1);
  // XSelectInput replaces this client's whole mask on the window, so `eventMask` must hold
  // everything else the window wants. Without PropertyChangeMask the parts of an INCR read would
  // go unnoticed.
  XSelectInput(dpy, window, eventMask | PropertyChangeMask);
  XFlush(dpy);
}

// Forgets the offer on this side only. Ownership at the server is untouched: ClearClipboardData
// gives it up itself, and after a SelectionClear it is already gone.
void DropClipboardOffer(ClipboardWindow* cw) {
  // Transfers under way keep their bytes and finish: their requestors
  // asked while the offer stood.
  cw->offer.reset();
  cw->offerKind = kClipNothing;
  cw->incoming.clear();
}

// Each round of the loop ends every transfer of one requestor, so the list empties. A window that
// was never attached has no connection, and then no mask is restored.
void ClipboardDetach(ClipboardWindow* cw) {
  DropClipboardOffer(cw);
  while (!cw->outgoing.empty()) EndOutgoing(cw, cw->outgoing.back().requestor, None, cw->dpy != nullptr);
  cw->received.clear();
}

int SetClipboardOffer(ClipboardWindow* cw, int kind, const void* bytes, std::size_t length) {
  if (!cw->dpy) return ERR_CLIPOPEN;
  // The old offer goes first, so a failure to take the ownership leaves the window offering
  // nothing.
  DropClipboardOffer(cw);
  XSetSelectionOwner(cw->dpy, cw->atoms.clipboard, cw->window, CurrentTime);
  // XSetSelectionOwner reports no result; asking for the owner is the way to learn whether it took
  // effect.
  if (XGetSelectionOwner(cw->dpy, cw->atoms.clipboard) != cw->window) return ERR_CLIPOPEN;
  cw->offerKind = kind;
  const auto* p = static_cast<const unsigned char*>(bytes);
  // Every offer gets a new buffer, never a changed one, because running transfers may still read
  // the previous. Null `bytes` make an empty offer, whatever `length` says.
  cw->offer = std::make_shared<const std::vector<unsigned char>>(p, p + (p ? length : 0));
  return 0;
}

// The offer is UTF-8 in either text mode; Latin-1 text is converted here, and null counts as empty
// text.
int SetClipboardText(ClipboardWindow* cw, const char* text) {
  std::string utf8 =
      TextMode.load() == kTextUtf8 ? std::string(text ? text : "") : Latin1ToUtf8(text ? text : "");
  return SetClipboardOffer(cw, kClipText, utf8.data(), utf8.size());
}

int ClearClipboardData(ClipboardWindow* cw) {
  if (!cw->dpy) return ERR_CLIPOPEN;
  // Ownership is given up only while it is still this window's; otherwise the call would take the
  // selection from another client.
  if (XGetSelectionOwner(cw->dpy, cw->atoms.clipboard) == cw->window)
    XSetSelectionOwner(cw->dpy, cw->atoms.clipboard, None, CurrentTime);
  DropClipboardOffer(cw);
  XFlush(cw->dpy);
  return 0;
}

// Called by ReadClipboard's loop as well as for events from outside it. True means the event was
// meant for the clipboard or a drop and is used up.
bool HandleClipboardEvent(ClipboardWindow* cw, XEvent* e) {
  switch (e->type) {
    case SelectionRequest:
      if (e->xselectionrequest.owner != cw->window) return false;
      ServeRequest(cw, &e->xselectionrequest);
      return true;
    case SelectionClear:
      if (e->xselectionclear.window != cw->window || e->xselectionclear.selection != cw->atoms.clipboard)
        return false;
      DropClipboardOffer(cw);
      return true;
    case SelectionNotify:
      if (e->xselection.requestor != cw->window) return false;
      // The target tells a drop's answer from a clipboard read's: a read asks only for TARGETS,
      // text or PNG, never for the URI list.
      if (cw->dropType != 0 && e->xselection.target == cw->dropType) {
        FinishDrop(cw);
        return true;
      }
      if (cw->active) {
        // A refused target list just means there is nothing to read, while a refusal of the type
        // chosen from that list is an error.
        if (e->xselection.property == None && !cw->incremental) {
          // The owner refused the conversion.
          if (cw->target == 0)
            cw->active = false;
          else
            cw->error = ERR_CLIPREAD, cw->active = false;
        } else {
          ContinueClipboardTransfer(cw);
        }
      }
      // Used up even when no read is active, so a late answer to a read that timed out does no
      // harm elsewhere.
      return true;
    case PropertyNotify:
      // The window may be a requestor of its own offer too (a script reading
      // back what it offered): its deletions then ask for the next part.
      if (e->xproperty.state == PropertyDelete && ContinueOutgoing(cw, &e->xproperty)) return true;
      if (e->xproperty.window == cw->window) {
        if (e->xproperty.atom != cw->atoms.clipOut) return false;
        // The reader's own deletions of clipOut raise PropertyNotify too; only a new value is a
        // part to fetch.
        if (cw->active && cw->incremental && e->xproperty.state == PropertyNewValue)
          ContinueClipboardTransfer(cw);
        return true;
      }
      return false;
    case DestroyNotify:
      for (const ClipboardIncrOut& t : cw->outgoing) {
        if (t.requestor == e->xdestroywindow.window) {
          // The window is gone, so its mask must not be restored. The entry behind `t` is erased
          // by this call, hence the immediate return.
          EndOutgoing(cw, t.requestor, None, false);
          return true;
        }
      }
      return false;
    case ClientMessage: return HandleXdnd(cw, &e->xclient);
    default:
      // A negative base means no owner watch was set up. The notification is event 0 of the
      // extension, so its type equals the base.
      if (cw->xfixesEventBase >= 0 && e->type == cw->xfixesEventBase /* XFixesSelectionNotify */) {
        Post(cw->owner, EVT_CLIPBOARDCHANGE, 0, 0, 0, 0);
        return true;
      }
      return false;
  }
}

int ReadClipboard(ClipboardWindow* cw, bool peek, int* kind, std::vector<unsigned char>* data) {
  *kind = kClipNothing;
  if (data) data->clear();
  if (!cw->dpy) return ERR_CLIPOPEN;
  const ClipboardAtoms& a = cw->atoms;
  cw->incoming.clear();
  cw->received.clear();
  cw->error = 0;
  cw->target = 0;
  cw->incremental = false;
  // Without a place for the data the read can only be a peek, which also keeps the code at the end
  // from using a null `data`.
  cw->peek = peek || !data;
  cw->active = true;
  // A part of an earlier read of its own offer that never finished must not
  // follow this read's deletions.
  EndOutgoing(cw, cw->window, a.clipOut, true);
  // Removes what an earlier, abandoned read may have left, so that it cannot be taken for this
  // answer.
  XDeleteProperty(cw->dpy, cw->window, a.clipOut);
  XConvertSelection(cw->dpy, a.clipboard, a.targets, a.clipOut, cw->window, CurrentTime);
  XFlush(cw->dpy);

  using Clock = std::chrono::steady_clock;
  auto lastProgress = Clock::now();
  MatchArg arg{cw};
  int fd = ConnectionNumber(cw->dpy);
  while (cw->active && cw->error == 0) {
    XEvent e;
    bool progressed = false;
    while (cw->active && XCheckIfEvent(cw->dpy, &e, &MatchClipboardEvent, reinterpret_cast<XPointer>(&arg))) {
      HandleClipboardEvent(cw, &e);
      progressed = true;
    }
    if (!cw->active) break;
    auto now = Clock::now();
    if (progressed) lastProgress = now;
    long waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
    // Each matching event restarts the count: with 5000 ms, a large transfer that brings a part
    // every 2 s may run for a minute, but 5 s of silence fail it.
    if (waited >= g_timeoutMs) {
      cw->error = ERR_CLIPREAD;
      break;
    }
    // Sleep in the kernel until the server sends something.
    pollfd p{fd, POLLIN, 0};
    // Sleeps for the rest of the timeout, but at most 100 ms: after 4950 of 5000 ms the slice is
    // 50.
    int slice = static_cast<int>(std::min<long>(g_timeoutMs - waited, 100));
    if (poll(&p, 1, slice) > 0) {
      if (p.revents & (POLLERR | POLLHUP)) {
        cw->error = ERR_CLIPREAD;
        break;
      }
      // Moves what arrived from the socket into Xlib's queue, where the next XCheckIfEvent looks;
      // events it does not match stay there for the pump.
      XEventsQueued(cw->dpy, QueuedAfterReading);
    }
  }
  // Also reached on a timeout, where it stops late events from continuing this read.
  cw->active = false;
  int error = cw->error;
  if (error) {
    cw->incoming.clear();
    cw->received.clear();
    cw->incremental = false;
    return error;
  }
  if (cw->target == a.utf8 || cw->target == a.textPlain)
    *kind = kClipText;
  else if (cw->target == a.png)
    *kind = kClipImage;
  // Leaves before `data` is touched, as it may be null here.
  if (cw->peek) return 0;
  if (cw->target == a.utf8 && TextMode.load() != kTextUtf8) {
    std::string latin = Utf8ToLatin1(cw->received.data(), cw->received.size());
    data->assign(latin.begin(), latin.end());
  } else {
    *data = std::move(cw->received);
  }
  cw->received.clear();
  return 0;
}

bool WatchClipboardOwner(ClipboardWindow* cw) {
  BindDeferredLibrary(OptLib::Xfixes);  // a window opens without it
  auto query = OptFunction<Bool (*)(::Display*, int*, int*)>(OPT_XFixesQueryExtension);
  auto select =
      OptFunction<void (*)(::Display*, Window, Atom, unsigned long)>(OPT_XFixesSelectSelectionInput);
  if (!OptLibHandle(OptLib::Xfixes) || !query || !select) return false;
  int eventBase, errorBase;
  if (!query(cw->dpy, &eventBase, &errorBase)) return false;
  // Stored only once the library and the extension are both there; HandleClipboardEvent compares
  // event types with it.
  cw->xfixesEventBase = eventBase;  // + XFixesSelectionNotify (0)
  select(cw->dpy, cw->window, cw->atoms.clipboard, 1 /* XFixesSetSelectionOwnerNotifyMask */);
  XFlush(cw->dpy);
  return true;
}

std::string DecodeUriList(const unsigned char* p, std::size_t n, bool utf8) {
  std::string out, name;
  bool lineStart = true;
  auto endName = [&] {
    // Converted a whole name at a time, after the escapes are decoded: %C3 and %A9 form one
    // character only once both bytes are there.
    out += utf8 ? name : Utf8ToLatin1(reinterpret_cast<const unsigned char*>(name.data()), name.size());
    out += '\0';
    name.clear();
  };
  auto hex = [](unsigned char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < n;) {
    if (lineStart && n - i >= 7 && std::memcmp(p + i, "file://", 7) == 0) i += 7;
    lineStart = false;
    if (i >= n) break;
    unsigned char c = p[i];
    // Both digits must lie inside the input. An incomplete or malformed escape is kept as plain
    // text; "%41" gives 4 * 16 + 1 = 65, an "A".
    if (c == '%' && i + 2 < n + 0 && hex(p[i + 1]) >= 0 && hex(p[i + 2]) >= 0) {
      name += static_cast<char>(hex(p[i + 1]) * 16 + hex(p[i + 2]));
      i += 3;
    } else if (c == '\r') {
      ++i;
    } else if (c == '\n') {
      endName();
      lineStart = true;
      ++i;
    } else if (c == '\0') {
      break;
    } else {
      name += static_cast<char>(c);
      ++i;
    }
  }
  // The last line may lack its line break; its name is ended here.
  if (!name.empty()) endName();
  out += '\0';
  return out;
}

}  // namespace qz
