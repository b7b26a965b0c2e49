# Windows, the event pump and pointers post events into the runtime's queue
# and read the raster layer's pixel format.
target_link_libraries(${target} PUBLIC qz_runtime qz_raster)
