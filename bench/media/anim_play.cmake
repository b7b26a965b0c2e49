# The play benchmark runs on a private Xvfb from the X test bench and shows
# its frames through the whole player's display and graphics libraries.
target_link_libraries(${target} PRIVATE qz_test_support qz_all ${X11_LIBRARIES})
