# The plug-in load runs on the kit's probe plug-in beside dlopen of an empty
# shared object, both built by tests/plugins.
add_dependencies(${target} probe empty_object)
target_compile_definitions(${target} PRIVATE QZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
