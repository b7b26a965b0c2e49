/*
 * Keeps the process alive through X failures: a protocol error leaves its code in an atomic until
 * it is taken, and a broken connection sets the caller's flag and may call a hook.
 */
#include "platform/x11/x_errors.h"

#include <X11/Xlib.h>

namespace qz {
namespace {

std::atomic<int> g_lastError{0};
std::atomic<void (*)()> g_lostHook{nullptr};

int NonFatalErrorHandler(::Display*, XErrorEvent* event) {
  // Code 0 is stored as -1, since 0 means no error; a newer error replaces an unread one.
  g_lastError.store(event->error_code ? event->error_code : -1);
  return 0;
}

int QuietIOErrorHandler(::Display*) { return 0; }

void ConnectionLost(::Display*, void* data) {
  auto* lost = static_cast<std::atomic<int>*>(data);
  if (lost) lost->store(1, std::memory_order_release);
}

void MainConnectionLost(::Display* display, void* data) {
  ConnectionLost(display, data);
  if (auto hook = g_lostHook.load()) hook();
}

}  // namespace

void InstallXErrorHandlers() {
  XSetErrorHandler(NonFatalErrorHandler);
  XSetIOErrorHandler(QuietIOErrorHandler);
}

void WatchXConnection(::Display* display, std::atomic<int>* lost, bool requestQuit) {
  // Xlib calls this once the I/O error handler has returned; its default would exit the process.
  XSetIOErrorExitHandler(display, requestQuit ? MainConnectionLost : ConnectionLost, lost);
}

void SetXConnectionLostHook(void (*hook)()) { g_lostHook.store(hook); }

int TakeLastXError() { return g_lastError.exchange(0); }

}  // namespace qz
