# The scene's records hold raster bitmaps, read option tables through the
# runtime's readers and keep their objects in the runtime's object lists;
# the display list's lock is the platform's.
target_link_libraries(${target} PUBLIC qz_raster qz_runtime qz_engine qz_platform_linux)
