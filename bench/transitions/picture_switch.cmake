# The picture switch set-up runs on a window display of a private Xvfb from
# the X test bench.
target_link_libraries(${target} PRIVATE qz_test_support ${X11_LIBRARIES})
