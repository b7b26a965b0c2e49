# Scripts for the event library's tests are assembled by the test tools
# (qz_asm.h); the display adapter fakes come from the test support.
target_link_libraries(${target} PRIVATE qz_test_support)
if(TARGET qz_tools)
  target_link_libraries(${target} PRIVATE qz_tools)
  target_compile_definitions(${target} PRIVATE QZ_HAVE_TOOLS=1)
endif()
# The displays' service the tests hand the dispatcher is made from the
# display library's own (support/fake_display_events.h).
target_link_libraries(${target} PRIVATE qz_display)
