# Screen-mode tests add modes to the test server's output through XRandR and
# draw on its root window.
target_link_libraries(${target} PRIVATE qz_test_support Xrandr)
