target_link_libraries(${target} PUBLIC qz_engine qz_plugin_lists qz_platform_linux qz_platform_x11 ZLIB::ZLIB)
