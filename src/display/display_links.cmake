# The display library makes its pictures from raster bitmaps and reads the
# applet's display declarations.
target_link_libraries(${target} PUBLIC qz_raster qz_runtime)
