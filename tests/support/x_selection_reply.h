// Answers a selection request with `data` of `type`, as the drop sources and
// clipboard owners of the X tests and tools do.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace qz::xbench {

inline void AnswerSelectionRequest(::Display* x, const XSelectionRequestEvent& r, Atom type,
                                   const std::string& data) {
  XChangeProperty(x, r.requestor, r.property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.property = r.property;
  reply.xselection.time = r.time;
  XSendEvent(x, r.requestor, False, NoEventMask, &reply);
  XSync(x, False);
}

}  // namespace qz::xbench
