# The interpreter loop dispatches direct-threaded: GCC merges the indirect
# jumps that end its instructions into one shared jump unless it may copy
# the few instructions of the dispatch into each, and without
# -fno-crossjumping it merges the identical tails of several instructions
# again (one shared jump, predicted for all of them). -fno-code-hoisting keeps
# the step to the next instruction out of the fast paths' type checks: hoisted
# above them, the slow path still needs the old pc and every instruction pays
# a register copy. QZ_VM_SWITCH=ON builds
# the portable switch instead.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/engine/vm_exec.cpp PROPERTIES
                              COMPILE_OPTIONS "--param=max-goto-duplication-insns=20;-fno-crossjumping;-fno-code-hoisting")
endif()
if(QZ_VM_SWITCH)
  target_compile_definitions(${target} PRIVATE QZ_VM_SWITCH=1)
endif()
