# The plug-in loader and registry load plug-ins with the dynamic loader, scan
# folders and report errors through the runtime, keep their lists in the
# lists library beneath the file layer, and open pictures through the
# picture codecs. The host tables a plug-in calls are above every library
# (src/app) and reach the loader through PluginHost, which also takes a
# leaving plug-in's display adapter out of the display library.
target_link_libraries(${target} PUBLIC qz_runtime qz_plugin_lists qz_pictures qz_raster qz_platform_linux
                                       qz_engine ${CMAKE_DL_LIBS})
# The ARGB copies of adapter bitmaps are plain per-pixel loops, which -O2
# vectorises only in its cheapest form.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/plugins/adapter_bitmaps.cpp TARGET_DIRECTORY ${target}
                            PROPERTIES COMPILE_OPTIONS "-O3")
