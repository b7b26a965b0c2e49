# The display benchmarks run on a private Xvfb from the X test bench.
target_link_libraries(${target} PRIVATE qz_test_support)
