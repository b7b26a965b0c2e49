# cairo is the reference of the exact coverage of curved shapes.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QZ_CAIRO_TEXT_TEST REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${target} PRIVATE PkgConfig::QZ_CAIRO_TEXT_TEST)
