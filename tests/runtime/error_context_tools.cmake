# error_context_test.cpp assembles its scripts.
target_link_libraries(${target} PRIVATE qz_tools)
