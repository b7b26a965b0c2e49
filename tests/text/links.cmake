# The text tests call commands through the graphics library's GetAttribute,
# write fixtures with the tools' font writer, and check glyphs against
# FreeType and zlib directly; text output runs on the fake display adapter
# of the test support.
target_link_libraries(${target} PRIVATE qz_all qz_test_support)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
