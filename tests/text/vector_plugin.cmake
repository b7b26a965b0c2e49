# The vector-engine test plug-ins that the engine tests load: the engine,
# one of call kind 2 and one without the vector capability. The kit's
# include may already have run in another directory, whose variables this
# one does not see: the output folder is set here again.
include(${CMAKE_SOURCE_DIR}/cmake/QzTestPlugin.cmake)
set(QZ_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/test_plugins)
set(vecplug_source ${CMAKE_SOURCE_DIR}/tests/plugins/kit/vector_plugin.c)
qz_test_plugin(vecplug SOURCES ${vecplug_source})
qz_test_plugin(vecplug_foreign SOURCES ${vecplug_source} DEFINITIONS VECPLUG_FOREIGN)
qz_test_plugin(vecplug_novector SOURCES ${vecplug_source} DEFINITIONS VECPLUG_NOVECTOR)
add_dependencies(${target} vecplug vecplug_foreign vecplug_novector)
# The vector-engine tests load the plug-ins through the installed host.
target_link_libraries(${target} PRIVATE qz_app)
