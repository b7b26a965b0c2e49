# The system library's waits keep the display library's event loop turning,
# and its requesters and clipboard commands go through the display
# library's front ends: the two libraries link each other.
target_link_libraries(${target} PUBLIC qz_display)
# The plug-in commands read and load through the plug-in host.
target_link_libraries(${target} PUBLIC qz_plugins)
