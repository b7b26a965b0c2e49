# The event library: its dispatcher builds on the X side of the platform
# layer and the runtime's event queue. It reaches displays, menus and the
# attribute rows of the display library, which in turn hands it the display
# list and opens its windows' event handling through it: the two libraries
# link each other.
target_link_libraries(${target} PUBLIC qz_platform_x11 qz_platform_linux qz_runtime qz_display)
