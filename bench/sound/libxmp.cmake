# The module player runs beside libxmp.
find_library(QZ_LIBXMP xmp REQUIRED)
target_link_libraries(${target} PRIVATE ${QZ_LIBXMP})
