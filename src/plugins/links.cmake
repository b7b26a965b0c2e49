# The plug-in host loads plug-ins with the dynamic loader, scans folders and
# reports errors through the runtime, keeps its lists in the lists library
# beneath the file layer, and opens pictures through the built-in decoders.
# Its host tables hand plug-ins the engine, zlib, the sound library's
# samples and audio adapters, the requesters, the system library's folders,
# FreeType and libjpeg, and the brushes, bitmaps and displays of the drawing
# table (the font list and the text library's FreeType handle
# come from the start-up, through SetHostFontServices).
target_link_libraries(${target} PUBLIC qz_runtime qz_plugin_lists qz_media qz_raster qz_platform_linux
                                       qz_engine qz_sound qz_display qz_graphics qz_libs qz_event qz_platform_x11 ZLIB::ZLIB Freetype::Freetype
                                       JPEG::JPEG ${CMAKE_DL_LIBS})
# The ARGB copies of adapter bitmaps are plain per-pixel loops, which -O2
# vectorises only in its cheapest form.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/plugins/adapter_bitmaps.cpp TARGET_DIRECTORY ${target}
                            PROPERTIES COMPILE_OPTIONS "-O3")
# The plug-in host, the display, system, sound and media libraries use each
# other in a ring; a program that pulls the ring in through the host's
# tables needs it three times on the static link line.
set_property(TARGET ${target} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
