# The platform tests cover every library below src/platform/.
foreach(lib qz_platform_linux qz_platform_x11 qz_platform_requesters qz_platform_optlibs)
  if(TARGET ${lib})
    target_link_libraries(${target} PRIVATE ${lib})
  endif()
endforeach()
