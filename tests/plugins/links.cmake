# The host-table tests hand T9 the text library's built-in faces, as the
# player's start-up does.
target_link_libraries(${target} PRIVATE qz_text)
