# The graphics objects: the display records and the current display through
# the display library's header, pixels through the raster, table readers
# and errors of the runtime.
target_link_libraries(${target} PUBLIC qz_display qz_raster qz_runtime qz_engine)
# Background pictures and gradient descriptions are the scene's records.
target_link_libraries(${target} PUBLIC qz_scene)
# Pictures, brushes and snapshots load and save through the picture codecs.
target_link_libraries(${target} PUBLIC qz_pictures)
# Brushes go to and come from the clipboard through the system library's
# clipboard commands.
target_link_libraries(${target} PUBLIC qz_libs)
