# The anim and video readers read through the file layer and decode their
# frames with the picture codecs (GIF, ILBM bitplanes, motion JPEG).
target_link_libraries(${target} PUBLIC qz_runtime qz_platform_optlibs qz_platform_linux qz_pictures qz_raster)
# The video library plays on the display library's displays (pending
# refreshes, positions through the layers header, grabs into brushes, a pass of
# the event loop while a dump runs), asks the sound library
# whether video ends are handled, and picks its readers by the loader lists.
target_link_libraries(${target} PUBLIC qz_display qz_graphics qz_sound qz_event qz_plugin_lists)
