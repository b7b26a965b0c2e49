# The raster tests drive adapter bitmaps through the shared fake display adapter.
target_link_libraries(${target} PRIVATE qz_test_support)
