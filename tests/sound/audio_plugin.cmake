# The audio-adapter test plug-in that records what the engine hands it.
include(${CMAKE_SOURCE_DIR}/cmake/QzTestPlugin.cmake)
set(QZ_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/test_plugins)
qz_test_plugin(audioplug SOURCES ${CMAKE_SOURCE_DIR}/tests/plugins/kit/audio_plugin.c)
add_dependencies(${target} audioplug)
# The audio adapter that installs itself from InitPlugin, as a plug-in
# author writes one; the player's e2e cases run applets against it.
qz_test_plugin(audiopull SOURCES ${CMAKE_SOURCE_DIR}/tests/plugins/kit/audio_adapter_plugin.c)
add_dependencies(${target} audiopull)
