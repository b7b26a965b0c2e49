# The network library waits on the platform layer's sockets and keeps the
# event loop turning through the event library, whose dispatcher polls it.
target_link_libraries(${target} PUBLIC qz_platform_linux qz_event)
