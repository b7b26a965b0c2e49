# qz_test_plugin(<name> SOURCES <c files> [DEFINITIONS <defs>]): a test
# plug-in as a separately built ".qzp" would be: a MODULE library written in
# C against the public plug-in header only, linked with -Wl,--no-undefined,
# written as ${CMAKE_BINARY_DIR}/test_plugins/<name>.qzp. Tests copy it under
# a fresh name into a scratch folder (tests/support/plugin_kit.h).
# The folder is named in the function itself: the guard below keeps a
# directory that includes this file after another from seeing the variable.
include_guard(GLOBAL)
set(QZ_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/test_plugins)
function(qz_test_plugin name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${name} MODULE ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".qzp" C_STANDARD 99 C_STANDARD_REQUIRED ON
                                           C_EXTENSIONS OFF LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_plugins)
  # Only the public header: no src/ on the include path.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -pedantic)
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()
