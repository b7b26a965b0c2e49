# qz_library(<target> <dir>): a static library of every .cpp/.c below <dir>
# (an INTERFACE library while the directory has no sources yet). Headers are
# included relative to src/, e.g. #include "engine/vm.h"; the public plug-in
# header by its name from include/ (#include "quazelite_plugin.h").
set(QZ_LIBRARIES "" CACHE INTERNAL "")
function(qz_library target dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  # Sub-directories that are their own library are left to them.
  foreach(sub IN ITEMS platform/linux platform/x11 platform/requesters platform/optlibs)
    if(NOT "${dir}" STREQUAL "src/${sub}")
      list(FILTER srcs EXCLUDE REGEX "/src/${sub}/")
    endif()
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include
                                                ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC Threads::Threads)
    # The base layer is the shared vocabulary every library may use.
    if(TARGET qz_base AND NOT target STREQUAL "qz_base")
      target_link_libraries(${target} PUBLIC qz_base)
    endif()
    # *.cmake files beside the sources declare what the library links
    # (other qz_ libraries, system libraries) and any generated sources; each
    # sees the library as ${target}.
    file(GLOB extras CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cmake)
    list(SORT extras)
    foreach(extra IN LISTS extras)
      include(${extra})
    endforeach()
    set(QZ_LIBRARIES ${QZ_LIBRARIES} ${target} CACHE INTERNAL "")
  endif()
endfunction()

# qz_test_dir(<name> <dir>): one GoogleTest executable of every .cpp below
# <dir>, registered with ctest under the label "unit".
function(qz_test_dir name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  # The sources that hold threaded suites (see the labels below), and those
  # that hold no test at all (fixtures and helpers the tests share).
  set(threaded_srcs "")
  set(helper_srcs "")
  foreach(src IN LISTS srcs)
    file(STRINGS ${src} tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    if(NOT tests)
      list(APPEND helper_srcs ${src})
    elseif(tests MATCHES "(^|;)TEST(_F)?\\([A-Za-z0-9]*Threads,")
      list(APPEND threaded_srcs ${src})
    endif()
  endforeach()
  if(QZ_TSAN)
    # The ThreadSanitizer tree runs the threaded suites only, so it compiles
    # only the sources that hold them (and the helpers): the rest of a
    # directory's tests were most of that tree's cold build.
    set(srcs "")
    if(threaded_srcs)
      set(srcs ${threaded_srcs} ${helper_srcs})
    endif()
  endif()
  if(NOT srcs)
    return()
  endif()
  # The sources that name the folders' paths compile alone (their own
  # definitions); the others compile a few at a time (see qz_test_batches).
  qz_path_headers(path_headers)
  set(alone "")
  set(batched "")
  foreach(src IN LISTS srcs)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    qz_uses_paths(${src} "${path_headers}" uses)
    if(uses)
      list(APPEND alone ${src})
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS
        QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  qz_test_batches(${name} "${batched}" batches)
  add_executable(${name} ${alone} ${batches})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests
                                           ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR})
  # The test code itself at -O1: it runs little, while the GoogleTest
  # expansions made -O2 the larger half of a cold build. The code under test
  # keeps its libraries' optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  # A test directory links the library of the same name (and, through it,
  # what that library declares it needs), so one subsystem's tests build
  # while another subsystem is half-written. *.cmake files beside the tests
  # may add more; with neither, the tests link everything.
  get_filename_component(child ${dir} NAME)
  if(TARGET qz_${child})
    target_link_libraries(${name} PRIVATE qz_${child})
  endif()
  # *.cmake files beside the tests add links or data; each sees ${target}.
  file(GLOB extras CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT extras)
  set(target ${name})
  foreach(extra IN LISTS extras)
    include(${extra})
  endforeach()
  if(NOT TARGET qz_${child} AND NOT extras)
    target_link_libraries(${name} PRIVATE qz_all)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  if(threaded_srcs)
    add_dependencies(qz_threaded_tests ${name})
  endif()
  if(QZ_SANITIZE)
    # Under AddressSanitizer a test process costs far more to start and end
    # (the runtime, then LeakSanitizer's scan) than most tests take: one
    # process per test made the unit tests cost about four times the
    # processor time they cost here, where each executable runs its tests in
    # four processes (GoogleTest's shards, which keep the big executables
    # spread over the cores). A failure names its test in the output, and
    # leaks are checked at the end of every process.
    foreach(shard RANGE 0 3)
      add_test(NAME ${name}.shard${shard} COMMAND ${name}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.shard${shard} PROPERTIES LABELS unit TIMEOUT 900
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=${shard}")
    endforeach()
    return()
  endif()
  include(GoogleTest)
  # Test suites whose name ends in "Threads" run code of the program on more
  # than one thread: they carry the label "threads" as well, which the
  # ThreadSanitizer build runs (scripts/test). That build makes only the
  # executables that hold such suites (the target qz_threaded_tests).
  # Listing a sanitizer build's tests on a busy machine can take far longer
  # than the module's 5 s default, which then fails the whole run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_FILTER "-*Threads.*"
                       PROPERTIES LABELS unit TIMEOUT 300)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_FILTER "*Threads.*" TEST_LIST ${name}_THREADED
                       PROPERTIES LABELS unit TIMEOUT 300)
  # gtest_discover_tests flattens a list of labels: the two labels are set by
  # a script that ctest reads after the discovered tests.
  set(labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads_labels.cmake)
  file(WRITE ${labels} "if(${name}_THREADED)\n"
                       "  set_tests_properties(\${${name}_THREADED} PROPERTIES LABELS \"unit;threads\")\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
endfunction()

# qz_test_batches(<name> <sources> <out>): compiles the test sources of one
# executable a few at a time. Each batch is a generated file that includes
# its sources by their path below the source folder, so the GoogleTest and
# project headers are read once per batch instead of once per source (a cold
# build spent more than half of every test compile on them). The paths are
# relative and the files are written only when their list changes: any copy
# of the tree gets the same batch files, and ccache the same objects.
# The folders' paths go only to the sources that use them (directly or
# through a header of tests/), which compile alone for that reason; an edit
# of a test source configures again, so a new use is seen.
# Sources of one batch share a translation unit: helpers in their anonymous
# namespaces must have different names, also from the library's functions (a
# helper Blend in one source silently took the library's Blend's calls in the
# sources after it), and a using-directive reaches the sources after it.
set(QZ_TEST_BATCH_SIZE 8 CACHE STRING "Test sources compiled together in one translation unit (1: each alone)")
function(qz_test_batches name sources out)
  if(QZ_TEST_BATCH_SIZE LESS_EQUAL 1)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(batches "")
  set(content "")
  set(count 0)
  set(index 0)
  list(LENGTH sources total)
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL QZ_TEST_BATCH_SIZE OR total EQUAL 0)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "// Generated by qz_test_batches: test sources compiled together.\n${content}")
      list(APPEND batches ${batch})
      math(EXPR index "${index} + 1")
      set(content "")
      set(count 0)
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# qz_uses_paths(<file> <headers> <out>): whether <file> names QZ_SOURCE_DIR or
# QZ_BINARY_DIR or includes one of <headers> (file names).
function(qz_uses_paths file headers out)
  file(STRINGS ${file} lines REGEX "QZ_(SOURCE|BINARY)_DIR|^#include \"")
  set(uses FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "QZ_(SOURCE|BINARY)_DIR")
      set(uses TRUE)
    elseif(line MATCHES "^#include \"(.*/)?([^/\"]+)\"")
      if(CMAKE_MATCH_2 IN_LIST headers)
        set(uses TRUE)
      endif()
    endif()
  endforeach()
  set(${out} ${uses} PARENT_SCOPE)
endfunction()

# qz_path_headers(<out>): the file names of the headers below tests/ that use
# the folders' paths, directly or through another such header (found once).
function(qz_path_headers out)
  get_property(found GLOBAL PROPERTY QZ_PATH_HEADERS SET)
  if(NOT found)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.h)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${all})
    set(headers "")
    set(grew TRUE)
    while(grew)
      set(grew FALSE)
      foreach(header IN LISTS all)
        get_filename_component(base ${header} NAME)
        if(NOT base IN_LIST headers)
          qz_uses_paths(${header} "${headers}" uses)
          if(uses)
            list(APPEND headers ${base})
            set(grew TRUE)
          endif()
        endif()
      endforeach()
    endwhile()
    set_property(GLOBAL PROPERTY QZ_PATH_HEADERS "${headers}")
  endif()
  get_property(headers GLOBAL PROPERTY QZ_PATH_HEADERS)
  set(${out} "${headers}" PARENT_SCOPE)
endfunction()
