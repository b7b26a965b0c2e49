# The start-up benchmark runs the player as a process.
target_compile_definitions(${target} PRIVATE QZ_PLAYER_PATH="$<TARGET_FILE:QuazelitePlayer>")
add_dependencies(${target} QuazelitePlayer)
