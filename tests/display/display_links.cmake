# Display tests install the fake display adapter from the test support.
target_link_libraries(${target} PRIVATE qz_test_support)
