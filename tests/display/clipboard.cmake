# Clipboard and drop tests run xclip against a private X server.
target_link_libraries(${target} PRIVATE qz_test_support)
