target_link_libraries(${target} PUBLIC qz_platform_linux qz_platform_optlibs qz_platform_x11)
