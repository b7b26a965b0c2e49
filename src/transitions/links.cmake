# The transitions draw on the displays' pictures and layers (graphics,
# display), show text objects (text), wait for frames and pass events
# between them (event), and read their arguments through the runtime.
target_link_libraries(${target} PUBLIC qz_graphics qz_text qz_display qz_event qz_raster qz_runtime qz_engine)
