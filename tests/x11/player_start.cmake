# The start-up tests run the built player on applets of the test set.
target_compile_definitions(${target} PRIVATE QZ_TEST_PLAYER="$<TARGET_FILE:QuazelitePlayer>"
                                             QZ_TEST_APPLETS="${CMAKE_BINARY_DIR}/applets")
add_dependencies(${target} QuazelitePlayer qz_test_applets)
