# The text layer benchmarks need only the Linux platform library.
target_link_libraries(${target} PRIVATE qz_platform_linux)
