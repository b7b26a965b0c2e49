# The network benchmarks start the FTP test peer kept with the unit tests.
target_compile_definitions(${target} PRIVATE QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
