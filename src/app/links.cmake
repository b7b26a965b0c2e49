# The top floor: the host tables hand plug-ins the engine, zlib, the sound
# library's samples and audio adapters, the requesters, the system library's
# folders, FreeType and libjpeg, and the brushes, bitmaps and displays of the
# drawing table; the text library gives them its faces, fonts and FreeType
# library. Nothing below includes or links it.
target_link_libraries(${target} PUBLIC qz_plugins qz_runtime qz_pictures qz_media qz_raster qz_platform_linux qz_engine
                                       qz_sound qz_display qz_graphics qz_text qz_libs qz_event qz_platform_x11
                                       ZLIB::ZLIB Freetype::Freetype JPEG::JPEG)
