# The event loop builds on the X side of the platform layer and the event queue.
target_link_libraries(${target} PUBLIC qz_platform_x11 qz_platform_linux)
if(TARGET qz_runtime)
  target_link_libraries(${target} PUBLIC qz_runtime)
endif()
