# The full-window refresh benchmark compares XPutImage with XShmPutImage.
target_link_libraries(${target} PRIVATE ${X11_Xext_LIB})
