target_link_libraries(${target} PRIVATE qz_platform_x11 qz_test_support)
target_link_libraries(${target} PRIVATE qz_display)
