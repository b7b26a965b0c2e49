#include "layering/include_layers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace qz::layering {
namespace {

TEST(IncludeLayers, ArrowsFollowTheOrder) {
  struct Case {
    const char* file;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      // Downwards and sideways within a layer.
      {"engine/vm.cpp", "base/error_codes.h", true},
      {"engine/vm.cpp", "engine/vm.h", true},
      {"platform/x11/x11_window.cpp", "platform/linux/files.h", true},
      {"raster/bitmap.cpp", "platform/linux/files.h", true},
      {"runtime/startup.cpp", "engine/vm.h", true},
      {"runtime/startup.cpp", "platform/x11/platform.h", true},
      {"display/display.cpp", "runtime/errors.h", true},
      {"display/display.cpp", "raster/bitmap.h", true},
      {"main.cpp", "display/display_object.h", true},
      // The public plug-in header is the root.
      {"base/object_types.h", "quazelite_plugin.h", true},
      {"raster/bitmap.h", "quazelite_plugin.h", true},
      {"include/quazelite_plugin.h", "display/display_adapter.h", false},
      {"include/quazelite_plugin.h", "base/memory.h", false},
      // The host's lists lie beneath the file layer and above base only.
      {"runtime/vfs.cpp", "loaders/loader_lists.h", true},
      {"pictures/image_load.cpp", "loaders/loader_lists.h", true},
      {"loaders/loader_lists.cpp", "base/memory.h", true},
      {"loaders/loader_lists.cpp", "quazelite_plugin.h", true},
      {"loaders/loader_lists.cpp", "runtime/errors.h", false},
      {"loaders/loader_lists.cpp", "plugins/plugins.h", false},
      {"raster/bitmap.cpp", "loaders/loader_lists.h", false},
      {"runtime/vfs.cpp", "plugins/plugins.h", false},
      // Upwards.
      {"base/object_id.h", "runtime/errors.h", false},
      {"base/object_id.h", "platform/linux/files.h", false},
      {"engine/vm_state.cpp", "platform/linux/files.h", false},
      {"engine/vm_state.cpp", "runtime/errors.h", false},
      {"platform/x11/x11_window.h", "display/display.h", false},
      {"platform/x11/x11_clipboard.cpp", "runtime/event_queue.h", false},
      {"platform/x11/x11_refresh.cpp", "raster/bitmap.h", false},
      {"raster/safeblt.cpp", "display/display.h", false},
      {"raster/bitmap.cpp", "engine/vm.h", false},
      {"runtime/startup.cpp", "display/display.h", false},
      {"runtime/startup.cpp", "main.cpp", false},
      // Between libraries: only through the other library's header.
      {"display/display_object.cpp", "event/event.h", true},
      {"display/display_wait.cpp", "event/event_wait.h", false},
      {"libs/system/system_timers.cpp", "display/display.h", true},
      {"display/placement.cpp", "libs/system/system_prefs.h", false},
      {"libs/system/system_prefs.cpp", "libs/dos/serial_tables.h", false},
      {"libs/system/system_prefs.cpp", "libs/dos/dos.h", true},
      {"libs/system/system_prefs.cpp", "libs/dos/system.h", false},
      {"graphics/layers_draw.cpp", "graphics/brush.h", true},
      {"sound/mixer.cpp", "graphics/brush/brush_internal.h", false},
      // The graphics objects sit above the runtime and reach the displays
      // and pixels through their headers.
      {"graphics/geometry.cpp", "display/display.h", true},
      {"graphics/geometry.cpp", "display/display_object.h", false},
      {"graphics/draw_options.cpp", "raster/transform.h", true},
      {"graphics/draw_options.cpp", "runtime/arg_readers.h", true},
      {"raster/safeblt.cpp", "graphics/graphics.h", false},
      // The scene lies beneath the display and the drawing libraries, which
      // reach any of its headers; it knows no library and no window.
      {"display/display_object.cpp", "scene/picture.h", true},
      {"graphics/layer_stack.cpp", "scene/picture.h", true},
      {"text/text_layers.cpp", "scene/gradient_options.h", true},
      {"scene/picture.cpp", "raster/bitmap.h", true},
      {"scene/picture.cpp", "runtime/object_registry.h", true},
      {"scene/picture.cpp", "display/display.h", false},
      {"scene/picture.cpp", "graphics/graphics.h", false},
      {"scene/picture.cpp", "event/event.h", false},
      {"raster/bitmap.cpp", "scene/picture.h", false},
      {"runtime/object_registry.cpp", "scene/picture.h", false},
      // And only to a library below it in the declared order.
      {"media/anim_play.cpp", "graphics/graphics.h", true},
      {"graphics/move_list.cpp", "media/anim.h", false},
      {"display/display_refresh.cpp", "graphics/bgpic.h", false},
      {"event/event_loop.cpp", "display/display.h", false},
      {"display/placement.cpp", "libs/system/system.h", false},
      {"plugins/plugin_load.cpp", "display/display.h", false},
      {"libs/network/network_objects.cpp", "event/event.h", true},
      // The picture codecs lie beneath every library, the plug-in loader
      // included, and reach none; their decoders only through their header.
      {"plugins/loader_handle.cpp", "pictures/pictures.h", true},
      {"graphics/picture_load.cpp", "pictures/pictures.h", true},
      {"pictures/image_load.cpp", "plugins/plugins.h", false},
      {"pictures/image_write.cpp", "graphics/graphics.h", false},
      {"media/anim_handle.cpp", "pictures/gif_decoder.h", false},
      // A library unit the order does not name is refused either way.
      {"libs/newlib/newlib.cpp", "libs/dos/dos.h", false},
      {"display/display.cpp", "libs/newlib/newlib.h", false},
      // The top floor beside main.cpp uses anything; nothing includes it.
      {"app/host_tables.cpp", "display/display.h", true},
      {"app/host_tables.cpp", "plugins/loader_handle.h", true},
      {"display/display.cpp", "app/host_tables.h", false},
      {"plugins/plugins.cpp", "app/host_tables.h", false},
      {"main.cpp", "app/host_tables.h", true},
      // Files outside the known directories (generated, system) are not judged.
      {"engine/vm.cpp", "sysinfo_tables.h", true},
  };
  for (const Case& c : cases) {
    std::string why = CheckArrow(c.file, c.target);
    EXPECT_EQ(why.empty(), c.allowed) << c.file << " -> " << c.target << ": " << why;
  }
}

TEST(IncludeLayers, PlantedTreeReportsOnlyTheWrongInclude) {
  auto found = CheckTree(std::filesystem::path(QZ_LAYERING_DIR) / "planted/src");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].include.file, "raster/planted.h");
  EXPECT_EQ(found[0].include.line, 5);
  EXPECT_EQ(found[0].include.target, "display/display.h");
}

TEST(IncludeLayers, PublicHeaderThatIncludesTheProjectIsReported) {
  auto found = CheckTree(std::filesystem::path(QZ_LAYERING_DIR) / "planted/src",
                         std::filesystem::path(QZ_LAYERING_DIR) / "planted/include");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].include.file, "include/quazelite_plugin.h");
  EXPECT_EQ(found[1].include.target, "base/error_codes.h");
  EXPECT_EQ(found[1].why, "the public plug-in header includes nothing of the project");
}

TEST(IncludeLayers, KnownListToleratesListedArrowsAndReportsGoneOnes) {
  std::vector<Violation> found = {
      {{"raster/a.cpp", 3, "display/display.h"}, "raster may not use display"},
      {{"engine/b.cpp", 9, "runtime/errors.h"}, "engine may not use runtime"},
  };
  std::vector<KnownViolation> known = {
      {"raster/a.cpp", "display/display.h", 1, "it draws"},
      {"platform/x11/c.cpp", "runtime/event_queue.h", 2, "it posts"},
  };
  Report report = Compare(found, known);
  ASSERT_EQ(report.fresh.size(), 1u);
  EXPECT_EQ(report.fresh[0].include.file, "engine/b.cpp");
  ASSERT_EQ(report.stale.size(), 1u);
  EXPECT_EQ(report.stale[0].file, "platform/x11/c.cpp");
}

TEST(IncludeLayers, KnownListRefusesMalformedLines) {
  auto path = std::filesystem::path(testing::TempDir()) /
              ("qz_layering_known_" + std::to_string(::getpid()) + ".txt");
  // A line names the file, the include and why it is still there; one
  // without a why (or without an include) is refused with its line.
  for (const char* bad : {"engine/b.cpp\n", "engine/b.cpp runtime/errors.h\n",
                          "engine/b.cpp runtime/errors.h   # a comment is no why\n"}) {
    {
      std::ofstream out(path);
      out << "# comment\n\nraster/a.cpp display/display.h the why\n" << bad;
    }
    std::vector<KnownViolation> known;
    std::string error;
    EXPECT_FALSE(ReadKnownViolations(path, &known, &error)) << bad;
    EXPECT_NE(error.find(":4:"), std::string::npos) << error;
  }
  {
    std::ofstream out(path);
    out << "# comment\n\nraster/a.cpp   display/display.h   it draws  # note  \n";
  }
  std::vector<KnownViolation> known;
  std::string error;
  EXPECT_TRUE(ReadKnownViolations(path, &known, &error)) << error;
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].target, "display/display.h");
  EXPECT_EQ(known[0].why, "it draws");
  EXPECT_EQ(known[0].line, 3);
  std::filesystem::remove(path);
}

TEST(IncludeLayers, LibraryGraphCountsArrowsBetweenLibraryUnits) {
  std::vector<Include> includes = {
      {"graphics/a.cpp", 1, "display/display.h"},    {"graphics/b.cpp", 1, "display/display.h"},
      {"graphics/b.cpp", 2, "graphics/brush.h"},      // inside the unit
      {"graphics/b.cpp", 3, "runtime/errors.h"},      // to a lower layer
      {"libs/dos/d.cpp", 1, "libs/system/system.h"},  // libs/<name> are units
      {"main.cpp", 1, "display/display.h"},
  };
  UnitGraph graph = LibraryGraph(includes);
  UnitGraph expected = {{{"graphics", "display"}, 2}, {{"libs/dos", "libs/system"}, 1}};
  EXPECT_EQ(graph, expected);
}

TEST(IncludeLayers, StronglyConnectedGroups) {
  // a -> b -> c -> a is one knot, d <-> e another reached from it; f only
  // points into the first and g hangs below.
  UnitGraph graph = {{{"a", "b"}, 1}, {{"b", "c"}, 4}, {{"c", "a"}, 1}, {{"c", "d"}, 2},
                     {{"d", "e"}, 1}, {{"e", "d"}, 3}, {{"f", "a"}, 1}, {{"e", "g"}, 1}};
  std::vector<std::vector<std::string>> expected = {{"a", "b", "c"}, {"d", "e"}};
  EXPECT_EQ(StronglyConnected(graph), expected);
  graph.erase({"c", "a"});
  graph.erase({"e", "d"});
  EXPECT_TRUE(StronglyConnected(graph).empty());
}

}  // namespace
}  // namespace qz::layering
