target_link_libraries(${target} PRIVATE qz_test_support)
