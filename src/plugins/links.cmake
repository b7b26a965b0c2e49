# The plug-in host loads plug-ins with the dynamic loader, scans folders and
# reports errors through the runtime, keeps its lists in the lists library
# beneath the file layer, and opens pictures through the built-in decoders.
# Its host tables hand plug-ins the engine and zlib.
target_link_libraries(${target} PUBLIC qz_runtime qz_plugin_lists qz_media qz_raster qz_platform_linux
                                       qz_engine ZLIB::ZLIB ${CMAKE_DL_LIBS})
