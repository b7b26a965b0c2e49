# Display tests install the fake display adapter from the test support.
target_link_libraries(${target} PRIVATE qz_test_support)
# Some cases draw into a display with the graphics libraries, which the
# display library itself only reaches through their services.
target_link_libraries(${target} PRIVATE qz_graphics)
