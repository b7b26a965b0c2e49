# The picture benchmarks run beside libpng, libjpeg-turbo and giflib.
find_library(QZ_GIFLIB gif REQUIRED)
target_link_libraries(${target} PRIVATE PNG::PNG JPEG::JPEG ${QZ_GIFLIB})
