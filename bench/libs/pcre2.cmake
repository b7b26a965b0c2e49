# The string benchmarks compare the pattern matcher with PCRE2 (interpreted
# and JIT); PCRE2 is linked by the benchmarks only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QZ_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(${target} PRIVATE PkgConfig::QZ_PCRE2)
