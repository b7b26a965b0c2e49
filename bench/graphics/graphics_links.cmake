# pixman is the anchor of the brush drawing benchmark.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(${target} PRIVATE PkgConfig::PIXMAN)
# libpng is the anchor of the brush loading benchmark; the brush commands
# need the whole player.
target_link_libraries(${target} PRIVATE PNG::PNG qz_all)
