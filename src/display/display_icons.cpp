#include "display/display_icons.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_backend.h"
#include "display/x11/x11_window.h"
#include "plugins/plugins.h"
#include "runtime/applet_body.h"
#include "runtime/errors.h"
#include "runtime/vfs_reports.h"

namespace qz {

namespace {

// The slots' sizes; slot n and slot n + 10 are of one size.
constexpr int kSlotSizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

// Reads one icon of `size` x `size` into `icon` through the image loaders.
// The size is checked from the header before anything is decoded; pictures
// without an alpha channel come back opaque (alpha 0xFF).
int LoadIcon(const char* name, int size, WindowIcon* icon) {
  ImageProbeResult facts;
  if (int err = ProbePluginImage(name, nullptr, 0, &facts)) return err;
  if (facts.width != size || facts.height != size) {
    char text[48];
    std::snprintf(text, sizeof text, "%lldx%lld", static_cast<long long>(facts.width),
                  static_cast<long long>(facts.height));
    SetErrorDetail(text);
    return ERR_ICONDIMS;
  }
  ImageOpenRequest request;
  request.fileName = name;
  request.alphaMode = IMAGEALPHA_IFANY;
  ImageOpenResult opened;
  if (int err = OpenImageThroughLoader(request, &opened)) return err;
  if (opened.width != size || opened.height != size) {
    ReleaseLoaderHandle(opened.handle);
    SetErrorDetail(name);
    return ERR_LOADPICTURE2;
  }
  const std::uint32_t* pixels = LoaderHandleSource(opened.handle);
  const std::uint32_t opaque = opened.hasAlpha ? 0 : 0xFF000000u;
  icon->pixels.resize(static_cast<std::size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      icon->pixels[static_cast<std::size_t>(y) * size + x] =
          pixels[static_cast<std::size_t>(y) * opened.rowLength + x] | opaque;
  ReleaseLoaderHandle(opened.handle);
  icon->width = size;
  icon->height = size;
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
