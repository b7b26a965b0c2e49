#include "display/display_icons.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_backend.h"
#include "display/x11_window.h"
#include "media/pictures.h"
#include "runtime/applet_body.h"
#include "runtime/errors.h"
#include "runtime/vfs_reports.h"

namespace qz {

namespace {

// The slots' sizes; slot n and slot n + 10 are of one size.
constexpr int kSlotSizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

// Reads one icon of `size` x `size` into `icon`. The size is checked from
// the header before anything is decoded; pictures without an alpha channel
// come back opaque (alpha 0xFF).
int LoadIcon(const char* name, int size, WindowIcon* icon) {
  ImageLoadRequest request;
  request.fileName = name;
  ImageLoadResult facts;
  if (int err = LoadImageAny(request, nullptr, &facts)) return err;
  if (facts.width != static_cast<std::uint32_t>(size) || facts.height != static_cast<std::uint32_t>(size)) {
    char text[32];
    std::snprintf(text, sizeof text, "%ux%u", facts.width, facts.height);
    SetErrorDetail(text);
    return ERR_ICONDIMS;
  }
  DecodedImage* image = nullptr;
  ImageLoadResult loaded;
  if (int err = LoadImageAny(request, &image, &loaded)) return err;
  const std::uint32_t* pixels = GetDecodedImagePixels(image);
  if (!pixels || loaded.width != facts.width || loaded.height != facts.height) {
    FreeDecodedImage(image);
    SetErrorDetail(name);
    return ERR_LOADPICTURE2;
  }
  const std::size_t count = static_cast<std::size_t>(size) * size;
  const std::uint32_t opaque = loaded.alpha ? 0 : 0xFF000000u;
  icon->pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) icon->pixels[i] = pixels[i] | opaque;
  FreeDecodedImage(image);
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
