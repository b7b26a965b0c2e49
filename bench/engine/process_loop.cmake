# The whole-process loop runs the player on a built applet on a private Xvfb.
target_compile_definitions(${target} PRIVATE QZ_APPLETS_DIR="${CMAKE_BINARY_DIR}/applets"
                                             QZ_PLAYER="$<TARGET_FILE:QuazelitePlayer>")
add_dependencies(${target} QuazelitePlayer qz_test_applets)
target_link_libraries(${target} PRIVATE qz_test_support)
