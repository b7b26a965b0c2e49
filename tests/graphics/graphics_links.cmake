# Graphics tests use the allocation-failure sweep and the fake display
# adapter of the test support.
target_link_libraries(${target} PRIVATE qz_test_support)
# The image plug-in of the test kit names the loader of a picture.
add_dependencies(${target} probe)
# The brush tests load the kit's image plug-in through the installed host.
target_link_libraries(${target} PRIVATE qz_app)
