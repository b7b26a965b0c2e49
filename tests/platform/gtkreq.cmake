# The GTK requester tests drive dialogs on a private X server.
target_link_libraries(${target} PRIVATE qz_test_support)
