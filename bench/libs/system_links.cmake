# The system library's sort benchmark assembles its script order function
# with the tools library.
target_link_libraries(${target} PRIVATE qz_tools)
