# The graphics objects: the display records and the current display through
# the display library's header, pixels through the raster, table readers
# and errors of the runtime.
target_link_libraries(${target} PUBLIC qz_display qz_raster qz_runtime qz_engine)
# Brushes go to and come from the clipboard through the system library's
# clipboard commands.
target_link_libraries(${target} PUBLIC qz_libs)
