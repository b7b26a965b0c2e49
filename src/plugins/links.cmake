# The plug-in loader and registry load plug-ins with the dynamic loader, scan
# folders and report errors through the runtime, keep their lists in the
# lists library beneath the file layer, and open pictures through the
# built-in decoders; a display adapter plug-in installs itself in the display
# library and its events in the event loop. The host tables a plug-in calls
# are above every library (src/app) and reach the loader through PluginHost.
target_link_libraries(${target} PUBLIC qz_runtime qz_plugin_lists qz_pictures qz_raster qz_platform_linux
                                       qz_engine qz_display qz_event qz_platform_x11 ${CMAKE_DL_LIBS})
# The ARGB copies of adapter bitmaps are plain per-pixel loops, which -O2
# vectorises only in its cheapest form.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/plugins/adapter_bitmaps.cpp TARGET_DIRECTORY ${target}
                            PROPERTIES COMPILE_OPTIONS "-O3")
# The plug-in loader and the display library use each other in a
# ring; a program that pulls the ring in needs it three times on the static
# link line.
set_property(TARGET ${target} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
