# The engine tests assemble their bytecode with the tools library.
target_link_libraries(${target} PRIVATE qz_tools)
