# Windows and pointers read the platform's optional X libraries.
target_link_libraries(${target} PUBLIC qz_platform_optlibs)
