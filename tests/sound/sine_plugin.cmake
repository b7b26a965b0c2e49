# The sound-loader test plug-in that the source tests load. The kit's
# include may already have run in another directory, whose variables this
# one does not see: the output folder is set here again.
include(${CMAKE_SOURCE_DIR}/cmake/QzTestPlugin.cmake)
set(QZ_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/test_plugins)
qz_test_plugin(sine SOURCES ${CMAKE_SOURCE_DIR}/tests/plugins/kit/sine_plugin.c)
add_dependencies(${target} sine)
target_link_libraries(${target} PRIVATE qz_plugins)
target_link_libraries(${target} PRIVATE qz_app)
