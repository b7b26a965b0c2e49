# Stand-in optional libraries for the binding tests.
foreach(standin xfixes_partial xrandr_partial gtk_old)
  if(NOT TARGET qz_optlibs_standin_${standin})
    add_library(qz_optlibs_standin_${standin} SHARED
                ${CMAKE_CURRENT_LIST_DIR}/optlibs_standins/${standin}.c)
    target_include_directories(qz_optlibs_standin_${standin} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_compile_options(qz_optlibs_standin_${standin} PRIVATE -fno-sanitize=all)
    target_link_options(qz_optlibs_standin_${standin} PRIVATE -fno-sanitize=all)
  endif()
  add_dependencies(${target} qz_optlibs_standin_${standin})
  string(TOUPPER ${standin} upper)
  target_compile_definitions(${target} PRIVATE
    QZ_STANDIN_${upper}="$<TARGET_FILE:qz_optlibs_standin_${standin}>")
endforeach()
