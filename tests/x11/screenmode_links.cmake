# The full-screen mode tests add modes to the test server's output through
# XRandR.
target_link_libraries(${target} PRIVATE Xrandr)
