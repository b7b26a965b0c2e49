# The display library makes its pictures from raster bitmaps, reads the
# applet's display declarations and feeds the event library's dispatcher.
target_link_libraries(${target} PUBLIC qz_raster qz_runtime qz_event)
# Icons and clipboard images go through the picture codecs, icons through
# the plug-in host's image loaders.
target_link_libraries(${target} PUBLIC qz_pictures qz_plugins)
# Background pictures are the scene's records; what the drawing libraries
# do with them is looked up through their services, not linked.
target_link_libraries(${target} PUBLIC qz_scene)
# Window refreshes use the MIT-SHM extension where the server offers it.
target_link_libraries(${target} PUBLIC ${X11_Xext_LIB})
# The X11 back end (display/x11/) opens windows on the platform's screen
# connection and reads the platform's optional X libraries.
target_link_libraries(${target} PUBLIC qz_platform_x11 qz_platform_optlibs)
