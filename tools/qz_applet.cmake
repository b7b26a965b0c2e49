# The applet builder: a library for the tests and the qzapplet tool.
add_library(qz_applet_tool STATIC ${CMAKE_CURRENT_SOURCE_DIR}/qz_applet.cpp)
target_include_directories(qz_applet_tool PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qz_applet_tool PUBLIC qz_tools qz_runtime ZLIB::ZLIB)
add_executable(qzapplet ${CMAKE_CURRENT_SOURCE_DIR}/qzapplet_main.cpp)
target_link_libraries(qzapplet PRIVATE qz_applet_tool)
set_target_properties(qzapplet PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
