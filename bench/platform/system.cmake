# The system layer benchmarks (tasks, timers) need only the Linux platform library.
target_link_libraries(${target} PRIVATE qz_platform_linux)
