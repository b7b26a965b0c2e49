# The requester front ends hand requests to the built-in requesters.
target_link_libraries(${target} PUBLIC qz_platform_requesters)
