# Displays that remember their placement keep it in the applet's
# preferences file, which the system library reads and writes.
target_link_libraries(${target} PUBLIC qz_libs)
