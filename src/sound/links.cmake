# Sound sources read files through the file layer and lock with the
# platform mutexes.
target_link_libraries(${target} PUBLIC qz_runtime qz_platform_linux)
