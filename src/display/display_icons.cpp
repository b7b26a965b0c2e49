#include "display/display_icons.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_backend.h"
#include "platform/x11/x11_clipboard_png.h"
#include "display/x11_window.h"
#include "runtime/applet_body.h"
#include "runtime/errors.h"
#include "runtime/vfs.h"
#include "runtime/vfs_reports.h"

namespace qz {

namespace {

// The slots' sizes; slot n and slot n + 10 are of one size.
constexpr int kSlotSizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

// Reads one icon of `size` x `size` into `icon`.
int LoadIcon(const char* name, int size, WindowIcon* icon) {
  void* data = nullptr;
  std::int64_t length = 0;
  if (int err = VfsLoadFile(name, nullptr, nullptr, 0, &data, &length, true, 0)) return err;
  int width = 0, height = 0;
  bool alpha = false;
  // Icons without an alpha channel come back opaque (alpha 0xFF).
  int err = LoadPNGImage(static_cast<const unsigned char*>(data), static_cast<std::size_t>(length),
                         &icon->pixels, &width, &height, &alpha);
  MemFree(data);
  if (err) {
    SetErrorDetail(name);
    return err;
  }
  if (width != size || height != size) {
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    SetErrorDetail(text);
    return ERR_ICONDIMS;
  }
  icon->width = width;
  icon->height = height;
  return 0;
}

}  // namespace

int LoadDisplayIcons(VmState*) {
  const AppletBody& body = GetAppletBody();
  std::vector<WindowIcon> icons;
  for (int slot = 0; slot < kIconRows; ++slot) {
    const std::string& name = body.iconNames[slot];
    if (name.empty()) continue;
    PrintFileMessage("Loading icon %s", name.c_str(), 1);
    WindowIcon icon{};
    if (int err = LoadIcon(name.c_str(), kSlotSizes[slot % 10], &icon)) {
      ReportLoadFailed();
      return err;
    }
    ReportLoadDone();
    icon.flags = (body.iconSecondFlag[slot] ? 1 : 0) | (slot >= 10 ? 2 : 0);
    icons.push_back(std::move(icon));
  }
  // The slots are walked in order, so an icon of the first set comes before
  // the second set's icon of its size.
  Backend().ext->setWindowIcons(icons);
  return 0;
}

}  // namespace qz
