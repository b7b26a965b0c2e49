# cairo is the anchor of the curved shape, path fill and text benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QZ_CAIRO_TEXT_BENCH REQUIRED IMPORTED_TARGET cairo cairo-ft)
target_link_libraries(${target} PRIVATE PkgConfig::QZ_CAIRO_TEXT_BENCH)
