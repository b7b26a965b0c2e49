# The host tables are the top floor's (qz_app). The host-table tests hand
# T9 the text library's built-in faces, as the player's start-up does; the
# adapter-bitmap tests use the test display adapter.
target_link_libraries(${target} PRIVATE qz_app qz_text qz_test_support)
