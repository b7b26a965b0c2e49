target_link_libraries(${target} PUBLIC qz_platform_requesters)
