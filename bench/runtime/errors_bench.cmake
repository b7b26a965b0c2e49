# The start-up benchmark runs the player as a process on a private Xvfb,
# on an applet it builds.
target_compile_definitions(${target} PRIVATE QZ_PLAYER_PATH="$<TARGET_FILE:QuazelitePlayer>")
add_dependencies(${target} QuazelitePlayer)
target_link_libraries(${target} PRIVATE qz_test_support qz_applet_tool)
# The native-call benchmark drives its calls from assembled bytecode.
target_link_libraries(${target} PRIVATE qz_tools)
