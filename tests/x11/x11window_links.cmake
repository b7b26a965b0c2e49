# The window and pointer tests read cursor images back with XFixes.
target_link_libraries(${target} PRIVATE Xfixes)
