// A library finds another's service through the installed descriptors:
// none before the provider is installed, the table while it is, and none
// once a descriptor without it takes the provider's place or the
// descriptors are forgotten.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "runtime/library_module.h"
#include "runtime/library_services.h"

namespace qz {
namespace {

int ReadNothing(VmState*, int) { return ERR_READFILE; }
int WriteNothing(VmState*, int) { return ERR_WRITEFILE; }

TEST(LibraryServices, FoundThroughTheInstalledDescriptors) {
  ForgetLibraries();
  const PreferencesService prefs{ReadNothing, WriteNothing};
  const ClipboardBrushService brushes{};
  const LibraryService systemServices[] = {{ServiceName::kPreferences, &prefs}};
  const LibraryService brushServices[] = {{ServiceName::kClipboardBrushes, &brushes}};
  const LibraryModule system{.name = LibraryName::kSystem, .services = systemServices};
  const LibraryModule brush{.name = LibraryName::kBrush, .services = brushServices};
  const LibraryModule plainSystem{.name = LibraryName::kSystem};

  EXPECT_EQ(FindService<PreferencesService>(), nullptr);
  const LibraryModule* first[] = {&system};
  InstallLibraries(first);
  EXPECT_EQ(FindService<PreferencesService>(), &prefs);
  EXPECT_EQ(FindService<ClipboardBrushService>(), nullptr);
  const LibraryModule* second[] = {&brush};
  InstallLibraries(second);
  EXPECT_EQ(FindService<PreferencesService>(), &prefs);
  EXPECT_EQ(FindService<ClipboardBrushService>(), &brushes);

  const LibraryModule* replaced[] = {&plainSystem};
  InstallLibraries(replaced);
  EXPECT_EQ(FindService<PreferencesService>(), nullptr);
  EXPECT_EQ(FindService<ClipboardBrushService>(), &brushes);
  ForgetLibraries();
  EXPECT_EQ(FindService<ClipboardBrushService>(), nullptr);
}

}  // namespace
}  // namespace qz
