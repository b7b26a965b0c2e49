# cairo is the anchor of the shape drawing benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QZ_CAIRO_DRAW_BENCH REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${target} PRIVATE PkgConfig::QZ_CAIRO_DRAW_BENCH)
