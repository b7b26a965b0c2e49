# The clipboard benchmarks read from xclip on a private X server.
if(TARGET qz_test_support)
  target_link_libraries(${target} PRIVATE qz_test_support)
endif()
