# QZ_FUZZ: the coverage-guided fuzzers. The whole tree is built with clang's
# libFuzzer instrumentation and AddressSanitizer plus UndefinedBehaviorSanitizer
# (float-cast-overflow included), so that the fuzz targets in fuzz/ see every
# reader they call. scripts/fuzz configures such a build in build-fuzz/.
# Without it, fuzz/ builds each target as a plain replay program instead.
option(QZ_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)
if(QZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QZ_FUZZ needs clang (scripts/fuzz configures clang-14)")
  endif()
  set(QZ_FUZZ_SANITIZERS address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=fuzzer-no-link,${QZ_FUZZ_SANITIZERS} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QZ_FUZZ_SANITIZERS})
  add_compile_definitions(QZ_FUZZING=1)
endif()
