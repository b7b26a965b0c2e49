# The transition tests run on the fake display adapter of the test support
# and use its allocation-failure sweep.
target_link_libraries(${target} PRIVATE qz_test_support)
