# The picture codecs read and write through the file layer and decode PNG and
# JPEG with libpng and libjpeg; the native picture slot is the platform's.
target_link_libraries(${target} PUBLIC qz_runtime qz_platform_optlibs qz_platform_linux PNG::PNG JPEG::JPEG)
# The one writer entry quantises GIF pictures with the raster quantiser.
target_link_libraries(${target} PUBLIC qz_raster)
# The video library plays on the display library's displays (pending
# refreshes, positions through the layers header, grabs into brushes, a pass of
# the event loop while a dump runs), asks the sound library
# whether video ends are handled, and picks its readers by the loader lists.
target_link_libraries(${target} PUBLIC qz_display qz_graphics qz_sound qz_event qz_plugin_lists)
