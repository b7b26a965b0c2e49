# The picture codecs read and write through the file layer and decode PNG and
# JPEG with libpng and libjpeg; the native picture slot is the platform's.
target_link_libraries(${target} PUBLIC qz_runtime qz_platform_optlibs qz_platform_linux PNG::PNG JPEG::JPEG)
# The one writer entry quantises GIF pictures with the raster quantiser.
target_link_libraries(${target} PUBLIC qz_raster)
# Formats beyond the built-in ones go to the image savers of the plug-in list.
target_link_libraries(${target} PUBLIC qz_plugin_lists)
