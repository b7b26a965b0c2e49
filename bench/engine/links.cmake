# The engine benchmarks assemble their loops with the tools library.
target_link_libraries(${target} PRIVATE qz_tools)
