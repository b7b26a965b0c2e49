# The module player is compared with libxmp playing the same modules.
find_library(QZ_LIBXMP xmp)
if(QZ_LIBXMP)
  target_link_libraries(${target} PRIVATE ${QZ_LIBXMP})
  target_compile_definitions(${target} PRIVATE QZ_HAVE_LIBXMP=1)
endif()
