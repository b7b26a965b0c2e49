if(TARGET qz_tools)
  target_link_libraries(${target} PRIVATE qz_tools)
  target_compile_definitions(${target} PRIVATE QZ_HAVE_TOOLS=1)
endif()
