# The text tests call commands through the graphics library's GetAttribute,
# write fixtures with the tools' font writer, and check glyphs against
# FreeType and zlib directly.
target_link_libraries(${target} PRIVATE qz_all)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
