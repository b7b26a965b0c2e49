# The window shape tests read shapes back with the SHAPE extension.
target_link_libraries(${target} PRIVATE Xext)
