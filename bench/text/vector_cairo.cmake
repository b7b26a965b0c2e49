# cairo is the anchor of the curved shape coverage benchmark.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QZ_CAIRO_TEXT_BENCH REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${target} PRIVATE PkgConfig::QZ_CAIRO_TEXT_BENCH)
