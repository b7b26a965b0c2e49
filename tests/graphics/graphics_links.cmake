# Graphics tests use the allocation-failure sweep and the fake display
# adapter of the test support.
target_link_libraries(${target} PRIVATE qz_test_support)
