# The raster engine allocates through the platform allocator.
target_link_libraries(${target} PUBLIC qz_platform_linux m)
