// X test bench: a private Xvfb server per test, with an optional window
// manager, XTEST input injection and pixel read-back.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

struct _XDisplay;

namespace qz::xbench {

using XWindow = unsigned long;  // Xlib Window

// One Xvfb server for the lifetime of the object. -displayfd lets the server
// pick a free display number, so parallel tests never collide.
class XvfbServer {
 public:
  struct Options {
    int width = 1024;
    int height = 768;
    int depth = 24;
    bool windowManager = false;  // start openbox on the server
  };
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server (and the window manager when asked); false with a
  // reason in error() when it could not be started (it ended, or did not
  // report itself ready within two minutes).
  bool Start(const Options& options);
  bool Start() { return Start(Options{}); }
  void Stop();

  const std::string& name() const { return name_; }  // ":N"
  const std::string& error() const { return error_; }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  pid_t wmPid_ = -1;
  std::string name_;
  std::string error_;
};

// True when the Xvfb binary is installed.
bool HaveXvfb();

// A client connection for the test itself; closed on destruction.
class XClient {
 public:
  explicit XClient(const std::string& name);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  _XDisplay* get() const { return dpy_; }
  explicit operator bool() const { return dpy_ != nullptr; }

  // XTEST injection; each call flushes and syncs.
  void MovePointer(int x, int y);
  void Button(unsigned button, bool down);
  void Click(unsigned button);
  void Key(unsigned long keysym, bool down);
  void TapKey(unsigned long keysym);

  // Pixel read-back from the server as 0x00RRGGBB (24/32-bit visuals).
  uint32_t ReadPixel(XWindow window, int x, int y);
  // Window geometry relative to the root and a window's CARDINAL property.
  bool Geometry(XWindow window, int* x, int* y, unsigned* width, unsigned* height);
  bool CardinalProperty(XWindow window, const char* name, long* values, int count);

 private:
  _XDisplay* dpy_ = nullptr;
};

}  // namespace qz::xbench
