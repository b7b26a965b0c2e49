# Tests that draw into anims on a display use the fake display adapter.
target_link_libraries(${target} PRIVATE qz_test_support)
