# The applet benchmarks run built applets and build a large "QZZ" container.
target_compile_definitions(${target} PRIVATE QZ_APPLETS_DIR="${CMAKE_BINARY_DIR}/applets"
                                             QZ_APPLET_PLAYER="$<TARGET_FILE:QuazelitePlayer>")
add_dependencies(${target} QuazelitePlayer qz_test_applets)
target_link_libraries(${target} PRIVATE qz_applet_tool ZLIB::ZLIB)
