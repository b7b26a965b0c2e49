if(TARGET qz_tools)
  target_link_libraries(${target} PRIVATE qz_tools)
endif()
