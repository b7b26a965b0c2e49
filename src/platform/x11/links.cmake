target_link_libraries(${target} PUBLIC qz_platform_linux qz_platform_optlibs ${X11_LIBRARIES} X11-xcb xcb)
