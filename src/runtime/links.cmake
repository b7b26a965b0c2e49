target_link_libraries(${target} PUBLIC qz_engine qz_platform_linux ZLIB::ZLIB)
