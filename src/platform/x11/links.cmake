target_link_libraries(${target} PUBLIC qz_platform_linux qz_platform_optlibs ${X11_LIBRARIES} xcb)
