# The event library: its dispatcher builds on the X side of the platform
# layer and the runtime's event queue. It reaches the displays only through
# the display library's service, so it does not link that library. A
# picture's buttons go with it through the scene's one free of a picture.
target_link_libraries(${target} PUBLIC qz_platform_x11 qz_platform_linux qz_runtime qz_scene)
