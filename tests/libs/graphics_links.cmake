# The clipboard cases make and read brushes with the graphics libraries.
target_link_libraries(${target} PRIVATE qz_graphics)
