# The sample-saver test plug-in that the golden applet sound_saver runs
# with (its "Plugins" folder: tests/applets/sound_saver.plugins).
include(${CMAKE_SOURCE_DIR}/cmake/QzTestPlugin.cmake)
set(QZ_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/test_plugins)
qz_test_plugin(smpsaver SOURCES ${CMAKE_SOURCE_DIR}/tests/plugins/kit/sample_saver_plugin.c)
add_dependencies(${target} smpsaver)
