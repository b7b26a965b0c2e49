target_link_libraries(${target} PUBLIC ZLIB::ZLIB ${CMAKE_DL_LIBS} rt)
