# The dos library clears the display's input state after programs and runs
# the event loop's passes during long commands through the event library.
target_link_libraries(${target} PUBLIC qz_event)
