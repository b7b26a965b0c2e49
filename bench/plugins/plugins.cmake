# The plug-in load runs on the kit's probe plug-in beside dlopen of an empty
# shared object, both built by tests/plugins.
add_dependencies(${target} probe empty_object)
target_compile_definitions(${target} PRIVATE QZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The border and adapter-bitmap benchmarks use the test display adapter.
target_link_libraries(${target} PRIVATE qz_test_support qz_display qz_app)
