# The dos benchmarks run zlib's own calls as their anchors.
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
