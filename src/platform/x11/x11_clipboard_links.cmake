# Drops and clipboard changes are posted into the runtime's event queue.
target_link_libraries(${target} PUBLIC qz_runtime)
