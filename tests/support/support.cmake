# The fake display adapter needs only the adapter interface header (under
# src/, already on the include path) and the C++ runtime.
target_link_libraries(${target} PUBLIC Threads::Threads)
