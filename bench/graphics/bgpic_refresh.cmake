# The picture refresh benchmark runs on a private Xvfb from the X test bench
# and puts its anchor's image with Xlib.
target_link_libraries(${target} PRIVATE qz_test_support ${X11_LIBRARIES})
